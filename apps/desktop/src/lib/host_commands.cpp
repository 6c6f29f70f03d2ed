/*
 * Dispatches named commands from the page to handlers that return JSON or an error text through a
 * reply callback. Each invoke builds a fresh table of lambdas that read the raw arguments through
 * an Args decoder, so decoding happens only when the chosen handler runs. Sketch and sign-in
 * commands open a store on a folder that is resolved and created again on every call. Window
 * commands go through the WindowShell after checking that a main window exists. The save dialog is
 * handled outside the table because its answer arrives later by callback, and the paths it returns
 * are the only ones save_file will write.
 */
#include "lib/host_commands.h"

#include "lib/app_paths.h"
#include "lib/file_io.h"
#include "lib/json_decode.h"
#include "lib/local_sketch_store.h"
#include "oauth/pkce_store.h"
#include "share_still/still_publisher.h"

#include <map>

namespace pm::desktop {

namespace {

using Json = nlohmann::ordered_json;

// Pulls typed arguments out of the call's object and builds the two
// rejection texts. A failed `take` leaves the first error in `error`.
class Args {
  public:
    // Both members are references, so an Args must not outlive the command name and arguments it
    // was given.
    Args(std::string const& command, nlohmann::json const& args) : m_command(command), m_args(args) {}

    template <typename T, typename Decoder> T take(char const* key, Decoder decode) {
        // Once one take has failed, later takes return a default value without looking. Handlers
        // can therefore take every argument and check failed() once, and the first error is the
        // one reported.
        if (m_error)
            return T{};
        auto it = m_args.is_object() ? m_args.find(key) : m_args.end();
        // A non-object argument value makes every key count as missing, for example "command
        // read_local_sketch missing required key id".
        if (!m_args.is_object() || it == m_args.end()) {
            m_error = "command " + m_command + " missing required key " + key;
            return T{};
        }
        auto decoded = decode(*it);
        // A present but undecodable value names the key and command, followed by the decoder's own
        // text.
        if (!decoded.ok()) {
            m_error = "invalid args `" + std::string(key) + "` for command `" + m_command +
                      "`: " + decoded.error_text();
            return T{};
        }
        return std::move(decoded.value());
    }

    std::string text(char const* key) { return take<std::string>(key, decode_text); }
    uint32_t u32(char const* key) { return take<uint32_t>(key, decode_u32); }
    bool boolean(char const* key) { return take<bool>(key, decode_bool); }

    bool failed() const { return m_error.has_value(); }
    CommandResult rejection() const { return CommandResult::error(*m_error); }

