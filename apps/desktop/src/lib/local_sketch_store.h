#pragma once

#include "lib/local_sketch_file.h"
#include "lib/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pm::desktop {

// The file name is built from the id, so this is the only thing standing
// between the document and the file system: "local-" then letters, digits
// and "-", 7 to 79 characters in all.
bool is_valid_sketch_id(std::string_view id);

inline constexpr std::string_view kInvalidSketchId = "Invalid sketch id";

// Sketches kept on the computer, one "<id>.json" file each in `folder`.
// Holds no state of its own: the folder is the whole state.
class LocalSketchStore {
  public:
    explicit LocalSketchStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // Newest `updated_at` first; equal times keep folder order. Files that
    // do not decode are skipped with a diagnostic line.
    Result<std::vector<LocalSketchFile>> list() const;
    Result<LocalSketchFile> read(std::string_view id) const;
    Result<std::string> write(LocalSketchFile const& sketch) const;
    Result<Unit> rename(std::string_view id, std::string const& title, std::string const& updated_at) const;
    // Stops at the first invalid id; files removed before it stay removed.
    Result<uint32_t> remove(std::vector<std::string> const& ids) const;

    std::filesystem::path file_for(std::string_view id) const;

  private:
    std::filesystem::path m_folder;
};

} // namespace pm::desktop
