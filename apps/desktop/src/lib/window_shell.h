#pragma once

#include "lib/result.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::desktop {

enum class ResizeDirection { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// "North", "SouthWest", ... as the document names them.
std::optional<ResizeDirection> parse_resize_direction(std::string_view name);

struct SaveDialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// What the host needs from the platform's window shell. One backend per
// platform implements it; the commands only ever talk to this.
class WindowShell {
  public:
    virtual ~WindowShell() = default;

    // Main-thread calls. Every window operation fails with the shell's text.
    virtual bool has_main_window() const = 0;
    virtual Result<Unit> minimize() = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<Unit> set_maximized(bool maximized) = 0;
    virtual Result<bool> is_fullscreen() const = 0;
    virtual Result<Unit> set_fullscreen(bool fullscreen) = 0;
    virtual Result<Unit> close() = 0;
    virtual Result<Unit> start_dragging() = 0;
    virtual Result<Unit> start_resize_dragging(ResizeDirection direction) = 0;

    // Calls `done` with the chosen path, or nothing when cancelled.
    virtual void show_save_dialog(std::string const& default_path,
                                  std::optional<SaveDialogFilter> const& filter,
                                  std::function<void(std::optional<std::string>)> done) = 0;
    virtual Result<Unit> open_url(std::string const& url) = 0;
    // The deep-link address this process was started with, if any.
    virtual std::optional<std::string> current_deep_link() const = 0;

    // Safe from any thread.
    virtual void emit(std::string const& event, nlohmann::json const& payload) = 0;
    // Un-minimises and focuses the main window; safe from any thread.
    virtual void bring_to_front() = 0;
};

} // namespace pm::desktop