  private:
    std::string const& m_command;
    nlohmann::json const& m_args;
    std::optional<std::string> m_error;
};

// Commands without a value answer with JSON null rather than an empty reply.
CommandResult null_answer() {
    return Json(nullptr);
}

template <typename T> CommandResult fail(Result<T> const& result) {
    return CommandResult::error(result.error_text());
}

// The folder is resolved and created on each call. The shown folder helpers also narrow it to
// 0700, so a folder removed while the app runs is recreated.
Result<LocalSketchStore> sketch_store() {
    auto folder = ensure_sketches_dir();
    if (!folder.ok())
        return Result<LocalSketchStore>::error(folder.error_text());
    return LocalSketchStore(folder.value());
}

Result<PkceStore> pkce_store() {
    auto folder = ensure_app_data_dir();
    if (!folder.ok())
        return Result<PkceStore>::error(folder.error_text());
    return PkceStore(folder.value());
}

// Maps a successful window action to null and a failed one to its error text.
CommandResult window_result(Result<Unit> const& done) {
    return done.ok() ? null_answer() : fail(done);
}

} // namespace

HostCommands::HostCommands(WindowShell& shell) : m_shell(shell) {}

void HostCommands::allow_save_path(std::filesystem::path const& path) {
    // Paths are stored after lexical normalisation, which resolves "." and ".." in the text but
    // does not follow symbolic links.
    m_save_paths.insert(path.lexically_normal());
}

void HostCommands::invoke(std::string const& name, nlohmann::json const& raw_args,
                          CommandReply const& reply) {
    // Arguments are not decoded here. Each handler decodes only the keys it needs, when it runs.
    Args args(name, raw_args);
    auto main_window_missing = [&] { return CommandResult::error("main window not found"); };

    using Handler = std::function<CommandResult()>;
    // The map is rebuilt on every call. The lambdas capture locals by reference, which is sound
    // only because the chosen handler runs before invoke returns.
    std::map<std::string, Handler> const handlers{
        {"list_local_sketches",
         [&]() -> CommandResult {
             auto store = sketch_store();
             if (!store.ok())
                 return fail(store);
             auto sketches = store.value().list();
             if (!sketches.ok())
                 return fail(sketches);
             // Each sketch is turned into a summary object, so the listing does not return full
             // sketch contents.
             Json list = Json::array();
             for (auto const& sketch : sketches.value())
                 list.push_back(summary_json(sketch));
             return list;
         }},
        {"read_local_sketch",
         [&]() -> CommandResult {
             auto id = args.text("id");
             if (args.failed())
                 return args.rejection();
             auto store = sketch_store();
             if (!store.ok())
                 return fail(store);
             auto sketch = store.value().read(id);
             return sketch.ok() ? CommandResult(full_json(sketch.value())) : fail(sketch);
         }},
        {"write_local_sketch",
         [&]() -> CommandResult {
             // The whole sketch object is decoded by decode_local_sketch. Its error text is placed
             // after the key and command names.
             auto sketch = args.take<LocalSketchFile>(
                 "sketch", [](nlohmann::json const& v) { return decode_local_sketch(v); });
             if (args.failed())
                 return args.rejection();
             auto store = sketch_store();
             if (!store.ok())
                 return fail(store);
             // The answer is the id that the store returns.
             auto id = store.value().write(sketch);
             return id.ok() ? CommandResult(Json(id.value())) : fail(id);
         }},
        {"rename_local_sketch",
         [&]() -> CommandResult {
             auto id = args.text("id");
             auto title = args.text("title");
             auto updated_at = args.text("updatedAt");
             if (args.failed())
                 return args.rejection();
             auto store = sketch_store();
             if (!store.ok())
                 return fail(store);
             auto renamed = store.value().rename(id, title, updated_at);
             return renamed.ok() ? null_answer() : fail(renamed);
         }},
        {"delete_local_sketches",
         [&]() -> CommandResult {
             auto ids = args.take<std::vector<std::string>>("ids", decode_text_list);
             if (args.failed())
                 return args.rejection();
             auto store = sketch_store();
             if (!store.ok())
                 return fail(store);
             // The answer is the count that the store returns.
             auto count = store.value().remove(ids);
             return count.ok() ? CommandResult(Json(count.value())) : fail(count);
         }},
        {"save_file",
         [&]() -> CommandResult {
             auto path = args.text("path");
             auto data = args.take<std::vector<uint8_t>>("data", decode_bytes);
             if (args.failed())
                 return args.rejection();
             // The same normalisation as allow_save_path is applied, so "/home/u/x/../a.png"
             // matches an allowed "/home/u/a.png". Any path that never came from a save dialog
             // answer is refused.
             if (!m_save_paths.contains(std::filesystem::path(path).lexically_normal()))
                 return CommandResult::error("The path was not chosen in a save dialog");
             // The default 0644 mode is used. The parent folder must already exist.
             auto written = write_whole_file(
                 path, std::span<char const>(reinterpret_cast<char const*>(data.data()), data.size()));
             return written.ok() ? null_answer() : fail(written);
         }},
        {"save_oauth_pkce",
         [&]() -> CommandResult {
             auto verifier = args.text("verifier");
             if (args.failed())
                 return args.rejection();
             auto store = pkce_store();
             if (!store.ok())
                 return fail(store);
             auto saved = store.value().save(verifier);
             return saved.ok() ? null_answer() : fail(saved);
         }},
        {"load_oauth_pkce",
         [&]() -> CommandResult {
             auto store = pkce_store();
             if (!store.ok())
                 return fail(store);
             auto verifier = store.value().load();
             // No saved verifier is answered with null rather than an error.
             return verifier ? Json(*verifier) : Json(nullptr);
         }},
        {"clear_oauth_pkce",
         [&]() -> CommandResult {
             auto store = pkce_store();
             if (!store.ok())
                 return fail(store);
             // Null is answered whatever clear does, as long as the store could be opened.
             store.value().clear();
             return null_answer();
         }},
        {"publish_local_share_still",
         [&]() -> CommandResult {
             // Every field is taken before the single failed() check. If several are missing, the
             // error names the first in this order; for example, without width it reads "command
             // publish_local_share_still missing required key width".
             StillRequest request;
             request.local_key = args.text("localKey");
             request.title = args.text("title");
             request.width = args.u32("width");
             request.height = args.u32("height");
             request.snapshot = args.text("snapshot");
             request.thumbnail = args.text("thumbnail");
             request.rotate_token = args.boolean("rotateToken");
             request.user_id = args.text("userId");
             request.updated_at = args.text("updatedAt");
             if (args.failed())
                 return args.rejection();
             // The publisher's result is passed straight through as the command's answer.
             return StillPublisher().publish(request);
         }},
        {"desktop_window_minimize",
         [&]() -> CommandResult {
             if (!m_shell.has_main_window())
                 return main_window_missing();
             return window_result(m_shell.minimize());
         }},
        {"desktop_window_toggle_maximize",
         [&]() -> CommandResult {
             if (!m_shell.has_main_window())
                 return main_window_missing();
             // The current state is read and the opposite is set. If the read fails, nothing is
             // changed.
             auto maximized = m_shell.is_maximized();
             if (!maximized.ok())
                 return fail(maximized);
             return window_result(m_shell.set_maximized(!maximized.value()));
         }},
        {"desktop_window_toggle_fullscreen",
         [&]() -> CommandResult {
             if (!m_shell.has_main_window())
                 return main_window_missing();
             auto fullscreen = m_shell.is_fullscreen();
             if (!fullscreen.ok())
                 return fail(fullscreen);
             return window_result(m_shell.set_fullscreen(!fullscreen.value()));
         }},
        {"desktop_window_close",
         [&]() -> CommandResult {
             if (!m_shell.has_main_window())
                 return main_window_missing();
             return window_result(m_shell.close());
         }},
        {"desktop_window_is_maximized",
         [&]() -> CommandResult {
             if (!m_shell.has_main_window())
                 return main_window_missing();
             auto maximized = m_shell.is_maximized();
             return maximized.ok() ? CommandResult(Json(maximized.value())) : fail(maximized);
         }},
        {"desktop_window_is_fullscreen",
         [&]() -> CommandResult {
             if (!m_shell.has_main_window())
                 return main_window_missing();
             auto fullscreen = m_shell.is_fullscreen();
             return fullscreen.ok() ? CommandResult(Json(fullscreen.value())) : fail(fullscreen);
         }},
        {"desktop_window_start_dragging",
         [&]() -> CommandResult {
             if (!m_shell.has_main_window())
                 return main_window_missing();
             return window_result(m_shell.start_dragging());
         }},
        {"desktop_window_start_resize_dragging",
         [&]() -> CommandResult {
             // The direction arrives as text and is parsed by parse_resize_direction. Text that
             // does not parse produces the "unknown variant" error quoting the given text.
             auto direction = args.take<ResizeDirection>("direction", [](nlohmann::json const& v) {
                 auto text = decode_text(v);
                 if (!text.ok())
                     return Result<ResizeDirection>::error(text.error_text());
                 auto parsed = parse_resize_direction(text.value());
                 if (!parsed)
                     return Result<ResizeDirection>::error("unknown variant `" + text.value() +
                                                           "`, expected a resize direction such as `North`");
                 return Result<ResizeDirection>(*parsed);
             });
             if (args.failed())
                 return args.rejection();
             // Arguments are checked before the window, so a bad direction is rejected even when
             // no main window exists.
             if (!m_shell.has_main_window())
                 return main_window_missing();
             return window_result(m_shell.start_resize_dragging(direction));
         }},
        {"open_url",
         [&]() -> CommandResult {
             auto url = args.text("url");
             if (args.failed())
                 return args.rejection();
             // Only web and mail addresses: other schemes (file:, desktop
             // entries) would let the page start programs.
             if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("mailto:"))
                 return CommandResult::error("Only web addresses can be opened");
             return window_result(m_shell.open_url(url));
         }},
        {"deep_link_get_current",
         [&]() -> CommandResult {
             auto current = m_shell.current_deep_link();
             return current ? Json(*current) : Json(nullptr);
         }},
    };

