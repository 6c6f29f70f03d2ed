/*
 * Parses minisign public keys and signatures and checks a file against them with libsodium. Text
 * from outside is capped at kMaxText, base64-unwrapped if needed, split into lines, and decoded
 * into fixed-size fields. blake2b_file hashes the file into 64 BLAKE2b bytes, and verify_minisign
 * checks the signature over that hash, so only the prehashed "ED" form is accepted. sodium_ready
 * runs libsodium's setup once, and every function that calls into libsodium calls it first.
 */
#include "updater/minisign.h"

#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <vector>

namespace pm::desktop {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so stripping it leaves only the comment text.
constexpr std::string_view kTrusted = "trusted comment: ";
// Far beyond any real key or signature file; keeps parsing of outside text cheap.
constexpr std::size_t kMaxText = 4096;

bool sodium_ready() {
    // A function-local static runs sodium_init exactly once, even across threads, and caches the
    // result, so a failed start is never retried.
    static bool const ready = sodium_init() >= 0;
    return ready;
}

// Strips only newlines, carriage returns and spaces, not tabs.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' '))
        text.remove_prefix(1);
    return text;
}

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, but
// blank lines in the middle stay as empty entries: "a\r\nb\n" gives {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The text itself when it already is a minisign text, else its base64 decoding.
std::string unwrap(std::string_view text) {
    // Accepts either minisign text or a base64 encoding of the whole text in one string. Anything
    // else is returned unchanged so the caller's parse reports the error.
    text = trim(text);
    if (text.starts_with(kUntrusted))
        return std::string(text);
    if (auto decoded = base64_decode(text); decoded.ok() && trim(decoded.value()).starts_with(kUntrusted))
        return decoded.value();
    return std::string(text);
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    (void)sodium_ready();
    // sodium_base64_encoded_len counts the terminating NUL, which the strlen resize then removes.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    if (!sodium_ready())
        return Result<std::string>::error("The signature library could not start.");
    // size/4*3+3 bounds the decoded length. For example, a 56-character key line gets 45 bytes of
    // room, and decoding fills 42 of them.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    char const* end = nullptr;
    // With no characters ignored, decoding must consume the entire input; any trailing byte or
    // stray whitespace makes end fall short, and the text is rejected.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return Result<std::string>::error("not base64");
    out.resize(length);
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view setting) {
    using R = Result<MinisignPublicKey>;
    if (setting.size() > kMaxText)
        return R::error("The update-signing key is not a minisign public key.");
    std::string text = unwrap(setting);
    auto lines = lines_of(trim(text));
    std::string_view line = lines.empty() ? std::string_view() : lines.front();
    // Accepts one bare base64 line, or a comment line followed by exactly one key line. Any other
    // shape leaves line empty, which decodes to 0 bytes and fails the size check.
    if (line.starts_with(kUntrusted))
        line = lines.size() == 2 ? lines[1] : std::string_view();
    auto raw = base64_decode(trim(line));
    // 42 bytes is the 2-byte "Ed" tag, an 8-byte key id and a 32-byte Ed25519 key, matching the
    // offsets copied below.
    if (!raw.ok() || raw.value().size() != 42 || raw.value().compare(0, 2, "Ed") != 0)
        return R::error("The update-signing key is not a minisign public key.");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.value().data() + 2, 8);
    std::memcpy(key.key.data(), raw.value().data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view source) {
    using R = Result<MinisignSignature>;
    auto malformed = [] { return R::error("The update's signature is not a minisign signature."); };
    if (source.size() > kMaxText)
        return malformed();
    std::string text = unwrap(source);
    auto lines = lines_of(trim(text));
    // Exactly four lines are required: the untrusted comment, the signature, the trusted comment
    // and the global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return malformed();
    auto raw = base64_decode(trim(lines[1]));
    auto global = base64_decode(trim(lines[3]));
    // 74 bytes is a 2-byte tag, an 8-byte key id and a 64-byte signature; the global signature is
    // 64 bytes on its own.
    if (!raw.ok() || raw.value().size() != 74 || !global.ok() || global.value().size() != 64)
        return malformed();
    // The key carries "Ed", but the signature must carry "ED", the prehashed form that
    // blake2b_file's output is checked against.
    if (raw.value().compare(0, 2, "ED") != 0)
        return R::error("The update is signed without a prehash, which this updater does not accept.");
    MinisignSignature signature;
    std::memcpy(signature.key_id.data(), raw.value().data() + 2, 8);
    std::memcpy(signature.signature.data(), raw.value().data() + 10, 64);
    // Kept as raw text; it means nothing until verify_minisign has checked the global signature
    // over it.
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(signature.global_signature.data(), global.value().data(), 64);
    return signature;
}

Result<std::array<unsigned char, 64>> blake2b_file(std::filesystem::path const& path) {
    using R = Result<std::array<unsigned char, 64>>;
    if (!sodium_ready())
        return R::error("The signature library could not start.");
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return R::error(std::strerror(errno));
    crypto_generichash_state state;
    // Unkeyed, with a 64-byte output, the length verify_minisign passes as the signed message.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> block(1u << 20);
    for (;;) {
        ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::string error = std::strerror(errno);
            ::close(fd);
            return R::error(error);
        }
        if (got == 0)
            break;
        crypto_generichash_update(&state, block.data(), static_cast<unsigned long long>(got));
    }
    ::close(fd);
    std::array<unsigned char, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

Result<Unit> verify_minisign(MinisignPublicKey const& key, MinisignSignature const& signature,
                             std::array<unsigned char, 64> const& file_hash) {
    if (!sodium_ready())
        return Result<Unit>::error("The signature library could not start.");
    // Different key ids get their own message before any signature is checked.
    if (key.key_id != signature.key_id)
        return Result<Unit>::error("The update is signed with a key this app does not trust.");
    // The trusted comment is checked first: it names the version, which the
    // installer then relies on.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    // The global signature covers the 64 file-signature bytes followed by the comment text, so
    // both are bound by one check.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return Result<Unit>::error("The update's signature does not match its trusted comment.");
    // The file signature is checked against the 64-byte BLAKE2b hash, never against the file's
    // bytes directly.
    if (crypto_sign_verify_detached(signature.signature.data(), file_hash.data(), file_hash.size(),
                                    key.key.data()) != 0)
        return Result<Unit>::error("The update's signature does not match the downloaded file.");
    return Unit{};
}

} // namespace pm::desktop
