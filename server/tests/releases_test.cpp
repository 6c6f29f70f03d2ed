/*
 * Runs the desktop release feed handler against a fresh temporary folder, checking that it serves
 * the update manifest and release files and answers 404 for anything that would lead outside the
 * releases directory.
 */
#include "releases.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pm {
namespace {

namespace fs = std::filesystem;

struct ReleasesFolder {
    fs::path root;
    App app;
    ReleasesFolder() {
        // mkdtemp replaces the trailing XXXXXX in place, so each fixture gets a folder of its own,
        // which the destructor removes whole.
        std::string pattern = (fs::temp_directory_path() / "pm-releases-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directory(root / "releases");
        app.config.releases_dir = (root / "releases").string();
    }
    ~ReleasesFolder() { fs::remove_all(root); }
    void put(fs::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }
    Response get(std::string const& path) {
        Request req;
        req.method = "GET";
        req.path = path;
        return handle_releases(app, req);
    }
};

TEST(Releases, ServesTheFoldersManifestAndReleaseFiles) {
    ReleasesFolder f;
    // Before the first release the feed offers nothing newer.
    auto empty = f.get("/desktop/update.json");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(nlohmann::json::parse(empty.body)["version"], "0.1.5");

    f.put(f.root / "releases" / "update.json", R"({"version":"0.1.6","platforms":{}})");
    f.put(f.root / "releases" / "pennymoth-0.1.6-linux-x86_64.tar.gz", std::string("\x1f\x8b\0data", 7));
    auto manifest = f.get("/desktop/update.json");
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(nlohmann::json::parse(manifest.body)["version"], "0.1.6");
    auto release = f.get("/desktop/releases/pennymoth-0.1.6-linux-x86_64.tar.gz");
    EXPECT_EQ(release.status, 200);
    EXPECT_EQ(release.body, std::string("\x1f\x8b\0data", 7));

    // A manifest that is not JSON gives 503 rather than passing broken text on.
    f.put(f.root / "releases" / "update.json", "{not json");
    EXPECT_EQ(f.get("/desktop/update.json").status, 503);
}

TEST(Releases, ServesNothingOutsideTheFolder) {
    ReleasesFolder f;
    f.put(f.root / "secret", "s");
    f.put(f.root / "releases" / ".hidden", "h");
    fs::create_symlink(f.root / "secret", f.root / "releases" / "link.tar.gz");
    ::mkfifo((f.root / "releases" / "pipe.tar.gz").c_str(), 0600);
    // Each is refused: plain and percent-encoded parent steps, a dot file, a symlink leading out,
    // a named pipe, the folder itself and an absent file.
    for (char const* path :
         {"/desktop/releases/../secret", "/desktop/releases/%2e%2e%2fsecret", "/desktop/releases/.hidden",
          "/desktop/releases/link.tar.gz", "/desktop/releases/pipe.tar.gz", "/desktop/releases/",
          "/desktop/releases/missing"})
        EXPECT_EQ(f.get(path).status, 404) << path;

    // With no folder configured every release path is 404, even for a file present on disk.
    f.app.config.releases_dir.clear();
    f.put(f.root / "releases" / "a.tar.gz", "a");
    EXPECT_EQ(f.get("/desktop/releases/a.tar.gz").status, 404);
}

} // namespace
} // namespace pm
