/*
 * Hosts the app's page in a GTK window around a WebKit view. The page loads from embedded assets
 * under the pennymoth scheme. Its script messages are accepted only while the view shows that
 * document; they are parsed as JSON commands, offered first to the updater and then to the command
 * table, and answered in an ok-or-error envelope. Http and https addresses opened in the main
 * frame or as new windows go to the user's browser instead. Events reach the page through the
 * default main context, are queued while a page loads and are flushed when it finishes. Closing
 * asks the page first and waits at most two seconds for it to take the request.
 */
#include "shell/linux/gtk_window_shell.h"

#include "lib/app_paths.h"
#include "lib/asset_catalog.h"
#include "lib/log.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pm::desktop {

namespace {

constexpr char const* kDocumentScheme = "pennymoth";
constexpr char const* kDocumentEntry = "pennymoth://app/index.html";
// Must match the detail after "::" in the signal connected in create_main_window, or no message
// arrives.
constexpr char const* kMessageHandler = "pennymoth";

// For example, "text/css" becomes "text/css; charset=utf-8", while "image/png" is left as it is.
std::string content_type_header(std::string_view mime) {
    std::string type(mime);
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
        type += "; charset=utf-8";
    return type;
}

void serve_document(WebKitURISchemeRequest* request, gpointer) {
    // Built once, on the first request, from the embedded index and blob.
    static AssetCatalog const catalog(embedded_asset_index(), embedded_asset_blob());
    char const* raw_path = webkit_uri_scheme_request_get_path(request);
    // An empty or missing path serves "/"; percent escapes are undone, and when unescaping gives
    // null, "/" is served instead.
    char* path = g_uri_unescape_string(raw_path && *raw_path ? raw_path : "/", nullptr);
    auto served = catalog.serve(path ? path : "/");
    g_free(path);
    // Anything not in the catalog fails the request with a not-found error rather than an empty
    // page.
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The document is not embedded");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body moves to the heap so GBytes can point at it without a copy. The free function
    // deletes it once the last reference to the bytes is gone, which may be after this function
    // returns.
    auto* bytes = new std::string(std::move(served->bytes));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type_header(served->mime_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

bool is_document_address(char const* uri) {
    return uri && g_str_has_prefix(uri, "pennymoth://app/");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
    auto* shell = static_cast<GtkWindowShell*>(self);
    // The context and reply get extra references so the answer can be sent later, after this
    // handler has returned. The answer lambda drops both references, so it must run exactly once
    // per message.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto answer = [context, reply](std::string const& json) {
        JSCValue* result = jsc_value_new_from_json(context, json.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    };
    // Messages from any page other than the embedded document are answered with an error and never
    // reach a command.
    if (!is_document_address(webkit_web_view_get_uri(shell->web_view()))) {
        answer(R"({"error":"Commands are only taken from the Pennymoth document"})");
        return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    // An empty serialization becomes "null", which then fails the object check in handle_message.
    std::string message = text ? text : "null";
    g_free(text);
    shell->handle_message(message, answer);
    return TRUE;
}

// The window only ever shows our own document: web addresses the page
// navigates to open in the user's browser instead, so no other page ends up
// in the view with the command bridge at hand.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    char const* uri = nullptr;
    // A request for a new window: take the address it would open.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only the page itself; frames and sub-resources load as usual.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Returning FALSE leaves the decision to WebKit's default handling.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    } else {
        return FALSE;
    }
    // Only http and https leave the view; the pennymoth scheme and any other address load as
    // usual.
    bool web_address = uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
    if (!web_address)
        return FALSE;
    std::string address = uri;
    // The load is cancelled and the address is handed to the browser; a failure to open it is
    // dropped.
    webkit_policy_decision_ignore(decision);
    (void)static_cast<GtkWindowShell*>(self)->open_url(address);
    return TRUE;
}

// A new load marks the page as not ready, so events queue until it finishes.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkWindowShell*>(self);
    if (event == WEBKIT_LOAD_STARTED)
        shell->page_loading();
    else if (event == WEBKIT_LOAD_FINISHED)
        shell->page_loaded();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    // Returning TRUE from delete-event keeps the window open, so the approval is inverted here.
    return static_cast<GtkWindowShell*>(self)->close_requested() ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer self) {
    static_cast<GtkWindowShell*>(self)->window_destroyed();
    // Destroying the main window ends the GTK main loop.
    gtk_main_quit();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
    static_cast<GtkWindowShell*>(self)->window_state_changed();
    // FALSE lets other handlers see the event too; window_state_changed filters out repeats.
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    // Size changes arrive here rather than as state events, and both go through the same filter.
    static_cast<GtkWindowShell*>(self)->window_state_changed();
    return FALSE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
    // The automation driver is given the shell's existing view instead of a new one.
    return static_cast<GtkWindowShell*>(self)->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "pennymoth");
    webkit_application_info_set_version(info, 0, 1, 5);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // Before the window is realized there is no GdkWindow, and the state reads as empty.
    return gdk_window ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

// Carries one event from emit to the main loop; the callback that runs it owns and frees it.
struct PendingEvent {
    GtkWindowShell* shell;
    std::string event;
    std::string payload;
};

} // namespace

