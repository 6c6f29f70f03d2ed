/*
 * Checks for and installs desktop updates. Updater::check fetches the manifest into a temporary
 * file under <root>/downloads, reads it back and hands it to parse_update_manifest, which yields
 * an UpdateRecord only when a newer valid version is listed for kUpdatePlatform.
 * download_and_install parses the key and signature, fetches the release with a byte cap, then
 * checks its size, BLAKE2b hash, minisign signature and the version its trusted comment names. It
 * then passes the file to ReleaseInstaller::install. The installer unpacks into a staging folder,
 * renames it to versions/<version> and swaps the current link by renaming a new link over it.
 */
#include "updater/updater.h"

#include "updater/release_archive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pm::desktop {

namespace fs = std::filesystem;

namespace {

// kMaxManifestBytes caps the manifest text, and the fetcher is given one byte more;
// kMaxReleaseBytes caps the size a manifest may promise.
constexpr std::uint64_t kMaxManifestBytes = 64 * 1024;
constexpr std::uint64_t kMaxReleaseBytes = 1ull << 30;
constexpr int kMaxManifestDepth = 16;

// core holds the three dot-separated numbers; pre is the text after the first '-', empty when
// there is none.
struct Version {
    std::vector<std::uint64_t> core;
    std::string pre;
};

// "1.2.3-rc.1" gives core {1, 2, 3} and pre "rc.1"; "1.2", "1.2.3-", "1.2.3-a_b" and texts over 64
// characters give nothing.
std::optional<Version> parse_version(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    Version v;
    auto dash = text.find('-');
    std::string_view core = text.substr(0, dash);
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty())
            return std::nullopt;
        for (char c : v.pre)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                return std::nullopt;
    }
    while (true) {
        auto dot = core.find('.');
        std::string_view part = core.substr(0, dot);
        std::uint64_t number = 0;
        // from_chars must consume the whole part, so "1a" fails, and a leading zero is refused
        // except in a lone "0".
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
            (part.size() > 1 && part.front() == '0'))
            return std::nullopt;
        v.core.push_back(number);
        if (dot == std::string_view::npos)
            break;
        core.remove_prefix(dot + 1);
    }
    if (v.core.size() != 3)
        return std::nullopt;
    return v;
}

// A pre-release sorts before its release; pre-release parts compare
// numerically when both are numbers, else as text.
int compare_pre(std::string const& a, std::string const& b) {
    if (a == b)
        return 0;
    if (a.empty())
        return 1;
    if (b.empty())
        return -1;
    // Parts compare in turn. Two numeric parts compare by digit count, then text, so "rc.2" sorts
    // before "rc.10"; a numeric part sorts before a textual one.
    std::size_t i = 0, j = 0;
    while (i <= a.size() && j <= b.size()) {
        auto ea = std::min(a.find('.', i), a.size());
        auto eb = std::min(b.find('.', j), b.size());
        std::string pa = a.substr(i, ea - i), pb = b.substr(j, eb - j);
        bool na = !pa.empty() && pa.find_first_not_of("0123456789") == std::string::npos;
        bool nb = !pb.empty() && pb.find_first_not_of("0123456789") == std::string::npos;
        int order = 0;
        if (na && nb)
            order = pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : pa.compare(pb);
        else if (na != nb)
            order = na ? -1 : 1;
        else
            order = pa.compare(pb);
        if (order != 0)
            return order < 0 ? -1 : 1;
        i = ea + 1;
        j = eb + 1;
        // The side that runs out of parts first sorts first: "alpha" before "alpha.1".
        if (i > a.size() || j > b.size())
            return (i > a.size()) == (j > b.size()) ? 0 : (i > a.size() ? -1 : 1);
    }
    return 0;
}

