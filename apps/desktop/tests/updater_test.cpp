/*
 * Tests the desktop updater against in-memory fixtures: SigningKey makes a fresh Ed25519 key and
 * signs content in the minisign prehashed four-line form, tar_gz builds gzip ustar archives by
 * hand, and Feed serves manifest and archive bodies by URL. UpdateFixture builds an install root
 * where 0.1.5 is live through a relative `current` symlink, offers a release and runs check() then
 * download_and_install(). Cases cover version ordering, address resolution, key and signature
 * parsing, manifest checks, each way an install is refused, cleanup of interrupted installs, and
 * the path, link and size limits of extraction.
 */
#include "test_support.h"
#include "updater/minisign.h"
#include "updater/release_archive.h"
#include "updater/updater.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sodium.h>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace pm::desktop {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// --- fixtures: a signing key, signed files and hand-made archives ---------

struct SigningKey {
    // A random eight-byte key id, written into both the public key and every signature so the two
    // can be matched.
    unsigned char id[8];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    // sodium_init must succeed before other libsodium calls; a negative result fails the test.
    SigningKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    std::string public_line() const {
        // Public key layout: the two-byte tag "Ed", the eight-byte id, then the 32-byte Ed25519
        // key, base64-encoded as one line.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<char const*>(id), 8);
        raw.append(reinterpret_cast<char const*>(pk), sizeof pk);
        return base64_encode(raw);
    }
    std::string public_text() const {
        return "untrusted comment: minisign public key\n" + public_line() + "\n";
    }
    // How the host's setting carries it.
    std::string setting() const { return base64_encode(public_text()); }

    std::string sign(std::string const& content, std::string const& comment) const {
        // Prehashed form: the content is reduced to a 64-byte BLAKE2b hash with
        // crypto_generichash, and that hash, not the content, is signed.
        unsigned char hash[64];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<unsigned char const*>(content.data()),
                           content.size(), nullptr, 0);
        // The tag "ED" marks the prehashed algorithm; the binary signature is tag, id and 64
        // signature bytes, 74 bytes in all.
        std::string sig = "ED";
        sig.append(reinterpret_cast<char const*>(id), 8);
        unsigned char s[64];
        crypto_sign_detached(s, nullptr, hash, sizeof hash, sk);
        sig.append(reinterpret_cast<char const*>(s), 64);
        // The global signature covers the file signature followed by the trusted comment, so
        // editing the comment breaks it, as the trusted-comment case below relies on.
        std::string global_input(reinterpret_cast<char const*>(s), 64);
        global_input += comment;
        unsigned char g[64];
        crypto_sign_detached(g, nullptr, reinterpret_cast<unsigned char const*>(global_input.data()),
                             global_input.size(), sk);
        // Four lines: untrusted comment, base64 signature, trusted comment, base64 global
        // signature.
        std::string text = "untrusted comment: signature\n" + base64_encode(sig) +
                           "\ntrusted comment: " + comment + "\n" +
                           base64_encode(std::string(reinterpret_cast<char const*>(g), 64)) + "\n";
        return base64_encode(text); // as the manifest carries it
    }
};

// One tar member; `type` is the ustar typeflag ('0' file, '1' hard link, '2' symbolic link, '3'
// character device, '5' folder), and `link` fills the link-name field, empty by default.
struct TarEntry {
    TarEntry(std::string entry_name, char entry_type, std::string entry_content, unsigned entry_mode = 0644,
             std::string link_target = {})
        : name(std::move(entry_name)), type(entry_type), content(std::move(entry_content)), mode(entry_mode),
          link(std::move(link_target)) {}
    std::string name;
    char type;
    std::string content;
    unsigned mode;
    std::string link;
};