namespace {

// Automated runs point the updater at a test feed and key; a normal start
// only ever uses the build's settings.
UpdaterConfig updater_config(HostConfig const& config, bool automation) {
    // Empty environment values are ignored, so the build's endpoint or key stays in place.
    UpdaterConfig updater = config.updater;
    if (automation) {
        if (char const* endpoint = g_getenv("PENNYMOTH_AUTOMATION_UPDATE_ENDPOINT"); endpoint && *endpoint)
            updater.endpoint = endpoint;
        if (char const* key = g_getenv("PENNYMOTH_AUTOMATION_UPDATE_KEY"); key && *key)
            updater.public_key = key;
    }
    return updater;
}

// Releases go to <app data>/app: versions side by side and a `current` link.
std::filesystem::path install_root() {
    auto data = app_data_dir();
    // Gives an empty path when the data folder cannot be found.
    return data.ok() ? data.value() / "app" : std::filesystem::path();
}

} // namespace

// The initializer for m_updater reads m_options.automation, so m_options must be declared before
// m_updater.
GtkWindowShell::GtkWindowShell(HostConfig const& config, ShellOptions options)
    : m_config(config), m_options(std::move(options)), m_commands(*this),
      m_updater(std::make_unique<ShellUpdater>(updater_config(config, m_options.automation), config.version,
                                               install_root())) {}

GtkWindowShell::~GtkWindowShell() = default;

void GtkWindowShell::create_main_window() {
    m_context = webkit_web_context_new();
    // The scheme is registered on the context before the view exists, so the first load can use
    // it.
    webkit_web_context_register_uri_scheme(m_context, kDocumentScheme, serve_document, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kDocumentScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kDocumentScheme);
    if (m_options.automation) {
        // Only automated runs let a driver take control of the context.
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::pennymoth", G_CALLBACK(on_script_message),
                     this);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                          "user-content-manager", content, "is-controlled-by-automation",
                                          m_options.automation ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the content manager, so this one is dropped.
    g_object_unref(content);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);

    auto const& settings = m_config.window;
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, settings.title.c_str());
    gtk_window_set_decorated(m_window, settings.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(m_window, settings.resizable ? TRUE : FALSE);
    gtk_window_set_default_size(m_window, settings.width, settings.height);
    GdkGeometry limits{};
    limits.min_width = settings.min_width;
    limits.min_height = settings.min_height;
    // Only the minimum size is hinted; the maximum stays unset.
    gtk_window_set_geometry_hints(m_window, nullptr, &limits, GDK_HINT_MIN_SIZE);

    // The page draws its own rounded corners over a transparent window; that
    // only looks right when a compositor blends the corners away.
    GdkScreen* screen = gtk_window_get_screen(m_window);
    // Without an RGBA visual or a compositor, the window stays opaque and the view keeps its
    // default background.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(GTK_WIDGET(m_window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_view, &clear);
    }

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);

    webkit_web_view_load_uri(m_view, kDocumentEntry);
    gtk_widget_show_all(GTK_WIDGET(m_window));
    gtk_window_present(m_window);
}

