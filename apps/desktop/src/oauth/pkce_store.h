#pragma once

#include "lib/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pm::desktop {

// After trimming white space: 43 to 128 characters from the PKCE verifier
// alphabet (letters, digits, "-", ".", "_", "~").
bool is_valid_pkce_verifier(std::string_view trimmed);
std::string_view trim_ascii_whitespace(std::string_view text);

// The pending sign-in's verifier, kept across restarts in
// "oauth-pkce.json" (plain text despite the name) in the data folder.
class PkceStore {
  public:
    explicit PkceStore(std::filesystem::path app_data_dir)
        : m_file(std::move(app_data_dir) / "oauth-pkce.json") {}

    // Owner-only (0600): the verifier is a sign-in secret.
    Result<Unit> save(std::string const& verifier) const;
    // The trimmed verifier, or nothing when the file is missing,
    // unreadable or not a valid verifier.
    std::optional<std::string> load() const;
    void clear() const;

    std::filesystem::path const& file() const { return m_file; }

  private:
    std::filesystem::path m_file;
};

} // namespace pm::desktop
