/*
 * Checks where the desktop app keeps its per-user data and how the Linux desktop entry for the
 * link scheme is written. Each folder test points the data home at a scratch folder through
 * ScopedDataHome, so app_data_dir, prepare_app_data_folders and ensure_sketches_dir all resolve
 * under it. The desktop-entry test only inspects the returned text.
 */
#include "lib/app_paths.h"
#include "lib/desktop_entry.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace pm::desktop;
using pm::desktop::testing::ScopedDataHome;
using pm::desktop::testing::TempDir;
namespace fs = std::filesystem;

TEST(AppDataFolders, FirstStartCreatesSketchesAndDropsOnlyAnEmptyPreferencesFolder) {
    TempDir data;
    ScopedDataHome home(data.path());
    fs::path app = data.path() / "com.pennymoth.desktop";
    // The app folder is the data home joined with the fixed application name.
    EXPECT_EQ(app_data_dir().value(), app);

    prepare_app_data_folders();
    EXPECT_TRUE(fs::is_directory(app / "sketches"));

    // The next two steps show that the start-up pass removes a preferences folder only when it is
    // empty, and leaves one that has content.
    fs::create_directory(app / "preferences");
    prepare_app_data_folders();
    EXPECT_FALSE(fs::exists(app / "preferences"));

    fs::create_directory(app / "preferences");
    pm::desktop::testing::spit(app / "preferences" / "keep.json", "{}");
    prepare_app_data_folders();
    EXPECT_TRUE(fs::exists(app / "preferences" / "keep.json"));
}

TEST(AppDataFolders, AFailureIsLoggedAndStartUpGoesOn) {
    TempDir data;
    ScopedDataHome home(data.path());
    // A plain file where the app folder should be makes every folder creation under it fail.
    pm::desktop::testing::spit(data.path() / "com.pennymoth.desktop", "a file, not a folder");
    ::testing::internal::CaptureStderr();
    // The failure is only logged, so the call returns and start-up can go on.
    prepare_app_data_folders();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[pennymoth] Could not create app data folders: ", 0), 0u) << log;
    EXPECT_FALSE(ensure_sketches_dir().ok());
}

// A relative value is not used, and the result is still an absolute path ending in the app folder.
TEST(AppDataFolders, ARelativeXdgDataHomeIsIgnored) {
    ScopedDataHome home("relative/path");
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(dir.value().is_absolute());
    EXPECT_EQ(dir.value().filename(), "com.pennymoth.desktop");
}

TEST(DeepLinkDesktopEntry, QuotesTheExecutableSoAnyPathStartsTheProgram) {
    // The expected lines show that the path is always double-quoted and % is doubled. Each of ",
    // $, backtick and backslash gets a backslash, and then every backslash is doubled again, so
    // one backslash in the path becomes four. The %u that follows receives the link.
    std::pair<std::string, std::string> const cases[] = {
        {"/opt/pennymoth/pennymoth", R"(Exec="/opt/pennymoth/pennymoth" %u)"},
        {"/home/a b/pennymoth", R"(Exec="/home/a b/pennymoth" %u)"},
        {"/tmp/100%/pm", R"(Exec="/tmp/100%%/pm" %u)"},
        {"/tmp/\"q\"/$x`y`\\z", R"(Exec="/tmp/\\"q\\"/\\$x\\`y\\`\\\\z" %u)"},
    };
    for (auto const& [path, exec_line] : cases) {
        auto entry = deep_link_desktop_entry(path, "pennymoth");
        EXPECT_NE(entry.find("\n" + exec_line + "\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/pennymoth;\n"), std::string::npos);
        EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    }
}