void GtkWindowShell::handle_message(std::string const& message_json,
                                    std::function<void(std::string const&)> reply) {
    // Parsed without exceptions: bad JSON becomes a discarded value, which fails the object check
    // below.
    auto message = nlohmann::json::parse(message_json, nullptr, false);
    // The envelope is {"ok": value} on success or {"error": text} on failure; invalid UTF-8 in
    // strings is replaced rather than throwing.
    auto answer = [reply](CommandResult const& result) {
        nlohmann::ordered_json envelope;
        if (result.ok())
            envelope["ok"] = result.value();
        else
            envelope["error"] = result.error_text();
        reply(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
        return answer(CommandResult::error("a command message needs a `cmd` name"));
    // Missing or null args become an empty object; any other JSON type is passed on as it is.
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    if (args.is_null())
        args = nlohmann::json::object();
    // The updater is offered each command first; when it claims the command, the command table is
    // not consulted.
    if (m_updater->handle(message["cmd"].get<std::string>(), args, answer))
        return;
    m_commands.invoke(message["cmd"].get<std::string>(), args, answer);
}

Result<Unit> GtkWindowShell::minimize() {
    gtk_window_iconify(m_window);
    return Unit{};
}

Result<bool> GtkWindowShell::is_maximized() const {
    return gtk_window_is_maximized(m_window) == TRUE;
}

Result<Unit> GtkWindowShell::set_maximized(bool maximized) {
    if (maximized)
        gtk_window_maximize(m_window);
    else
        gtk_window_unmaximize(m_window);
    return Unit{};
}

Result<bool> GtkWindowShell::is_fullscreen() const {
    // Read from the GDK window state, so it is false until the window is realized.
    return (window_state(m_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<Unit> GtkWindowShell::set_fullscreen(bool fullscreen) {
    if (fullscreen)
        gtk_window_fullscreen(m_window);
    else
        gtk_window_unfullscreen(m_window);
    return Unit{};
}

Result<Unit> GtkWindowShell::close() {
    // The document has asked its leave guard already.
    m_close_approved = true;
    // Closing after the answer has gone out, so the page's call resolves.
    g_idle_add(
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkWindowShell*>(self);
            if (shell->main_window())
                gtk_window_close(shell->main_window());
            return G_SOURCE_REMOVE;
        },
        this);
    return Unit{};
}

// Reads the pointer in screen coordinates, which is what the drag calls below take. It fails when
// the display has no pointer device.
static bool pointer_position(GtkWindow* window, int& x, int& y) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

Result<Unit> GtkWindowShell::start_dragging() {
    int x = 0, y = 0;
    if (!pointer_position(m_window, x, y))
        return Result<Unit>::error("no pointer device");
    // The drag starts as if the primary button had been pressed at the current pointer position.
    gtk_window_begin_move_drag(m_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return Unit{};
}

Result<Unit> GtkWindowShell::start_resize_dragging(ResizeDirection direction) {
    // Every listed direction overwrites this initial edge.
    GdkWindowEdge edge = GDK_WINDOW_EDGE_NORTH;
    switch (direction) {
    case ResizeDirection::North:
        edge = GDK_WINDOW_EDGE_NORTH;
        break;
    case ResizeDirection::South:
        edge = GDK_WINDOW_EDGE_SOUTH;
        break;
    case ResizeDirection::East:
        edge = GDK_WINDOW_EDGE_EAST;
        break;
    case ResizeDirection::West:
        edge = GDK_WINDOW_EDGE_WEST;
        break;
    case ResizeDirection::NorthEast:
        edge = GDK_WINDOW_EDGE_NORTH_EAST;
        break;
    case ResizeDirection::NorthWest:
        edge = GDK_WINDOW_EDGE_NORTH_WEST;
        break;
    case ResizeDirection::SouthEast:
        edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        break;
    case ResizeDirection::SouthWest:
        edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        break;
    }
    int x = 0, y = 0;
    if (!pointer_position(m_window, x, y))
        return Result<Unit>::error("no pointer device");
    gtk_window_begin_resize_drag(m_window, edge, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return Unit{};
}

void GtkWindowShell::show_save_dialog(std::string const& default_path,
                                      std::optional<SaveDialogFilter> const& filter,
                                      std::function<void(std::optional<std::string>)> done) {
    // A native dialog cannot be driven under a virtual display, so automated
    // runs name the chosen file up front. Never consulted without --automation.
    if (m_options.automation) {
        if (char const* chosen = g_getenv("PENNYMOTH_AUTOMATION_SAVE_PATH"); chosen && *chosen) {
            done(std::string(chosen));
            return;
        }
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, m_window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // For example, "report.pdf" gives the folder ".", which is not absolute, so only the name is
    // set; "/home/x/report.pdf" sets both when that folder exists.
    char* folder = g_path_get_dirname(default_path.c_str());
    char* name = g_path_get_basename(default_path.c_str());
    if (g_path_is_absolute(folder) && g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
    // An empty default path would give the name ".", so no name is set for it.
    if (!default_path.empty())
        gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
    if (filter) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter->name.c_str());
        // Each extension matches in its given case and in upper case: "png" adds "*.png" and
        // "*.PNG".
        for (auto const& extension : filter->extensions) {
            gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
            char* upper = g_ascii_strup(extension.c_str(), -1);
            gtk_file_filter_add_pattern(file_filter, (std::string("*.") + upper).c_str());
            g_free(upper);
        }
        gtk_file_chooser_add_filter(chooser, file_filter);
    }

    // The callback moves to the heap; the response handler runs it once, then frees it and the
    // dialog.
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         auto* finish = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                         std::optional<std::string> chosen;
                         // Cancel, close or a missing file name all finish with an empty result.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                                 chosen = file;
                                 g_free(file);
                             }
                         }
                         (*finish)(chosen);
                         delete finish;
                         g_object_unref(native);
                     }),
                     callback);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Result<Unit> GtkWindowShell::open_url(std::string const& url) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(m_window, url.c_str(), GDK_CURRENT_TIME, &error)) {
        std::string text = error ? error->message : "could not open the address";
        g_clear_error(&error);
        return Result<Unit>::error(text);
    }
    return Unit{};
}

