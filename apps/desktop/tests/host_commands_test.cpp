/*
 * Tests the command table the web front end calls into. A name plus JSON arguments go to
 * HostCommands::invoke, which answers through a completion callback with either a value or a fixed
 * error text. FakeShell stands in for the window and dialogs, recording each request and returning
 * canned answers. The fixture points the data home at a scratch folder, so sketch and PKCE
 * commands read and write real files there.
 */
#include "lib/host_commands.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace pm::desktop;
using pm::desktop::testing::ScopedDataHome;
using pm::desktop::testing::slurp;
using pm::desktop::testing::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Records each window request in a public field and returns success. The exception is
// start_dragging, which always fails so that error passing can be checked.
class FakeShell final : public WindowShell {
  public:
    bool window = true;
    bool maximized = false;
    bool fullscreen = false;
    bool minimized = false;
    bool closed = false;
    std::optional<ResizeDirection> resized;
    std::optional<std::string> dialog_answer;
    std::optional<SaveDialogFilter> dialog_filter;
    std::string dialog_default;
    std::vector<std::string> opened;

    bool has_main_window() const override { return window; }
    Result<Unit> minimize() override {
        minimized = true;
        return Unit{};
    }
    Result<bool> is_maximized() const override { return maximized; }
    Result<Unit> set_maximized(bool value) override {
        maximized = value;
        return Unit{};
    }
    Result<bool> is_fullscreen() const override { return fullscreen; }
    Result<Unit> set_fullscreen(bool value) override {
        // Refuses only a request to enter fullscreen while already fullscreen and not maximized.
        if (value && !maximized && fullscreen)
            return Result<Unit>::error("already");
        fullscreen = value;
        return Unit{};
    }
    Result<Unit> close() override {
        closed = true;
        return Unit{};
    }
    Result<Unit> start_dragging() override { return Result<Unit>::error("no pointer device"); }
    Result<Unit> start_resize_dragging(ResizeDirection direction) override {
        resized = direction;
        return Unit{};
    }
    // Calls done at once with dialog_answer, so dialog commands complete within invoke. An unset
    // dialog_answer acts as a cancelled dialog.
    void show_save_dialog(std::string const& default_path, std::optional<SaveDialogFilter> const& filter,
                          std::function<void(std::optional<std::string>)> done) override {
        dialog_default = default_path;
        dialog_filter = filter;
        done(dialog_answer);
    }
    Result<Unit> open_url(std::string const& url) override {
        opened.push_back(url);
        return Unit{};
    }
    std::optional<std::string> current_deep_link() const override {
        return "pennymoth://auth/callback?code=1";
    }
    void emit(std::string const&, nlohmann::json const&) override {}
    void bring_to_front() override {}
};

// Members are built in declaration order: home needs data's path and commands holds shell, so
// reordering them would use an object before it exists.
class HostCommandsTest : public ::testing::Test {
  protected:
    TempDir data;
    ScopedDataHome home{data.path()};
    FakeShell shell;
    HostCommands commands{shell};

    // Expects invoke to answer before it returns, which the synchronous fake makes possible. A
    // missing answer is reported and turned into an error result so the test can continue.
    CommandResult call(std::string const& name, Json const& args = Json::object()) {
        std::optional<CommandResult> answer;
        commands.invoke(name, args, [&](CommandResult r) { answer = std::move(r); });
        EXPECT_TRUE(answer.has_value()) << name << " did not answer";
        return answer ? *answer : CommandResult::error("no answer");
    }

    fs::path sketches() const { return data.path() / "com.pennymoth.desktop" / "sketches"; }

    // A full sketch record in the stored field order, with thumbnail null and a small canvas
    // payload.
    static Json sketch(std::string const& id, std::string const& updated_at) {
        return {{"id", id},
                {"title", "Study"},
                {"width", 800},
                {"height", 600},
                {"updated_at", updated_at},
                {"size_bytes", 42},
                {"thumbnail", nullptr},
                {"canvas_data", "{\"__v\":1}"}};
    }
};

} // namespace

