#pragma once

#include "lib/result.h"

#include <cstdint>
#include <filesystem>

namespace pm::desktop {

// Limits on what a release archive may unpack to. The archive comes from
// outside (even if signed, a signing mistake must not fill the disk).
struct ArchiveLimits {
    std::uint64_t max_total_bytes = 1ull << 30;
    std::uint64_t max_file_bytes = 512ull << 20;
    std::uint32_t max_entries = 10000;
};

// Unpacks a gzip-compressed ustar archive into `target`, an empty folder.
// Only regular files and folders are taken; links, devices, absolute names,
// ".." and repeated names refuse the whole archive, so nothing can land
// outside `target`. Files keep only their executable bit (0755 or 0644).
Result<Unit> extract_release_archive(std::filesystem::path const& archive,
                                     std::filesystem::path const& target, ArchiveLimits const& limits = {});

} // namespace pm::desktop
