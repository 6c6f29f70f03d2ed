#pragma once

#include <string>

namespace pm::desktop {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string entry;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorations = false;
    bool resizable = true;
};

struct UpdaterConfig {
    // The manifest's address; its path is /desktop/update.json.
    std::string endpoint;
    // The update-signing key: minisign's two-line public key text, base64-encoded.
    std::string public_key;
};

// Everything the shell is created from; built once at start-up.
struct HostConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    std::string deep_link_scheme;
    UpdaterConfig updater;
};

HostConfig build_host_config();

// Builds the configuration on a thread with an 8 MiB stack and waits for
// it. Ends the process with code 101 when that thread cannot be created or
// the build fails.
HostConfig build_host_config_on_large_stack();

} // namespace pm::desktop
