#pragma once

#include "lib/result.h"

#include <filesystem>

namespace pm::desktop {

// The per-user data folder: $XDG_DATA_HOME/com.pennymoth.desktop, else
// ~/.local/share/com.pennymoth.desktop. Not created here.
Result<std::filesystem::path> app_data_dir();

// Resolves the data folder and creates it with any missing parents.
Result<std::filesystem::path> ensure_app_data_dir();

// Resolves and creates the "sketches" folder inside the data folder.
Result<std::filesystem::path> ensure_sketches_dir();

// The start-up preparation: drops an empty leftover "preferences" folder and
// creates "sketches". Logs a failure and carries on.
void prepare_app_data_folders();

} // namespace pm::desktop