    // The dialog answers later through its callback, so this command bypasses the synchronous
    // table and returns without calling reply itself.
    if (name == "dialog_save") {
        auto default_path = args.text("defaultPath");
        auto filters = args.take<std::vector<SaveDialogFilter>>("filters", [](nlohmann::json const& v) {
            using R = Result<std::vector<SaveDialogFilter>>;
            if (!v.is_array())
                return R::error("invalid type: " + describe_json_value(v) +
                                ", expected a sequence of filters");
            std::vector<SaveDialogFilter> list;
            for (auto const& item : v) {
                // Both keys are confirmed first, so the indexing below always finds them in the
                // const object.
                if (!item.is_object() || !item.contains("name") || !item.contains("extensions"))
                    return R::error("expected a filter with `name` and `extensions`");
                auto filter_name = decode_text(item["name"]);
                auto extensions = decode_text_list(item["extensions"]);
                if (!filter_name.ok())
                    return R::error("field `name`: " + filter_name.error_text());
                if (!extensions.ok())
                    return R::error("field `extensions`: " + extensions.error_text());
                list.push_back({filter_name.value(), extensions.value()});
            }
            return R(list);
        });
        if (args.failed())
            return reply(args.rejection());
        std::optional<SaveDialogFilter> filter;
        // Only the first filter is passed to the dialog. An empty list shows the dialog with no
        // filter.
        if (!filters.empty())
            filter = filters.front();
        // The callback captures this, so the HostCommands object must still exist when the dialog
        // answers. A cancelled dialog replies null and allows nothing.
        m_shell.show_save_dialog(default_path, filter, [this, reply](std::optional<std::string> chosen) {
            if (!chosen)
                return reply(Json(nullptr));
            // The chosen path is allowed before the reply is sent, so a save_file that follows
            // that reply already finds it allowed.
            allow_save_path(*chosen);
            reply(Json(*chosen));
        });
        return;
    }

    auto handler = handlers.find(name);
    // An unknown name gets an error such as "command foo not found" rather than being ignored.
    if (handler == handlers.end())
        return reply(CommandResult::error("command " + name + " not found"));
    reply(handler->second());
}

} // namespace pm::desktop
