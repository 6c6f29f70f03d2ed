/*
 * Registers the running executable as the current user's handler for a URL scheme. It writes a
 * desktop entry into the user's XDG applications folder and then, if xdg-mime is on the PATH,
 * makes that entry the default for the scheme's MIME type. It stops silently at the first step
 * that fails.
 */
#include "shell/linux/scheme_registration.h"

#include "lib/desktop_entry.h"
#include "lib/file_io.h"
#include "lib/identity.h"

#include <cstdlib>
#include <filesystem>
#include <glib.h>
#include <system_error>

namespace pm::desktop {

namespace fs = std::filesystem;

void register_deep_link_scheme(std::string const& scheme) {
    std::error_code ec;
    // /proc/self/exe resolves to the running binary's absolute path, so the entry launches the
    // program from wherever it lives now.
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    fs::path data_home;
    // XDG_DATA_HOME is used only when it is an absolute path; otherwise the code falls back to
    // $HOME/.local/share, and with neither there is nowhere to write.
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data_home = xdg;
    else if (char const* home = std::getenv("HOME"); home && home[0] == '/')
        data_home = fs::path(home) / ".local" / "share";
    else
        return;

    fs::path applications = data_home / "applications";
    fs::create_directories(applications, ec);
    if (ec)
        return;
    std::string entry_name = std::string(kIdentifier) + ".desktop";
    std::string entry = deep_link_desktop_entry(executable.string(), scheme);
    auto existing = read_whole_file(applications / entry_name);
    // The file is rewritten only when it is missing, unreadable or different, so repeated starts
    // leave an unchanged entry alone; moving the executable changes the text and causes a rewrite.
    if (!existing.ok() || existing.value() != entry) {
        if (!write_whole_file(applications / entry_name, entry).ok())
            return;
    }

    char* xdg_mime = g_find_program_in_path("xdg-mime");
    if (!xdg_mime)
        return;
    // For a scheme "foo" this gives "x-scheme-handler/foo".
    std::string mime_type = "x-scheme-handler/" + scheme;
    char* argv[] = {xdg_mime, const_cast<char*>("default"), entry_name.data(), mime_type.data(), nullptr};
    // The child runs without being waited on, its output is discarded and its exit status is never
    // read.
    g_spawn_async(nullptr, argv, nullptr,
                  static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                  nullptr, nullptr, nullptr);
    g_free(xdg_mime);
}

} // namespace pm::desktop
