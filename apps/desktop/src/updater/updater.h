#pragma once

#include "lib/result.h"
#include "updater/minisign.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pm::desktop {

// The platform key under "platforms" in the manifest.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// Semantic versions: "1.2.3" with an optional "-pre.release" part. The
// version also names a folder, so nothing else is accepted.
bool is_valid_version(std::string_view version);
// Negative, zero or positive like strcmp; both must be valid.
int compare_versions(std::string_view a, std::string_view b);

// What a check finds. `raw` is the manifest as it was read.
struct UpdateRecord {
    std::string version;
    std::string current_version;
    std::string date;
    std::string body;
    std::string url; // resolved against the endpoint
    std::string signature;
    std::uint64_t size = 0;
    nlohmann::json raw;
};

// The document's view of a record.
nlohmann::ordered_json update_record_json(UpdateRecord const& record);

// Reads the manifest; nothing when it offers no newer version for this
// platform. Errors describe what was wrong with the manifest.
Result<std::optional<UpdateRecord>> parse_update_manifest(std::string_view text, std::string_view endpoint,
                                                          std::string_view current_version);

// Resolves a manifest's release address against the endpoint's address.
std::string resolve_url(std::string_view base, std::string_view reference);

// Where releases live:
//   <root>/versions/<version>/bin/pennymoth
//   <root>/current -> versions/<version>
// `current` only ever changes by renaming a new link over it, so a crash
// leaves either the old or the new version in place, never half of one.
class ReleaseInstaller {
  public:
    explicit ReleaseInstaller(std::filesystem::path root) : m_root(std::move(root)) {}

    std::filesystem::path const& root() const { return m_root; }
    // The program the restart starts: <root>/current/bin/pennymoth.
    std::filesystem::path current_program() const;
    // The version `current` points at, if any.
    std::optional<std::string> current_version() const;

    // Unpacks a verified archive into a fresh folder, checks that it holds
    // the program, then switches `current` to it. Older versions but the
    // one before are removed. Nothing changes when any step fails.
    Result<Unit> install(std::filesystem::path const& archive, std::string const& version);

  private:
    std::filesystem::path m_root;
};

// Downloads `url` into the file at `path` (created by the fetcher), keeping
// at most `max_bytes` and dropping the rest, so the caller sees an oversized
// answer by its size without the disk filling. Errors are short texts for
// the user.
using Fetcher = std::function<Result<Unit>(std::string const& url, std::filesystem::path const& path,
                                           std::uint64_t max_bytes)>;

struct UpdaterSettings {
    std::string endpoint;
    std::string public_key; // the setting's text (see parse_minisign_public_key)
    std::string current_version;
};

// The updater's check and download-and-install, over a fetcher.
class Updater {
  public:
    Updater(UpdaterSettings settings, Fetcher fetch, ReleaseInstaller installer);

    Result<std::optional<UpdateRecord>> check();
    // Downloads the release, checks its size and signature (which must name
    // the record's version), and installs it.
    Result<Unit> download_and_install(UpdateRecord const& record);

    ReleaseInstaller const& installer() const { return m_installer; }

  private:
    UpdaterSettings m_settings;
    Fetcher m_fetch;
    ReleaseInstaller m_installer;
};

// The release's version as its signed trusted comment names it
// ("... version:<v> ..."), if it does.
std::optional<std::string> signed_version(std::string_view trusted_comment);

} // namespace pm::desktop
