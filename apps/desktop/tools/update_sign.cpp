// Makes the development update-signing key and signs releases with it, in
// minisign's text forms (prehashed Ed25519), so the host's updater checks
// exactly what a release build would ship.
//
//   pm_update_sign keygen <secret-file> <public-file>
//   pm_update_sign sign <secret-file> <file> <trusted comment>   -> <file>.minisig
//   pm_update_sign setting <public-file>   prints the key as the host's setting
//   pm_update_sign encode <file>           prints the file's text base64-encoded
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// sign accepts a secret-key file only if its text begins with exactly this line.
constexpr char kSecretHeader[] = "pennymoth update-signing secret key\n";

std::string b64(unsigned char const* bytes, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts a terminating NUL, so the string is cut back to its text.
    // For example, 3 bytes give a 5-byte buffer and a 4-character result.
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool read_file(char const* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(char const* path, std::string const& text, mode_t mode) {
    // The file is created or truncated. open's mode applies only to a new file and is reduced by
    // the umask, so fchmod sets the mode again for existing files too.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // Succeeds only if a single write sent the whole text and close also succeeded.
    bool ok =
        ::fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// Both key files hold "Ed", the random 8-byte key id, and then the key: 74 bytes for the secret
// key and 42 for the public key.
int keygen(char const* secret_path, char const* public_path) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
    std::vector<unsigned char> secret{'E', 'd'};
    secret.insert(secret.end(), id, id + 8);
    secret.insert(secret.end(), sk, sk + sizeof sk);
    std::vector<unsigned char> pub{'E', 'd'};
    pub.insert(pub.end(), id, id + 8);
    pub.insert(pub.end(), pk, pk + sizeof pk);
    char hex[17];
    // The key id prints last byte first, so id bytes 01 02 … 08 read as 0807060504030201.
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", id[7 - i]);
    std::string secret_text = kSecretHeader + b64(secret.data(), secret.size()) + "\n";
    // Wipes the stack copy of the secret key once its base64 text exists.
    sodium_memzero(sk, sizeof sk);
    // Existing files are overwritten. If the secret-key write fails, the public file is not
    // written.
    if (!write_file(secret_path, secret_text, 0600) ||
        !write_file(public_path,
                    "untrusted comment: minisign public key " + std::string(hex) + "\n" +
                        b64(pub.data(), pub.size()) + "\n",
                    0644)) {
        std::perror("pm_update_sign: writing the key");
        return 1;
    }
    return 0;
}

int sign(char const* secret_path, char const* file_path, char const* comment) {
    std::string text;
    // rfind starting at position 0 acts as a prefix test.
    if (!read_file(secret_path, text) || text.rfind(kSecretHeader, 0) != 0) {
        std::fprintf(stderr, "pm_update_sign: %s is not a signing key\n", secret_path);
        return 1;
    }
    std::string line = text.substr(std::strlen(kSecretHeader));
    // Dropping trailing CR and LF lets a key file saved with CRLF line ends still decode.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    unsigned char secret[2 + 8 + crypto_sign_SECRETKEYBYTES];
    std::size_t length = 0;
    // The line must decode to exactly 74 bytes, the layout keygen writes. Any other length or
    // stray character rejects the file.
    if (sodium_base642bin(secret, sizeof secret, line.data(), line.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != sizeof secret) {
        std::fprintf(stderr, "pm_update_sign: %s is not a signing key\n", secret_path);
        return 1;
    }
    unsigned char const* id = secret + 2;
    unsigned char const* sk = secret + 10;

    std::FILE* in = std::fopen(file_path, "rb");
    if (!in) {
        std::perror(file_path);
        return 1;
    }
    crypto_generichash_state state;
    // The file is hashed with 64-byte BLAKE2b, read 1 MiB at a time, and the hash is what gets
    // signed.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> block(1u << 20);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0)
        crypto_generichash_update(&state, block.data(), got);
    std::fclose(in);
    unsigned char hash[64];
    crypto_generichash_final(&state, hash, sizeof hash);

    // "ED" marks this prehashed form, and the key id follows so a verifier can match the key.
    unsigned char signature[2 + 8 + crypto_sign_BYTES] = {'E', 'D'};
    std::memcpy(signature + 2, id, 8);
    crypto_sign_detached(signature + 10, nullptr, hash, sizeof hash, sk);
    // The second signature covers the 64 signature bytes followed by the trusted comment, which
    // ties the comment to this signature.
    std::vector<unsigned char> global_input(signature + 10, signature + sizeof signature);
    global_input.insert(global_input.end(), comment, comment + std::strlen(comment));
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), sk);
    sodium_memzero(secret, sizeof secret);

    std::string out = "untrusted comment: signature from the Pennymoth release key\n" +
                      b64(signature, sizeof signature) + "\ntrusted comment: " + comment + "\n" +
                      b64(global, sizeof global) + "\n";
    // The signature is written beside the file with ".minisig" appended, replacing any earlier
    // one.
    if (!write_file((std::string(file_path) + ".minisig").c_str(), out, 0644)) {
        std::perror("pm_update_sign: writing the signature");
        return 1;
    }
    return 0;
}

int encode(char const* path) {
    std::string text;
    if (!read_file(path, text)) {
        std::perror(path);
        return 1;
    }
    // The file's bytes, including any trailing newline, are encoded, and puts then ends the output
    // with a newline of its own.
    std::puts(b64(reinterpret_cast<unsigned char const*>(text.data()), text.size()).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("pm_update_sign: libsodium could not start\n", stderr);
        return 1;
    }
    // Commands need exact argument counts. "setting" and "encode" run the same code.
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 4)
        return keygen(argv[2], argv[3]);
    if (command == "sign" && argc == 5)
        return sign(argv[2], argv[3], argv[4]);
    if ((command == "setting" || command == "encode") && argc == 3)
        return encode(argv[2]);
    std::fputs("usage: pm_update_sign keygen SECRET PUBLIC | sign SECRET FILE COMMENT | setting PUBLIC | "
               "encode FILE\n",
               stderr);
    // Exit status 2 means a usage error, and 1 means a runtime failure.
    return 2;
}