// nlohmann's reader is fine with deep input, but nothing in a manifest nests
// deeply, so deep nesting is refused before the parse.
bool shallow_enough(std::string_view text) {
    // Brackets inside JSON strings, escaped quotes included, are not counted, so only real nesting
    // deeper than 16 levels refuses the text.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxManifestDepth)
                return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// A missing key and a non-string value both give an empty string, which callers treat as absent.
std::string text_field(nlohmann::json const& object, char const* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<std::uint64_t> size_on_disk(fs::path const& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return Result<std::uint64_t>::error(std::strerror(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

void remove_quietly(fs::path const& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A unique sibling name for a staging folder or link.
fs::path unique_name(fs::path const& folder, std::string const& stem) {
    // The process id separates names between processes and the counter within one; stems starting
    // with "." mark entries that install later clears from versions.
    static unsigned counter = 0;
    return folder / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

} // namespace

bool is_valid_version(std::string_view version) {
    return parse_version(version).has_value();
}

int compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    // Invalid input compares equal, so callers check validity first, as parse_update_manifest and
    // download_and_install do.
    if (!va || !vb)
        return 0;
    for (std::size_t i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i])
            return va->core[i] < vb->core[i] ? -1 : 1;
    return compare_pre(va->pre, vb->pre);
}

std::string resolve_url(std::string_view base, std::string_view reference) {
    if (reference.find("://") != std::string_view::npos)
        return std::string(reference);
    auto scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(reference);
    auto path_start = base.find('/', scheme_end + 3);
    std::string_view origin = base.substr(0, path_start);
    if (reference.starts_with('/'))
        return std::string(origin) + std::string(reference);
    std::string_view path = path_start == std::string_view::npos ? "/" : base.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    return std::string(origin) + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(reference);
}

nlohmann::ordered_json update_record_json(UpdateRecord const& record) {
    return {{"version", record.version},
            {"currentVersion", record.current_version},
            {"date", record.date},
            {"body", record.body},
            {"rawJson", record.raw}};
}

Result<std::optional<UpdateRecord>> parse_update_manifest(std::string_view text, std::string_view endpoint,
                                                          std::string_view current_version) {
    using R = Result<std::optional<UpdateRecord>>;
    // Size and depth are checked on the raw text before nlohmann parses it, and both failures read
    // as too large.
    if (text.size() > kMaxManifestBytes || !shallow_enough(text))
        return R::error("The update manifest is too large.");
    // With exceptions off, a parse failure gives a discarded value, which is not an object, so
    // empty or broken text is reported as not JSON.
    auto manifest = nlohmann::json::parse(text, nullptr, false);
    if (!manifest.is_object())
        return R::error("The update manifest is not JSON.");
    UpdateRecord record;
    record.version = text_field(manifest, "version");
    // A leading 'v' is dropped, so "v1.4.0" reads as "1.4.0".
    if (record.version.starts_with('v'))
        record.version.erase(0, 1);
    if (!is_valid_version(record.version))
        return R::error("The update manifest has no valid version.");
    // An older or equal version is no error but an empty result, decided before platforms are even
    // looked at.
    if (compare_versions(record.version, current_version) <= 0)
        return std::optional<UpdateRecord>();
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return R::error("The update manifest lists no platforms.");
    auto platform = platforms->find(std::string(kUpdatePlatform));
    if (platform == platforms->end() || !platform->is_object())
        return std::optional<UpdateRecord>(); // nothing for this platform (yet)
    record.url = text_field(*platform, "url");
    record.signature = text_field(*platform, "signature");
    auto size = platform->find("size");
    // size must be a positive unsigned integer of at most kMaxReleaseBytes; download_and_install
    // later compares it with the file on disk.
    if (record.url.empty() || record.signature.empty() || size == platform->end() ||
        !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxReleaseBytes)
        return R::error("The update manifest's entry for this computer is incomplete.");
    record.size = size->get<std::uint64_t>();
    record.url = resolve_url(endpoint, record.url);
    if (!record.url.starts_with("https://") && !record.url.starts_with("http://"))
        return R::error("The update manifest's download address is not a web address.");
    record.current_version = std::string(current_version);
    record.date = text_field(manifest, "pub_date");
    record.body = text_field(manifest, "notes");
    record.raw = std::move(manifest);
    return std::optional<UpdateRecord>(std::move(record));
}

std::optional<std::string> signed_version(std::string_view comment) {
    constexpr std::string_view kKey = "version:";
    std::size_t at = 0;
    while ((at = comment.find(kKey, at)) != std::string_view::npos) {
        // The key counts only at the start or after a tab or space, so "myversion:1" is skipped;
        // the value runs to the next tab or space: "ts:1\tversion:1.2.3 x" gives "1.2.3".
        if (at == 0 || comment[at - 1] == '\t' || comment[at - 1] == ' ') {
            auto value = comment.substr(at + kKey.size());
            return std::string(value.substr(0, value.find_first_of("\t ")));
        }
        at += kKey.size();
    }
    return std::nullopt;
}

fs::path ReleaseInstaller::current_program() const {
    return m_root / "current" / "bin" / "pennymoth";
}

std::optional<std::string> ReleaseInstaller::current_version() const {
    std::error_code error;
    // current links to versions/<version>, so the link target's last part is the version; no link
    // at all gives nothing.
    fs::path target = fs::read_symlink(m_root / "current", error);
    if (error)
        return std::nullopt;
    return target.filename().string();
}

Result<Unit> ReleaseInstaller::install(fs::path const& archive, std::string const& version) {
    using R = Result<Unit>;
    if (!is_valid_version(version))
        return R::error("The update's version is not valid.");
    fs::path versions = m_root / "versions";
    std::error_code error;
    fs::create_directories(versions, error);
    if (error)
        return R::error("Could not prepare the install folder: " + error.message());

    // Staging sits inside versions so the later rename to versions/<version> stays on one file
    // system.
    fs::path staging = unique_name(versions, ".staging");
    if (::mkdir(staging.c_str(), 0755) != 0)
        return R::error("Could not prepare the install folder: " + std::string(std::strerror(errno)));
    auto unpacked = extract_release_archive(archive, staging);
    if (!unpacked.ok()) {
        remove_quietly(staging);
        return unpacked;
    }
    struct stat program {};
    // lstat with S_ISREG refuses a program that is a link or folder; the owner executable bit must
    // be set.
    if (::lstat((staging / "bin" / "pennymoth").c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        (program.st_mode & S_IXUSR) == 0) {
        remove_quietly(staging);
        return R::error("The update archive does not hold the Pennymoth program.");
    }

    auto previous = current_version();
    fs::path folder = versions / version;
    // Checked before anything in versions is touched, so reinstalling the live version leaves its
    // folder alone.
    if (previous == version) {
        remove_quietly(staging);
        return R::error("Version " + version + " is already installed.");
    }
    // A folder of this version from an earlier try that never went live.
    if (fs::exists(fs::symlink_status(folder))) {
        // The earlier folder is renamed aside first to free the name, and only then removed.
        fs::path old = unique_name(versions, ".old");
        if (::rename(folder.c_str(), old.c_str()) != 0) {
            remove_quietly(staging);
            return R::error("Could not replace an earlier copy of the update: " +
                            std::string(std::strerror(errno)));
        }
        remove_quietly(old);
    }
    // The unpacked folder takes its final name before the link swap, and sync flushes it to disk
    // before current can point at it.
    if (::rename(staging.c_str(), folder.c_str()) != 0) {
        std::string text = std::strerror(errno);
        remove_quietly(staging);
        return R::error("Could not install the update: " + text);
    }
    ::sync();

    // The switch-over: a new link renamed over the old one in one step.
    fs::path link = unique_name(m_root, ".current");
    // The relative target keeps the tree movable as a whole. rename replaces current in one step;
    // on failure the temporary link is unlinked and the old current stands.
    if (::symlink(("versions/" + version).c_str(), link.c_str()) != 0 ||
        ::rename(link.c_str(), (m_root / "current").c_str()) != 0) {
        std::string text = std::strerror(errno);
        ::unlink(link.c_str());
        return R::error("Could not switch to the update: " + text);
    }

    // Keep the version being replaced (it may still be running); drop older
    // ones and leftovers of interrupted installs.
    for (auto const& entry : fs::directory_iterator(versions, error)) {
        // Besides older versions this removes .staging and .old leftovers; if listing fails the
        // iterator is empty and nothing is removed.
        std::string name = entry.path().filename().string();
        if (name == version || (previous && name == *previous))
            continue;
        remove_quietly(entry.path());
    }
    return Unit{};
}

Updater::Updater(UpdaterSettings settings, Fetcher fetch, ReleaseInstaller installer)
    : m_settings(std::move(settings)), m_fetch(std::move(fetch)), m_installer(std::move(installer)) {}

Result<std::optional<UpdateRecord>> Updater::check() {
    using R = Result<std::optional<UpdateRecord>>;
    if (m_settings.endpoint.empty())
        return R::error("No update address is configured.");
    std::error_code error;
    fs::path downloads = m_installer.root() / "downloads";
    fs::create_directories(downloads, error);
    if (error)
        return R::error("Could not prepare the download folder: " + error.message());
    // The fetcher writes to a file; allowing one byte over the limit lets an oversized manifest
    // fail the size check in parse_update_manifest.
    fs::path manifest_file = unique_name(downloads, "manifest");
    auto fetched = m_fetch(m_settings.endpoint, manifest_file, kMaxManifestBytes + 1);
    if (!fetched.ok()) {
        remove_quietly(manifest_file);
        return R::error(fetched.error_text());
    }
    std::string text;
    {
        std::FILE* in = std::fopen(manifest_file.c_str(), "rb");
        if (in) {
            char block[4096];
            std::size_t got = 0;
            // Reading stops once the text passes the limit, which is still enough for the parse to
            // refuse it as too large; an unopenable file leaves the text empty.
            while ((got = std::fread(block, 1, sizeof block, in)) > 0 && text.size() <= kMaxManifestBytes)
                text.append(block, got);
            std::fclose(in);
        }
    }
    remove_quietly(manifest_file);
    return parse_update_manifest(text, m_settings.endpoint, m_settings.current_version);
}

Result<Unit> Updater::download_and_install(UpdateRecord const& record) {
    using R = Result<Unit>;
    // Before anything is downloaded: a bad key is a configuration error.
    auto key = parse_minisign_public_key(m_settings.public_key);
    if (!key.ok())
        return R::error(key.error_text());
    auto signature = parse_minisign_signature(record.signature);
    if (!signature.ok())
        return R::error(signature.error_text());
    // The version is checked again because this method takes any record, not only one returned by
    // check.
    if (!is_valid_version(record.version) ||
        compare_versions(record.version, m_settings.current_version) <= 0)
        return R::error("The update is not newer than this version.");

    std::error_code error;
    fs::path downloads = m_installer.root() / "downloads";
    fs::create_directories(downloads, error);
    if (error)
        return R::error("Could not prepare the download folder: " + error.message());
    fs::path file = unique_name(downloads, "release");
    // Removes the downloaded file on every return, after install too, since install unpacks it
    // into its own folder.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { remove_quietly(path); }
    } cleanup{file};

    // One byte more than promised shows a release that is too large.
    auto fetched = m_fetch(record.url, file, record.size + 1);
    if (!fetched.ok())
        return R::error(fetched.error_text());
    auto size = size_on_disk(file);
    // The fetcher keeps at most record.size + 1 bytes, so any other size means a short or
    // oversized download.
    if (!size.ok() || size.value() != record.size)
        return R::error("The downloaded update is not the size its manifest gives.");

    // The hash is taken only after the size matches, so a file that is too large is never read.
    auto hash = blake2b_file(file);
    if (!hash.ok())
        return R::error(hash.error_text());
    auto verified = verify_minisign(key.value(), signature.value(), hash.value());
    if (!verified.ok())
        return verified;
    // The version is only trusted as the signature names it, so an old
    // signed release cannot be offered as a new one.
    if (signed_version(signature.value().trusted_comment) != record.version)
        return R::error("The update's signature is not for version " + record.version + ".");
    // Reached only when size, signature and signed version all match the record.
    return m_installer.install(file, record.version);
}

} // namespace pm::desktop
