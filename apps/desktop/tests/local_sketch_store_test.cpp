/*
 * Tests the on-disk store for local sketches: the id rule, the JSON file format, and the store's
 * read, write, list, rename and remove against a scratch folder. sample builds a complete record.
 * Most tests write through the store and then inspect the raw files, so both the returned results
 * and what lands on disk are checked. Later tests cover a write cut short by a file-size limit,
 * non-regular files in the folder, and file permissions.
 */
#include "lib/app_paths.h"
#include "lib/local_sketch_store.h"
#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace pm::desktop;
using pm::desktop::testing::slurp;
using pm::desktop::testing::spit;
using pm::desktop::testing::TempDir;
namespace fs = std::filesystem;

namespace {

LocalSketchFile sample(std::string id, std::string updated_at = "2024-05-01T10:00:00.000Z") {
    LocalSketchFile sketch;
    sketch.id = std::move(id);
    sketch.title = "Moth study";
    sketch.width = 1920;
    sketch.height = 1080;
    sketch.updated_at = std::move(updated_at);
    // This value is larger than 32 bits, so a round trip shows size_bytes keeps a 64-bit value.
    sketch.size_bytes = 123456789012ull;
    sketch.thumbnail = "data:image/png;base64,AAAA";
    sketch.canvas_data = R"({"__v":1,"layers":[]})";
    return sketch;
}

std::vector<std::string> ids_of(std::vector<LocalSketchFile> const& sketches) {
    std::vector<std::string> ids;
    for (auto const& s : sketches)
        ids.push_back(s.id);
    return ids;
}

} // namespace