TEST_F(HostCommandsTest, SketchCommandsRoundTripThroughTheDataFolder) {
    EXPECT_EQ(
        call("write_local_sketch", {{"sketch", sketch("local-one", "2024-01-01T00:00:00.000Z")}}).value(),
        "local-one");
    EXPECT_EQ(
        call("write_local_sketch", {{"sketch", sketch("local-two", "2024-02-01T00:00:00.000Z")}}).value(),
        "local-two");
    EXPECT_TRUE(fs::exists(sketches() / "local-one.json"));

    // local-two has the later updated_at and comes first, and list entries leave out canvas_data.
    auto list = call("list_local_sketches").value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "local-two");
    EXPECT_FALSE(list[0].contains("canvas_data"));

    // rename takes the new time under the key updatedAt, while the stored record keeps updated_at.
    EXPECT_TRUE(
        call("rename_local_sketch", {{"id", "local-one"}, {"title", "Renamed"}, {"updatedAt", "2025"}})
            .value()
            .is_null());
    auto read = call("read_local_sketch", {{"id", "local-one"}}).value();
    EXPECT_EQ(read["title"], "Renamed");
    EXPECT_EQ(read["canvas_data"], "{\"__v\":1}");
    // The dump shows the record keeps its field order on disk and that rename changed only title
    // and updated_at.
    EXPECT_EQ(read.dump(),
              R"({"id":"local-one","title":"Renamed","width":800,"height":600,"updated_at":"2025",)"
              R"("size_bytes":42,"thumbnail":null,"canvas_data":"{\"__v\":1}"})");

    // Only files that existed are counted, so two ids delete one file, and an empty list deletes
    // none.
    EXPECT_EQ(call("delete_local_sketches", {{"ids", {"local-one", "local-gone"}}}).value(), 1);
    EXPECT_EQ(call("delete_local_sketches", {{"ids", Json::array()}}).value(), 0);
    // The space makes the id invalid, so the error comes before any file lookup.
    EXPECT_EQ(call("read_local_sketch", {{"id", "local one"}}).error_text(), "Invalid sketch id");
}

TEST_F(HostCommandsTest, RejectsMissingKeysAndWrongTypesWithTheFixedTexts) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    auto no_title = sketch("local-x", "t");
    no_title.erase("title");
    auto bad_width = sketch("local-x", "t");
    bad_width["width"] = -3;
    // The texts name the command, the argument key and, inside structs, the field. 4294967296 is
    // one more than the largest u32 and 256 is one more than the largest u8. A fraction is refused
    // as the wrong type.
    Case const cases[] = {
        {"read_local_sketch", Json::object(), "command read_local_sketch missing required key id"},
        {"rename_local_sketch",
         {{"id", "local-a"}, {"title", "t"}},
         "command rename_local_sketch missing required key updatedAt"},
        {"read_local_sketch",
         {{"id", 5}},
         "invalid args `id` for command `read_local_sketch`: invalid type: "
         "integer `5`, expected a string"},
        {"write_local_sketch",
         {{"sketch", no_title}},
         "invalid args `sketch` for command `write_local_sketch`: missing field `title`"},
        {"write_local_sketch",
         {{"sketch", bad_width}},
         "invalid args `sketch` for command `write_local_sketch`: field `width`: invalid value: integer "
         "`-3`, "
         "expected u32"},
        {"delete_local_sketches",
         {{"ids", {"local-a", 7}}},
         "invalid args `ids` for command `delete_local_sketches`: invalid type: integer `7`, expected a "
         "string"},
        {"delete_local_sketches",
         {{"ids", "local-a"}},
         "invalid args `ids` for command `delete_local_sketches`: invalid type: a string, expected a "
         "sequence of "
         "strings"},
        {"save_file",
         {{"path", "/tmp/x"}, {"data", {1, 256}}},
         "invalid args `data` for command `save_file`: invalid value: integer `256`, expected u8"},
        {"save_file",
         {{"path", "/tmp/x"}, {"data", {1.5}}},
         "invalid args `data` for command `save_file`: invalid type: floating point `1.5`, expected u8"},
        {"save_oauth_pkce",
         {{"verifier", nullptr}},
         "invalid args `verifier` for command `save_oauth_pkce`: invalid type: null, expected a string"},
        {"publish_local_share_still",
         {{"localKey", "local-a"},
          {"title", "t"},
          {"width", 4294967296ull},
          {"height", 1},
          {"snapshot", "s"},
          {"thumbnail", "t"},
          {"rotateToken", false},
          {"userId", "u"},
          {"updatedAt", "t"}},
         "invalid args `width` for command `publish_local_share_still`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"publish_local_share_still",
         {{"localKey", "local-a"},
          {"title", "t"},
          {"width", 1},
          {"height", 1},
          {"snapshot", "s"},
          {"thumbnail", "t"},
          {"rotateToken", "yes"},
          {"userId", "u"},
          {"updatedAt", "t"}},
         "invalid args `rotateToken` for command `publish_local_share_still`: invalid type: a string, "
         "expected a "
         "boolean"},
        {"desktop_window_start_resize_dragging",
         {{"direction", "Up"}},
         "invalid args `direction` for command `desktop_window_start_resize_dragging`: unknown variant `Up`, "
         "expected a resize direction such as `North`"},
        {"no_such_command", Json::object(), "command no_such_command not found"},
    };
    for (auto const& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result.ok()) << c.command;
        EXPECT_EQ(result.error_text(), c.error);
    }
    // Nothing reached the folder.
    EXPECT_FALSE(fs::exists(sketches() / "local-x.json"));
}