void GtkWindowShell::emit(std::string const& event, nlohmann::json const& payload) {
    // The payload is serialized now, on the caller's thread, and invalid UTF-8 is replaced rather
    // than throwing.
    auto* pending =
        new PendingEvent{this, event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    // Hands delivery to the default main context: it runs directly when the calling thread owns or
    // can acquire that context, and otherwise it is queued for the thread that owns it.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<PendingEvent> queued(static_cast<PendingEvent*>(data));
            queued->shell->deliver_event(queued->event, queued->payload);
            return G_SOURCE_REMOVE;
        },
        pending);
}

void GtkWindowShell::bring_to_front() {
    // Goes through the same main-context hand-off as emit, and does nothing when main_window()
    // gives null.
    g_main_context_invoke(
        nullptr,
        [](gpointer self) -> gboolean {
            if (GtkWindow* window = static_cast<GtkWindowShell*>(self)->main_window()) {
                gtk_window_deiconify(window);
                gtk_window_present(window);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWindowShell::deliver_event(std::string const& event, std::string const& payload_json) {
    if (!m_view)
        return;
    // While a page loads, events are kept in order and delivered once it finishes.
    if (!m_loaded) {
        m_pending_events.emplace_back(event, payload_json);
        return;
    }
    // A page that defines its receiver late finds the events it missed in
    // window.__pennymothEventQueue, which the document's bridge drains when
    // it starts.
    std::string script =
        "(function(n,p){if(typeof window.__pennymothEmit==='function'){window.__pennymothEmit(n,p);}"
        "else{(window.__pennymothEventQueue=window.__pennymothEventQueue||[]).push([n,p]);}})(" +
        nlohmann::json(event).dump() + "," + payload_json + ");";
    // For example, event "x" with payload {"a":1} runs the wrapper with ("x",{"a":1}): the name
    // goes in as a JSON string and the payload as raw JSON. The script's result is not collected.
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

namespace {

// One per pending reply to a close request. The script callback and the timeout each get their own
// copy and free it, and the number lets stale answers be told apart.
struct CloseAnswer {
    GtkWindowShell* shell;
    unsigned request;
};

// How long a page that has not even taken the close request may keep the
// window open (a busy or hung page, or one whose script never ran).
constexpr guint kCloseAnswerWaitMs = 2000;

} // namespace

bool GtkWindowShell::close_requested() {
    // Returning true lets the close go ahead: it was already approved, there is no view, or no
    // page has finished loading.
    if (m_close_approved || !m_view || !m_loaded)
        return true;
    // Asked again before the page has even taken the first request: the page
    // is stuck, and the user must never be trapped in the window.
    if (m_close_unanswered)
        return true;
    m_close_unanswered = true;
    // Each request gets a fresh number, so an answer or timeout from an earlier request is
    // ignored.
    unsigned request = ++m_close_request;
    // The page answers whether a listener took the request; that listener
    // then asks its leave guard and calls desktop_window_close. Nothing is
    // queued for a page that cannot answer now.
    static constexpr char kScript[] = "(function(){return typeof window.__pennymothEmit==='function'&&"
                                      "window.__pennymothEmit('window-close-requested',null)===true;})()";
    webkit_web_view_evaluate_javascript(
        m_view, kScript, -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<CloseAnswer> answer(static_cast<CloseAnswer*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // Only a boolean true counts as listening; a script error, another type or no value
            // means there is no listener, and the window closes.
            bool listening = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value)
                g_object_unref(value);
            g_clear_error(&error);
            answer->shell->close_request_answered(answer->request, listening);
        },
        new CloseAnswer{this, request});
    // If nothing answers within the wait, the request is settled as unheard and the window closes.
    g_timeout_add(
        kCloseAnswerWaitMs,
        [](gpointer data) -> gboolean {
            std::unique_ptr<CloseAnswer> waited(static_cast<CloseAnswer*>(data));
            waited->shell->close_request_answered(waited->request, false);
            return G_SOURCE_REMOVE;
        },
        new CloseAnswer{this, request});
    return false;
}

// For example, request 3: the script answers true after 300 ms, so unanswered clears and the
// window stays open for the page to close it. The timeout at 2000 ms then finds the request
// settled and does nothing. Had the script never answered, the timeout would call close().
void GtkWindowShell::close_request_answered(unsigned request, bool listening) {
    // Only the first word on the latest request counts.
    if (request != m_close_request || !m_close_unanswered)
        return;
    m_close_unanswered = false;
    if (!listening)
        (void)close();
}

void GtkWindowShell::page_loading() {
    m_loaded = false;
}

void GtkWindowShell::page_loaded() {
    m_loaded = true;
    // The queue is moved out and the member cleared before delivery, since a moved-from vector has
    // no guaranteed contents.
    auto pending = std::move(m_pending_events);
    m_pending_events.clear();
    for (auto const& [event, payload] : pending)
        deliver_event(event, payload);
}

void GtkWindowShell::window_destroyed() {
    // window_state_changed and deliver_event check these and do nothing once they are null.
    m_window = nullptr;
    m_view = nullptr;
}

void GtkWindowShell::window_state_changed() {
    if (!m_window)
        return;
    int width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    // Only the maximized and fullscreen bits count, so other state changes, such as focus, produce
    // no event.
    unsigned state = window_state(m_window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    if (width == m_last_width && height == m_last_height && state == m_last_state)
        return;
    m_last_width = width;
    m_last_height = height;
    m_last_state = state;
    // The event carries only the size, so a state change at the same size still emits it with
    // unchanged numbers.
    emit("window-resized", {{"width", width}, {"height", height}});
}

} // namespace pm::desktop
