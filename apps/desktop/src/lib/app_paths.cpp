#include "lib/app_paths.h"

#include "lib/identity.h"
#include "lib/log.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace pm::desktop {

namespace fs = std::filesystem;

static Result<fs::path> user_data_home() {
    // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg);
    char const* home = std::getenv("HOME");
    if (!home || home[0] == '\0') {
        if (passwd const* entry = getpwuid(getuid()); entry && entry->pw_dir)
            home = entry->pw_dir;
    }
    if (!home || home[0] == '\0')
        return Result<fs::path>::error("could not find the home folder");
    return fs::path(home) / ".local" / "share";
}

Result<fs::path> app_data_dir() {
    auto base = user_data_home();
    if (!base.ok())
        return base;
    return base.value() / std::string(kIdentifier);
}

// Creates the folder with any missing parents and makes it private (0700):
// it holds the user's sketches and sign-in verifier. Folders made by older
// builds with wider permissions are narrowed too.
static Result<fs::path> ensure_private_dir(Result<fs::path> dir) {
    if (!dir.ok())
        return dir;
    std::error_code ec;
    fs::create_directories(dir.value(), ec);
    if (!ec && (fs::status(dir.value(), ec).permissions() & fs::perms::mask) != fs::perms::owner_all && !ec)
        fs::permissions(dir.value(), fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return Result<fs::path>::error(ec.message());
    return dir;
}

Result<fs::path> ensure_app_data_dir() {
    return ensure_private_dir(app_data_dir());
}

Result<fs::path> ensure_sketches_dir() {
    auto base = ensure_app_data_dir();
    if (!base.ok())
        return base;
    return ensure_private_dir(base.value() / "sketches");
}

void prepare_app_data_folders() {
    if (auto base = app_data_dir(); base.ok()) {
        // fs::remove only removes empty folders; a non-empty one stays.
        std::error_code ignored;
        fs::path leftover = base.value() / "preferences";
        if (fs::is_directory(leftover, ignored))
            fs::remove(leftover, ignored);
    }
    if (auto sketches = ensure_sketches_dir(); !sketches.ok())
        log_line("Could not create app data folders: " + sketches.error_text());
}

} // namespace pm::desktop