std::string tar_gz(std::vector<TarEntry> const& entries) {
    std::string tar;
    for (auto const& entry : entries) {
        // ustar offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime 136, checksum 148,
        // typeflag 156, link name 157, magic and version 257; numeric fields are zero-padded octal
        // ending in NUL, and uid, gid and mtime are zero.
        char header[512] = {};
        std::strncpy(header, entry.name.c_str(), 100);
        std::snprintf(header + 100, 8, "%07o", entry.mode);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        // Eleven octal digits plus NUL fill the 12-byte size field; 5000 bytes is written as
        // 00000011610.
        std::snprintf(header + 124, 12, "%011zo", entry.content.size());
        std::snprintf(header + 136, 12, "%011o", 0);
        header[156] = entry.type;
        std::strncpy(header + 157, entry.link.c_str(), 100);
        std::memcpy(header + 257,
                    "ustar\0"
                    "00",
                    8);
        // The checksum is the byte sum of the header with its own field counted as eight spaces,
        // then written as six octal digits and a NUL, leaving the field's last byte a space.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        tar.append(header, 512);
        tar += entry.content;
        // Pads content to a 512-byte boundary: 5000 bytes leaves 392 over, so 120 zero bytes
        // follow; an exact multiple gets none because of the outer modulo.
        tar.append((512 - entry.content.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of the archive.
    tar.append(1024, '\0');

    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of a zlib
    // wrapper.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so one Z_FINISH call compresses everything; the string is then
    // cut to the bytes actually written.
    std::string out(deflateBound(&z, static_cast<uLong>(tar.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(tar.data());
    z.avail_in = static_cast<uInt>(tar.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string release_archive(std::string const& marker = "new") {
    // A minimal release: a bin folder, an executable script printing the marker, and share/VERSION
    // holding it, so installed releases can be told apart by content.
    return tar_gz({{"bin/", '5', "", 0755},
                   {"bin/pennymoth", '0', "#!/bin/sh\necho " + marker + "\n", 0755},
                   {"share/VERSION", '0', marker}});
}

std::string manifest(std::string const& version, std::string const& signature, std::size_t size,
                     std::string const& url = "releases/pennymoth.tar.gz") {
    // Only the linux-x86_64 entry is filled; its relative default url, resolved against kEndpoint,
    // gives kReleaseUrl.
    nlohmann::json m = {
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}, {"size", size}}}}}};
    return m.dump();
}

// These addresses are only looked up in Feed's map by the fetcher these tests hand the updater.
constexpr char kEndpoint[] = "http://127.0.0.1:9/desktop/update.json";
constexpr char kReleaseUrl[] = "http://127.0.0.1:9/desktop/releases/pennymoth.tar.gz";

// A feed served from memory; fetches past `max_bytes` fail as the real one does.
struct Feed {
    std::map<std::string, std::string> files;
    Fetcher fetcher() {
        // The lambda captures the Feed by pointer, so the Feed must outlive every Updater built
        // from it; UpdateFixture keeps it as a member for that reason.
        return [this](std::string const& url, fs::path const& path, std::uint64_t max_bytes) -> Result<Unit> {
            auto it = files.find(url);
            if (it == files.end())
                return Result<Unit>::error("The update server answered 404.");
            // Writes at most max_bytes of the stored body, so an oversized body arrives cut short
            // rather than whole.
            spit(path, it->second.substr(0, static_cast<std::size_t>(max_bytes)));
            return Unit{};
        };
    }
};

// An install root where 0.1.5 runs, and a feed offering a release.
struct UpdateFixture {
    // Declared before `root`, whose initializer reads dir.path(); members are built in declaration
    // order, so `root` must stay below `dir`.
    TempDir dir;
    SigningKey key;
    Feed feed;
    fs::path root = dir.path() / "app";

    UpdateFixture() {
        fs::create_directories(root / "versions" / "0.1.5" / "bin");
        spit(root / "versions" / "0.1.5" / "bin" / "pennymoth", "old");
        // The link target is relative, and current() compares its text, so installs are expected
        // to keep the "versions/<version>" form.
        fs::create_directory_symlink("versions/0.1.5", root / "current");
    }
    void offer(std::string const& version, std::string const& archive, std::string const& signature,
               std::size_t size) {
        feed.files[kEndpoint] = manifest(version, signature, size);
        feed.files[kReleaseUrl] = archive;
    }
    void offer(std::string const& version, std::string const& archive) {
        // Signs the archive with a trusted comment naming the offered version; the four-argument
        // overload lets cases pair an archive with a different signature or size.
        offer(version, archive, key.sign(archive, "timestamp:1\tfile:pennymoth.tar.gz\tversion:" + version),
              archive.size());
    }
    Updater updater(std::string const& public_key) {
        // The updater is told it runs 0.1.5, matching the folder the constructor made live.
        return Updater({kEndpoint, public_key, "0.1.5"}, feed.fetcher(), ReleaseInstaller(root));
    }
    Updater updater() { return updater(key.setting()); }
    // A missing update becomes an error so each caller can assert on one Result.
    Result<Unit> check_and_install() {
        auto up = updater();
        auto found = up.check();
        if (!found.ok())
            return Result<Unit>::error(found.error_text());
        if (!found.value())
            return Result<Unit>::error("no update");
        return up.download_and_install(*found.value());
    }
    std::string current() const { return fs::read_symlink(root / "current").string(); }
    // Nothing but the installed versions is left behind.
    std::vector<std::string> version_folders() const {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(root / "versions"))
            names.push_back(entry.path().filename().string());
        // Sorted because directory_iterator order is unspecified.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// --- versions and addresses ----------------------------------------------

TEST(UpdaterVersions, CompareAndValidate) {
    // `order` is the expected sign of compare_versions(a, b): parts compare as numbers (0.1.10
    // above 0.1.9), a pre-release ranks below its release, numeric pre-release parts compare as
    // numbers (beta.2 below beta.10) and others as text (alpha below beta).
    struct Case {
        char const* a;
        char const* b;
        int order;
    } const cases[] = {
        {"0.1.6", "0.1.5", 1},
        {"0.1.5", "0.1.5", 0},
        {"0.1.10", "0.1.9", 1},
        {"1.0.0", "0.99.99", 1},
        {"0.2.0-beta.1", "0.2.0", -1},
        {"0.2.0-beta.2", "0.2.0-beta.10", -1},
        {"0.2.0-alpha", "0.2.0-beta", -1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Refused: wrong part counts, a leading zero, an empty pre-release, and any path characters; a
    // version later names a folder under versions/.
    for (char const* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-../x", "../1.2.3", "1.2.x"})
        EXPECT_FALSE(is_valid_version(bad)) << bad;
}

TEST(UpdaterVersions, ResolvesReleaseAddresses) {
    // A relative path resolves against the endpoint's folder, a path starting with a slash against
    // its origin, and a full URL is kept as given.
    EXPECT_EQ(resolve_url(kEndpoint, "releases/a.tar.gz"), "http://127.0.0.1:9/desktop/releases/a.tar.gz");
    EXPECT_EQ(resolve_url(kEndpoint, "/files/a.tar.gz"), "http://127.0.0.1:9/files/a.tar.gz");
    EXPECT_EQ(resolve_url(kEndpoint, "https://cdn.example/a.tar.gz"), "https://cdn.example/a.tar.gz");
}

// --- keys and signatures ---------------------------------------------------

TEST(Minisign, ReadsEveryFormOfThePublicKey) {
    SigningKey key;
    // The bare key line, the two-line text, and that text base64-encoded again as the setting
    // carries it must all yield the same 32 key bytes and 8 id bytes.
    for (auto const& form : {key.public_line(), key.public_text(), key.setting()}) {
        auto parsed = parse_minisign_public_key(form);
        ASSERT_TRUE(parsed.ok()) << form;
        EXPECT_EQ(0, std::memcmp(parsed.value().key.data(), key.pk, 32));
        EXPECT_EQ(0, std::memcmp(parsed.value().key_id.data(), key.id, 8));
    }
    // Refused: empty text, plain words, a comment with no key line, and a key line too short for
    // its fields.
    for (std::string const& bad :
         std::vector<std::string>{"", "not a key", "untrusted comment: x\n", base64_encode("Ed short")})
        EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
}

TEST(Minisign, RefusesSignaturesThatAreNotTheFourLineForm) {
    SigningKey key;
    auto good = base64_decode(key.sign("x", "c")).value();
    std::string legacy = good;
    // Swap "ED" for the legacy algorithm inside the second line.
    auto raw = base64_decode(legacy.substr(legacy.find('\n') + 1, 100)).value();
    // Lower-casing the second tag byte turns "ED" into "Ed", the legacy non-prehashed algorithm,
    // which must be refused.
    raw[1] = 'd';
    legacy.replace(legacy.find('\n') + 1, 100, base64_encode(raw));
    EXPECT_TRUE(parse_minisign_signature(good).ok());
    // rfind is needed because "untrusted comment" also contains "trusted comment"; cutting at the
    // last match leaves only the first two lines.
    EXPECT_FALSE(parse_minisign_signature(good.substr(0, good.rfind("trusted comment"))).ok());
    EXPECT_FALSE(parse_minisign_signature(legacy).ok());
    EXPECT_FALSE(parse_minisign_signature("").ok());
}

// --- the manifest ------------------------------------------------------------

TEST(UpdateManifest, OffersOnlyANewerVersionForThisComputer) {
    // 0.1.6 offered while 0.1.5 runs: the url resolves to kReleaseUrl and the update record
    // carries the running version.
    auto newer = parse_update_manifest(manifest("0.1.6", "sig", 10), kEndpoint, "0.1.5");
    ASSERT_TRUE(newer.ok() && newer.value());
    EXPECT_EQ(newer.value()->version, "0.1.6");
    EXPECT_EQ(newer.value()->url, kReleaseUrl);
    EXPECT_EQ(update_record_json(*newer.value())["currentVersion"], "0.1.5");

    // A same or older version parses without error but yields no update.
    for (char const* same_or_older : {"0.1.5", "0.1.4"}) {
        auto none = parse_update_manifest(manifest(same_or_older, "sig", 10), kEndpoint, "0.1.5");
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none.value()) << same_or_older;
    }
    // A manifest without this computer's platform is not an error, just no update.
    auto other_platform =
        parse_update_manifest(R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})", kEndpoint, "0.1.5");
    ASSERT_TRUE(other_platform.ok());
    EXPECT_FALSE(other_platform.value());
}

TEST(UpdateManifest, RefusesBrokenManifests) {
    std::string deep = std::string(100, '[') + std::string(100, ']');
    for (std::string text : {std::string("not json"), std::string(R"({"version":"latest","platforms":{}})"),
                             manifest("0.1.6", "", 10), manifest("0.1.6", "sig", 0),
                             manifest("0.1.6", "sig", 10, "file:///etc/passwd"), deep,
                             R"({"version":"0.1.6","x":)" + deep + "}"})
        EXPECT_FALSE(parse_update_manifest(text, kEndpoint, "0.1.5").ok()) << text.substr(0, 60);
}

// --- check, download, verify, install -----------------------------------------

TEST(Updater, InstallsASignedReleaseAndSwitchesOver) {
    // After install, `current` points at the new folder, its program is owner-executable, the old
    // version folder stays and the downloads folder is empty.
    UpdateFixture fx;
    fx.offer("0.1.6", release_archive("v6"));
    auto done = fx.check_and_install();
    ASSERT_TRUE(done.ok()) << done.error_text();
    EXPECT_EQ(fx.current(), "versions/0.1.6");
    EXPECT_EQ(slurp(fx.updater().installer().current_program()), "#!/bin/sh\necho v6\n");
    struct stat info {};
    ASSERT_EQ(::stat(fx.updater().installer().current_program().c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(fx.updater().installer().current_version(), "0.1.6");
    // The running version stays until the next switch; downloads are gone.
    EXPECT_EQ(fx.version_folders(), (std::vector<std::string>{"0.1.5", "0.1.6"}));
    EXPECT_TRUE(fs::is_empty(fx.root / "downloads"));
}

TEST(Updater, RefusesBadReleasesAndKeepsTheRunningOne) {
    std::string archive = release_archive();
    std::string tampered = archive;
    // Flipping bit 0x20 of the middle compressed byte keeps the length; the signature is made over
    // the untouched archive, so a signature mismatch is expected.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
    SigningKey stranger;
    std::string comment = "timestamp:1\tfile:pennymoth.tar.gz\tversion:0.1.6";
    std::string good_signature;

    struct Case {
        char const* what;
        std::function<void(UpdateFixture&)> offer;
        std::function<Result<Unit>(UpdateFixture&)> run;
        char const* message;
    };
    auto install = [](UpdateFixture& fx) { return fx.check_and_install(); };
    Case const cases[] = {
        {"tampered archive",
         [&](UpdateFixture& fx) {
             fx.offer("0.1.6", tampered, fx.key.sign(archive, comment), archive.size());
         },
         install, "The update's signature does not match the downloaded file."},
        {"signed by another key",
         [&](UpdateFixture& fx) {
             fx.offer("0.1.6", archive, stranger.sign(archive, comment), archive.size());
         },
         install, "The update is signed with a key this app does not trust."},
        {"trusted comment changed",
         [&](UpdateFixture& fx) {
             // Replacing the 13 characters "version:0.1.6" keeps the file signature valid but
             // breaks the global signature over the comment.
             auto text = base64_decode(fx.key.sign(archive, comment)).value();
             auto at = text.find("version:0.1.6");
             text.replace(at, 13, "version:0.1.7");
             fx.offer("0.1.7", archive, base64_encode(text), archive.size());
         },
         install, "The update's signature does not match its trusted comment."},
        {"an old release offered as a newer version",
         [&](UpdateFixture& fx) {
             // A genuine 0.1.6 signature offered as 0.1.7: the trusted comment's version must
             // match the manifest's.
             fx.offer("0.1.7", archive, fx.key.sign(archive, comment), archive.size());
         },
         install, "The update's signature is not for version 0.1.7."},
        {"larger than the manifest says",
         [&](UpdateFixture& fx) {
             // One byte under here and one byte over in the next case must both give the same size
             // error.
             fx.offer("0.1.6", archive, fx.key.sign(archive, comment), archive.size() - 1);
         },
         install, "The downloaded update is not the size its manifest gives."},
        {"smaller than the manifest says",
         [&](UpdateFixture& fx) {
             fx.offer("0.1.6", archive, fx.key.sign(archive, comment), archive.size() + 1);
         },
         install, "The downloaded update is not the size its manifest gives."},
        {"release missing from the server",
         [&](UpdateFixture& fx) {
             fx.offer("0.1.6", archive);
             fx.feed.files.erase(kReleaseUrl);
         },
         install, "The update server answered 404."},
        {"configured key is not a key", [&](UpdateFixture& fx) { fx.offer("0.1.6", archive); },
         [](UpdateFixture& fx) {
             // check() succeeds with an unusable key; the key error comes only from
             // download_and_install.
             auto up = fx.updater("nonsense");
             return up.download_and_install(up.check().value().value());
         },
         "The update-signing key is not a minisign public key."},
        {"archive without the program",
         [&](UpdateFixture& fx) {
             fx.offer("0.1.6", tar_gz({{"README", '0', "hi"}}));
         },
         install, "The update archive does not hold the Pennymoth program."},
        {"archive escaping its folder",
         [&](UpdateFixture& fx) {
             // A member that climbs out of the extraction folder; the loop also checks nothing
             // named evil appeared beside the install root.
             fx.offer("0.1.6", tar_gz({{"../../evil", '0', "x"}}));
         },
         install, "The update archive holds a file outside its folder: ../../evil"},
    };
    // Each case gets a fresh fixture, then checks that `current` still names 0.1.5, no other
    // version folder remains and nothing escaped.
    for (auto const& c : cases) {
        UpdateFixture fx;
        c.offer(fx);
        auto result = c.run(fx);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error_text(), c.message) << c.what;
        EXPECT_EQ(fx.current(), "versions/0.1.5") << c.what;
        EXPECT_EQ(fx.version_folders(), std::vector<std::string>{"0.1.5"}) << c.what;
        EXPECT_FALSE(fs::exists(fx.dir.path() / "evil")) << c.what;
    }
}

// --- the switch-over -----------------------------------------------------------

TEST(ReleaseInstaller, ReplacesLeftoversOfAnInterruptedInstall) {
    UpdateFixture fx;
    ReleaseInstaller installer(fx.root);
    // A crash after unpacking but before the switch leaves a staging folder
    // and maybe a complete but unused version folder; `current` is untouched.
    fs::create_directories(fx.root / "versions" / ".staging-1-1" / "bin");
    // A complete but stale 0.1.6 folder that `current` does not name; the expected program text
    // shows install replaces it instead of reusing it.
    fs::create_directories(fx.root / "versions" / "0.1.6" / "bin");
    spit(fx.root / "versions" / "0.1.6" / "bin" / "pennymoth", "stale");
    EXPECT_EQ(installer.current_version(), "0.1.5");

    fs::path archive = fx.dir.path() / "r.tar.gz";
    spit(archive, release_archive("fresh"));
    ASSERT_TRUE(installer.install(archive, "0.1.6").ok());
    EXPECT_EQ(slurp(installer.current_program()), "#!/bin/sh\necho fresh\n");
    EXPECT_EQ(fx.version_folders(), (std::vector<std::string>{"0.1.5", "0.1.6"}));

    // The next release keeps the one it replaces and drops the one before.
    spit(archive, release_archive("seven"));
    ASSERT_TRUE(installer.install(archive, "0.1.7").ok());
    EXPECT_EQ(fx.current(), "versions/0.1.7");
    // Installing 0.1.7 keeps the 0.1.6 it replaced and removes 0.1.5.
    EXPECT_EQ(fx.version_folders(), (std::vector<std::string>{"0.1.6", "0.1.7"}));
    EXPECT_FALSE(installer.install(archive, "0.1.7").ok()); // already live: never unpacked over itself
    // A version holding a path part is refused, and `current` stays on 0.1.7.
    EXPECT_FALSE(installer.install(archive, "../0.1.8").ok());
    EXPECT_EQ(fx.current(), "versions/0.1.7");
}

// --- archives from outside ---------------------------------------------------------

TEST(ReleaseArchive, RefusesEntriesThatCouldReachOutsideTheTarget) {
    struct Case {
        char const* what;
        std::vector<TarEntry> entries;
        char const* message;
    };
    // Each case must fail with its message and leave nothing named evil outside the target; the
    // link-then-file case is refused at the link, before anything is written through it, and "a"
    // then "./a" counts as one name twice.
    Case const cases[] = {
        {"absolute name",
         {{"/tmp/evil", '0', "x"}},
         "The update archive holds a file outside its folder: /tmp/evil"},
        {"dot-dot inside",
         {{"bin/../../evil", '0', "x"}},
         "The update archive holds a file outside its folder: bin/../../evil"},
        {"symbolic link",
         {{"bin", '2', "", 0777, "/etc"}},
         "The update archive holds a link or special file: bin"},
        {"link then a file through it",
         {{"out", '2', "", 0777, ".."}, {"out/evil", '0', "x"}},
         "The update archive holds a link or special file: out"},
        {"hard link",
         {{"passwd", '1', "", 0644, "/etc/passwd"}},
         "The update archive holds a link or special file: passwd"},
        {"device", {{"null", '3', ""}}, "The update archive holds a link or special file: null"},
        {"a name twice", {{"a", '0', "1"}, {"./a", '0', "2"}}, "The update archive holds a file twice: ./a"},
        {"a folder over a file",
         {{"a", '0', "1"}, {"a/", '5', ""}},
         "The update archive holds a file twice: a/"},
    };
    for (auto const& c : cases) {
        TempDir dir;
        fs::create_directory(dir.path() / "target");
        spit(dir.path() / "a.tar.gz", tar_gz(c.entries));
        auto result = extract_release_archive(dir.path() / "a.tar.gz", dir.path() / "target");
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error_text(), c.message) << c.what;
        EXPECT_FALSE(fs::exists(dir.path() / "evil")) << c.what;
    }
}

TEST(ReleaseArchive, EnforcesSizeCapsAndRefusesDamage) {
    TempDir dir;
    // Recreates an empty target before each attempt so files from one attempt cannot affect the
    // next.
    auto attempt = [&](std::string const& bytes, ArchiveLimits limits = {}) {
        fs::remove_all(dir.path() / "t");
        fs::create_directory(dir.path() / "t");
        spit(dir.path() / "a.tar.gz", bytes);
        return extract_release_archive(dir.path() / "a.tar.gz", dir.path() / "t", limits);
    };
    std::string big(5000, 'x');
    // Two 5000-byte files, 10000 bytes in all, within the default limits.
    std::string archive = tar_gz({{"a", '0', big}, {"b", '0', big}});
    ASSERT_TRUE(attempt(archive).ok());
    EXPECT_EQ(slurp(dir.path() / "t" / "b"), big);

    // 10000 bytes exceeds 9000; with a 4000-byte file cap the first file, a, is named; two entries
    // exceed a cap of one.
    EXPECT_EQ(attempt(archive, {.max_total_bytes = 9000}).error_text(),
              "The update archive unpacks to more than the updater allows.");
    EXPECT_EQ(attempt(archive, {.max_file_bytes = 4000}).error_text(),
              "The update archive holds a file that is too large: a");
    EXPECT_EQ(attempt(archive, {.max_entries = 1}).error_text(), "The update archive holds too many files.");
    // Half a gzip stream and text that is not gzip both count as damage.
    EXPECT_EQ(attempt(archive.substr(0, archive.size() / 2)).error_text(), "The update archive is damaged.");
    EXPECT_EQ(attempt("plain text, not gzip").error_text(), "The update archive is damaged.");
}

} // namespace
} // namespace pm::desktop