TEST_F(HostCommandsTest, WindowCommandsActOnTheMainWindowOrReportItMissing) {
    // toggle_maximize reads is_maximized and sets the opposite, so two calls restore the first
    // state.
    EXPECT_TRUE(call("desktop_window_toggle_maximize").ok());
    EXPECT_TRUE(shell.maximized);
    EXPECT_EQ(call("desktop_window_is_maximized").value(), true);
    call("desktop_window_toggle_maximize");
    EXPECT_FALSE(shell.maximized);

    call("desktop_window_toggle_fullscreen");
    EXPECT_TRUE(shell.fullscreen);
    // Maximize and fullscreen are toggled independently, so maximizing while fullscreen leaves
    // fullscreen on.
    call("desktop_window_toggle_maximize");
    EXPECT_TRUE(shell.fullscreen);
    EXPECT_TRUE(shell.maximized);
    call("desktop_window_toggle_fullscreen");
    EXPECT_FALSE(shell.fullscreen);

    call("desktop_window_minimize");
    EXPECT_TRUE(shell.minimized);
    EXPECT_TRUE(call("desktop_window_start_resize_dragging", {{"direction", "SouthWest"}}).ok());
    EXPECT_EQ(shell.resized, ResizeDirection::SouthWest);
    // The shell's own error text is passed back unchanged.
    EXPECT_EQ(call("desktop_window_start_dragging").error_text(), "no pointer device");
    EXPECT_TRUE(call("desktop_window_close").value().is_null());
    EXPECT_TRUE(shell.closed);

    // With no main window, each command stops at the window check and never reaches the shell.
    shell.window = false;
    for (auto name : {"desktop_window_minimize", "desktop_window_toggle_maximize",
                      "desktop_window_toggle_fullscreen", "desktop_window_close"})
        EXPECT_EQ(call(name).error_text(), "main window not found") << name;
}

