#pragma once

#include "lib/result.h"

#include <filesystem>
#include <span>
#include <string>

namespace pm::desktop {

// Error texts are the operating system's own (strerror), so the document
// can show them unchanged.
Result<std::string> read_whole_file(std::filesystem::path const& path);

// Like read_whole_file, but only for a regular file at `path` itself: a
// symbolic link, a named pipe (which would block the reader), a device or a
// folder fails with "Not a regular file".
Result<std::string> read_regular_file(std::filesystem::path const& path);

// Creates or truncates `path` and writes `bytes`; the parent must exist.
Result<Unit> write_whole_file(std::filesystem::path const& path, std::span<char const> bytes,
                              unsigned mode = 0644);

// Writes a sibling temporary file, flushes it to disk and renames it over
// `path`, so a reader sees either the old content or the new, never a torn
// file. The temporary's name ends in ".tmp". The new file gets `mode`,
// whatever the old one had.
Result<Unit> replace_file_atomically(std::filesystem::path const& path, std::span<char const> bytes,
                                     unsigned mode = 0644);

// Removes a file: true when removed, false when it was already gone.
Result<bool> remove_file(std::filesystem::path const& path);

} // namespace pm::desktop