TEST(SketchIdRule, AcceptsOnlyPrefixedAlphanumericIdsOfSevenToSeventyNineCharacters) {
    struct Case {
        std::string id;
        bool valid;
    };
    // An id is the lower-case prefix local- followed by 1 to 73 ASCII letters, digits or hyphens,
    // so 6 + 1 = 7 and 6 + 73 = 79 characters are the bounds. Dots, slashes, underscores, spaces
    // and non-ASCII letters all fail, which also keeps an id from naming a path outside the
    // folder.
    Case const cases[] = {
        {"local-", false},
        {"local-a", true},
        {"local-" + std::string(73, 'a'), true},
        {"local-" + std::string(74, 'a'), false},
        {"local-0f8e2c1a-9b7d-4c3e-8a21-5d6f7e8a9b0c", true},
        {"local-a.b", false},
        {"local-a/b", false},
        {"local-a\\b", false},
        {"local-a_b", false},
        {"local-a b", false},
        {"LOCAL-abc", false},
        {"remote-abc", false},
        {"local-../x", false},
        {"local-\xC3\xA9t\xC3\xA9", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_valid_sketch_id(c.id), c.valid) << '"' << c.id << '"';
}

TEST(LocalSketchFileFormat, WritesCompactJsonInFieldOrderWithExplicitNulls) {
    TempDir dir;
    LocalSketchStore store(dir.path());
    auto sketch = sample("local-a");
    sketch.thumbnail.reset();
    sketch.canvas_data.reset();
    ASSERT_EQ(store.write(sketch).value(), "local-a");
    // Absent optionals are written as explicit nulls, fields keep their declared order, and the
    // large size is written as a plain integer.
    EXPECT_EQ(
        slurp(dir.path() / "local-a.json"),
        R"({"id":"local-a","title":"Moth study","width":1920,"height":1080,)"
        R"("updated_at":"2024-05-01T10:00:00.000Z","size_bytes":123456789012,"thumbnail":null,"canvas_data":null})");
    EXPECT_EQ(store.read("local-a").value(), sketch);
}

TEST(LocalSketchFileFormat, DecoderTable) {
    struct Case {
        char const* text;
        bool ok;
        char const* error_part;
    };
    // Unknown keys are ignored and the two optional fields may be left out. width must be a whole
    // number from 0 to the largest u32, and thumbnail must be a string or null.
    Case const cases[] = {
        {R"({"id":"local-a","title":"t","width":1,"height":2,"updated_at":"u","size_bytes":3})", true, ""},
        {R"({"id":"local-a","title":"t","width":1,"height":2,"updated_at":"u","size_bytes":3,"extra":[1]})",
         true, ""},
        {R"({"id":"local-a","width":1,"height":2,"updated_at":"u","size_bytes":3})", false,
         "missing field `title`"},
        {R"({"id":"local-a","title":"t","width":-1,"height":2,"updated_at":"u","size_bytes":3})", false,
         "`width`"},
        {R"({"id":"local-a","title":"t","width":4294967296,"height":2,"updated_at":"u","size_bytes":3})",
         false, "`width`"},
        {R"({"id":"local-a","title":"t","width":1.5,"height":2,"updated_at":"u","size_bytes":3})", false,
         "`width`"},
        {R"({"id":"local-a","title":"t","width":1,"height":2,"updated_at":"u","size_bytes":3,"thumbnail":7})",
         false, "`thumbnail`"},
        {R"([1,2])", false, "expected struct LocalSketchFile"},
        {R"({"id":"local-a","title":"t",)", false, "parse error"},
    };
    for (auto const& c : cases) {
        auto decoded = decode_local_sketch_text(c.text);
        ASSERT_EQ(decoded.ok(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(decoded.error_text().find(c.error_part), std::string::npos) << decoded.error_text();
        }
    }
    auto minimal = decode_local_sketch_text(cases[0].text);
    EXPECT_FALSE(minimal.value().thumbnail.has_value());
    EXPECT_FALSE(minimal.value().canvas_data.has_value());
}

TEST(LocalSketchStore, ReadRefusesInvalidIdsAndReportsMissingFiles) {
    TempDir dir;
    LocalSketchStore store(dir.path());
    // The id is checked before any path is built, so a path-like id never reaches the filesystem;
    // write applies the same rule.
    EXPECT_EQ(store.read("local-../../etc/passwd").error_text(), "Invalid sketch id");
    EXPECT_EQ(store.write(sample("nope")).error_text(), "Invalid sketch id");
    // A valid id with no file returns the system's message.
    EXPECT_EQ(store.read("local-missing").error_text(), "No such file or directory");
}

TEST(LocalSketchStore, ListsNewestFirstKeepingFolderOrderForTiesAndDroppingDocuments) {
    TempDir dir;
    LocalSketchStore store(dir.path());
    store.write(sample("local-tieA", "2024-01-01T00:00:00.000Z"));
    store.write(sample("local-tieB", "2024-01-01T00:00:00.000Z"));
    store.write(sample("local-old", "2023-12-31T23:59:59.999Z"));
    store.write(sample("local-new", "2024-02-01T00:00:00.000Z"));
    // Files that are not ours, or not sketches at all, stay out of the list.
    spit(dir.path() / "local-upper.JSON", slurp(dir.path() / "local-new.json"));
    spit(dir.path() / "local-tmp.json.12-0.tmp", slurp(dir.path() / "local-new.json"));

    // The order directory_iterator yields is not fixed, so the expected order for the tied pair is
    // taken from it here, which shows ties keep folder order.
    std::vector<std::string> folder_order;
    for (auto const& entry : fs::directory_iterator(dir.path())) {
        auto stem = entry.path().stem().string();
        if (stem == "local-tieA" || stem == "local-tieB")
            folder_order.push_back(stem);
    }

    auto listing = store.list();
    ASSERT_TRUE(listing.ok());
    std::vector<std::string> expected{"local-new", folder_order[0], folder_order[1], "local-old"};
    EXPECT_EQ(ids_of(listing.value()), expected);
    // Listings leave out canvas_data, and summary_json drops the key instead of writing null.
    for (auto const& s : listing.value())
        EXPECT_FALSE(s.canvas_data.has_value());
    EXPECT_FALSE(summary_json(listing.value()[0]).contains("canvas_data"));
}

TEST(LocalSketchStore, ListingSkipsAnUnreadableFileWithOneLogLine) {
    TempDir dir;
    LocalSketchStore store(dir.path());
    store.write(sample("local-good"));
    spit(dir.path() / "local-bad.json", "{\"id\":\"local-bad\",\"title\":");

    ::testing::internal::CaptureStderr();
    auto listing = store.list();
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(ids_of(listing.value()), std::vector<std::string>{"local-good"});
    std::string expected_start =
        "[pennymoth] Skipping unreadable local sketch " + (dir.path() / "local-bad.json").string() + ": ";
    EXPECT_EQ(log.rfind(expected_start, 0), 0u) << log;
    // Exactly one line appears, so a bad file produces a single message and is otherwise ignored.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(LocalSketchStore, ListingAMissingFolderIsEmpty) {
    TempDir dir;
    // A missing folder lists as empty rather than as an error.
    LocalSketchStore store(dir.path() / "gone");
    auto listing = store.list();
    ASSERT_TRUE(listing.ok());
    EXPECT_TRUE(listing.value().empty());
}

TEST(LocalSketchStore, RenameChangesOnlyTitleAndTime) {
    TempDir dir;
    LocalSketchStore store(dir.path());
    auto original = sample("local-r");
    store.write(original);
    ASSERT_TRUE(store.rename("local-r", "Night moths", "2025-01-01T00:00:00.000Z").ok());

    auto renamed = store.read("local-r").value();
    auto expected = original;
    expected.title = "Night moths";
    expected.updated_at = "2025-01-01T00:00:00.000Z";
    EXPECT_EQ(renamed, expected);

    // Renaming a missing sketch fails without creating a file.
    EXPECT_EQ(store.rename("local-none", "x", "y").error_text(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir.path() / "local-none.json"));
    EXPECT_EQ(store.rename("bad id", "x", "y").error_text(), "Invalid sketch id");
}

TEST(LocalSketchStore, DeleteCountsRemovedFilesAndStopsAtTheFirstInvalidId) {
    TempDir dir;
    LocalSketchStore store(dir.path());
    store.write(sample("local-a"));
    store.write(sample("local-b"));

    EXPECT_EQ(store.remove({}).value(), 0u);
    // Ids are handled in order, and the first invalid one stops the call. So local-a is already
    // gone, while local-b, listed after the bad id, is untouched.
    EXPECT_EQ(store.remove({"local-a", "local-a b", "local-b"}).error_text(), "Invalid sketch id");
    EXPECT_FALSE(fs::exists(dir.path() / "local-a.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "local-b.json"));

    // local-a no longer exists, so only local-b is counted.
    EXPECT_EQ(store.remove({"local-a", "local-b"}).value(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "local-b.json"));
}

TEST(LocalSketchStore, AFailedWriteLeavesTheOldSketchWholeAndNoTemporaryBehind) {
    TempDir dir;
    LocalSketchStore store(dir.path());
    auto original = sample("local-keep");
    store.write(original);
    std::string before = slurp(store.file_for("local-keep"));

    // A file-size limit makes the write fail part-way, as a full disk would.
    auto big = original;
    big.canvas_data = std::string(1 << 20, 'x');
    // SIGXFSZ is ignored so that passing the limit makes the write return an error instead of
    // ending the process. The 64 KiB soft limit sits below the 1 MiB payload, so the write fails
    // part-way.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    auto written = store.write(big);
    // The limit and handler are restored right after the write, so the checks below, which read
    // and list files, run without them.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written.ok());
    EXPECT_EQ(slurp(store.file_for("local-keep")), before);
    // One entry left means the failed write removed its temporary file, and the unchanged old
    // content shows the target was never overwritten in place.
    int entries = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(ids_of(store.list().value()), std::vector<std::string>{"local-keep"});
}

TEST(LocalSketchStore, ListsAndReadsRegularFilesOnlyWithoutHangingOnPipes) {
    TempDir dir;
    TempDir elsewhere;
    LocalSketchStore store(dir.path());
    store.write(sample("local-good"));
    // A sketch-shaped file outside the folder, reachable through a link.
    LocalSketchStore outside(elsewhere.path());
    outside.write(sample("local-secret"));
    fs::create_symlink(elsewhere.path() / "local-secret.json", dir.path() / "local-link.json");
    // Opening a pipe for reading waits for a writer: the listing used to hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "local-pipe.json").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "local-folder.json");

    ::testing::internal::CaptureStderr();
    auto listing = store.list();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids_of(listing.value()), std::vector<std::string>{"local-good"});
    // Each non-regular entry is skipped with its own log line naming its full path.
    for (char const* name : {"local-link.json", "local-pipe.json", "local-folder.json"})
        EXPECT_NE(log.find((dir.path() / name).string() + ": Not a regular file"), std::string::npos) << log;

    for (char const* id : {"local-link", "local-pipe", "local-folder"})
        EXPECT_EQ(store.read(id).error_text(), "Not a regular file") << id;
    // Renaming through the link is refused, and the outside file keeps its original title, so
    // nothing was written through the link.
    EXPECT_EQ(store.rename("local-link", "x", "y").error_text(), "Not a regular file");
    EXPECT_EQ(slurp(elsewhere.path() / "local-secret.json"), slurp(outside.file_for("local-secret")));
    EXPECT_EQ(outside.read("local-secret").value().title, "Moth study");
}

TEST(LocalSketchStore, SketchesArePrivateToTheUser) {
    TempDir home;
    pm::desktop::testing::ScopedDataHome data_home(home.path());
    // A folder and a file left by a build that made them readable by everyone.
    fs::path folder = home.path() / "com.pennymoth.desktop" / "sketches";
    fs::create_directories(folder);
    fs::permissions(folder.parent_path(), fs::perms(0755), fs::perm_options::replace);
    fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
    spit(folder / "local-old.json", "{}");
    fs::permissions(folder / "local-old.json", fs::perms(0644), fs::perm_options::replace);

    // ensure_sketches_dir tightens both the app folder and the sketches folder to owner-only 0700,
    // even when they already exist with wider modes.
    ASSERT_EQ(ensure_sketches_dir().value(), folder);
    auto mode = [](fs::path const& path) { return fs::status(path).permissions() & fs::perms::mask; };
    EXPECT_EQ(mode(folder), fs::perms(0700));
    EXPECT_EQ(mode(folder.parent_path()), fs::perms(0700));

    LocalSketchStore store(folder);
    // With the umask at zero the process strips no permission bits, so the 0600 seen below comes
    // from the store. Rewriting local-old shows that an existing 0644 file is narrowed too.
    mode_t old_umask = ::umask(0);
    store.write(sample("local-new"));
    store.write(sample("local-old"));
    ::umask(old_umask);
    EXPECT_EQ(mode(folder / "local-new.json"), fs::perms(0600));
    EXPECT_EQ(mode(folder / "local-old.json"), fs::perms(0600));
}
