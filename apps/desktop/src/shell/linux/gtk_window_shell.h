#pragma once

#include "lib/host_commands.h"
#include "lib/host_config.h"
#include "lib/window_shell.h"
#include "shell/linux/shell_updater.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace pm::desktop {

struct ShellOptions {
    std::optional<std::string> deep_link;
    // Only set when WebKitWebDriver starts the program.
    bool automation = false;
};

// The Linux window shell: one undecorated GTK window holding a WebKitGTK
// view that shows the embedded document from the "pennymoth://app/" scheme
// and carries commands and events.
class GtkWindowShell final : public WindowShell {
  public:
    GtkWindowShell(HostConfig const& config, ShellOptions options);
    ~GtkWindowShell() override;

    // Creates the window and starts loading the document.
    void create_main_window();
    GtkWindow* main_window() const { return m_window; }

    bool has_main_window() const override { return m_window != nullptr; }
    Result<Unit> minimize() override;
    Result<bool> is_maximized() const override;
    Result<Unit> set_maximized(bool maximized) override;
    Result<bool> is_fullscreen() const override;
    Result<Unit> set_fullscreen(bool fullscreen) override;
    Result<Unit> close() override;
    Result<Unit> start_dragging() override;
    Result<Unit> start_resize_dragging(ResizeDirection direction) override;
    void show_save_dialog(std::string const& default_path, std::optional<SaveDialogFilter> const& filter,
                          std::function<void(std::optional<std::string>)> done) override;
    Result<Unit> open_url(std::string const& url) override;
    std::optional<std::string> current_deep_link() const override { return m_options.deep_link; }
    void emit(std::string const& event, nlohmann::json const& payload) override;
    void bring_to_front() override;

    // Main-thread internals, reached from GLib callbacks.
    void deliver_event(std::string const& event, std::string const& payload_json);
    void page_loading();
    void page_loaded();
    void window_destroyed();
    void window_state_changed();
    // The window manager asks to close (its close button, Alt+F4): true to
    // close now; otherwise the document has been asked and answers with
    // desktop_window_close, or the window closes when it cannot answer.
    bool close_requested();
    void close_request_answered(unsigned request, bool listening);
    void handle_message(std::string const& message_json, std::function<void(std::string const&)> reply);
    WebKitWebView* web_view() const { return m_view; }

  private:
    HostConfig m_config;
    ShellOptions m_options;
    HostCommands m_commands;
    std::unique_ptr<ShellUpdater> m_updater;
    WebKitWebContext* m_context = nullptr;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_loaded = false;
    bool m_close_approved = false;
    bool m_close_unanswered = false;
    unsigned m_close_request = 0;
    std::vector<std::pair<std::string, std::string>> m_pending_events;
    int m_last_width = 0;
    int m_last_height = 0;
    unsigned m_last_state = 0;
};

} // namespace pm::desktop
