#include "lib/app_paths.h"
#include "lib/asset_catalog.h"
#include "lib/host_config.h"
#include "lib/log.h"
#include "lib/render_path.h"
#include "oauth/callback_listener.h"
#include "shell/linux/gtk_window_shell.h"
#include "shell/linux/scheme_registration.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <string_view>

using namespace pm::desktop;

static ShellOptions read_launch_arguments(HostConfig const& config, int argc, char** argv) {
    ShellOptions options;
    std::string prefix = config.deep_link_scheme + ":";
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // WebKitWebDriver starts its browser with this flag; a normal start
        // never allows automation.
        if (argument == "--automation")
            options.automation = true;
        else if (!options.deep_link && argument.starts_with(prefix))
            options.deep_link = std::string(argument);
    }
    return options;
}

static void set_window_icon(GtkWindow* window) {
    auto png = embedded_window_icon();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_icon(window, icon);
    }
    g_object_unref(loader);
}

int main(int argc, char** argv) {
    HostConfig config = build_host_config_on_large_stack();
    // Before GTK and WebKit read their environment.
    if (choose_rendering_path())
        log_line("No GPU render node; drawing through WebKit's shared-memory path");

    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("[pennymoth] fatal: the window shell could not start (no display?)\n", stderr);
        return 101;
    }
    // Lives as long as the process: the listener thread holds on to it.
    auto* shell = new GtkWindowShell(config, read_launch_arguments(config, argc, argv));
    shell->create_main_window();

    // Set-up, before the main loop runs and so before any command arrives.
    prepare_app_data_folders();
    start_callback_listener_thread([shell](std::string const& address) {
        shell->bring_to_front();
        shell->emit("oauth-callback", address);
    });
    if (GtkWindow* window = shell->main_window())
        set_window_icon(window);
    register_deep_link_scheme(config.deep_link_scheme);

    gtk_main();
    return 0;
}