TEST_F(HostCommandsTest, SaveFileWritesOnlyWhereTheUserChoseInTheDialog) {
    auto target = data.path() / "export.png";
    Json bytes = {137, 80, 78, 71};
    // save_file only writes to a path that dialog_save returned, so a path from anywhere else is
    // refused and no file is created.
    EXPECT_EQ(call("save_file", {{"path", target.string()}, {"data", bytes}}).error_text(),
              "The path was not chosen in a save dialog");
    EXPECT_FALSE(fs::exists(target));

    shell.dialog_answer = target.string();
    auto chosen = call("dialog_save", {{"defaultPath", "Study.png"},
                                       {"filters", {{{"name", "PNG image"}, {"extensions", {"png"}}}}}});
    EXPECT_EQ(chosen.value(), target.string());
    EXPECT_EQ(shell.dialog_default, "Study.png");
    ASSERT_TRUE(shell.dialog_filter.has_value());
    EXPECT_EQ(shell.dialog_filter->name, "PNG image");

    // Each JSON number becomes one byte, so 137, 80, 78, 71 are written as the four bytes compared
    // below. An empty array truncates the file to zero bytes.
    EXPECT_TRUE(call("save_file", {{"path", target.string()}, {"data", bytes}}).ok());
    EXPECT_EQ(slurp(target), "\x89PNG");
    EXPECT_TRUE(call("save_file", {{"path", target.string()}, {"data", Json::array()}}).ok());
    EXPECT_EQ(fs::file_size(target), 0u);

    // The dialog may approve a path whose folder is missing, and the write then fails with the
    // system's message.
    shell.dialog_answer = (data.path() / "no-such-folder" / "x.png").string();
    call("dialog_save", {{"defaultPath", "x.png"}, {"filters", Json::array()}});
    EXPECT_EQ(call("save_file", {{"path", *shell.dialog_answer}, {"data", bytes}}).error_text(),
              "No such file or directory");

    // A cancelled dialog answers null.
    shell.dialog_answer.reset();
    EXPECT_TRUE(
        call("dialog_save", {{"defaultPath", "x.png"}, {"filters", Json::array()}}).value().is_null());
}

TEST_F(HostCommandsTest, PkceCommandsKeepTheVerifierInTheDataFolder) {
    EXPECT_TRUE(call("load_oauth_pkce").value().is_null());
    std::string verifier(60, 'v');
    // The verifier is stored exactly as given, trailing newline included, but load_oauth_pkce
    // returns it without that newline.
    EXPECT_TRUE(call("save_oauth_pkce", {{"verifier", verifier + "\n"}}).ok());
    EXPECT_EQ(slurp(data.path() / "com.pennymoth.desktop" / "oauth-pkce.json"), verifier + "\n");
    EXPECT_EQ(call("load_oauth_pkce").value(), verifier);
    EXPECT_TRUE(call("clear_oauth_pkce").value().is_null());
    // Clearing twice succeeds, so clearing an absent verifier is not an error.
    EXPECT_TRUE(call("clear_oauth_pkce").value().is_null());
    EXPECT_TRUE(call("load_oauth_pkce").value().is_null());
}

TEST_F(HostCommandsTest, ShellExtrasAnswerThroughTheShell) {
    EXPECT_EQ(call("deep_link_get_current").value(), "pennymoth://auth/callback?code=1");
    EXPECT_TRUE(call("open_url", {{"url", "https://pennymoth.app/view/abc"}}).ok());
    // Only web addresses reach the shell; the opened list shows the file URL was never passed on.
    EXPECT_EQ(call("open_url", {{"url", "file:///usr/bin/xterm"}}).error_text(),
              "Only web addresses can be opened");
    EXPECT_EQ(shell.opened, std::vector<std::string>{"https://pennymoth.app/view/abc"});
}

TEST_F(HostCommandsTest, FolderFailuresAreReportedBySketchAndPkceCommands) {
    // A file where the data folder should be makes every folder step fail.
    pm::desktop::testing::spit(data.path() / "com.pennymoth.desktop", "not a folder");
    // Each of these commands touches the data folder, so each fails rather than answering empty.
    for (auto name : {"list_local_sketches", "load_oauth_pkce", "clear_oauth_pkce"}) {
        auto result = call(name);
        EXPECT_FALSE(result.ok()) << name;
    }
    EXPECT_FALSE(call("read_local_sketch", {{"id", "local-a"}}).ok());
}
