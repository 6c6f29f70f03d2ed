/*
 * Tests the store that keeps a PKCE verifier in one file under a given folder: load takes only a
 * trimmed verifier of 43 to 128 characters from the unreserved set, save writes it verbatim with
 * owner-only permissions, and clear deletes it.
 */
#include "oauth/pkce_store.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pm::desktop;
using pm::desktop::testing::slurp;
using pm::desktop::testing::spit;
using pm::desktop::testing::TempDir;

TEST(PkceVerifier, LoadsOnlyTrimmedVerifiersOfTheRightLengthAndAlphabet) {
    std::string const v43(43, 'a');
    std::string const v128 = std::string(124, 'Z') + "-._~";
    struct Case {
        std::string stored;
        std::optional<std::string> loaded;
    };
    // Each case writes `stored` straight into the store's file and expects `loaded`; outer
    // whitespace is trimmed, but an inner space, '+', '=', a two-byte UTF-8 character, 42 or 129
    // characters, or nothing at all gives no verifier.
    Case const cases[] = {
        {v43, v43},
        {v43 + "\n", v43},
        {"  \t" + v43 + "\r\n", v43},
        {v128, v128},
        {std::string(42, 'a'), std::nullopt},
        {std::string(129, 'a'), std::nullopt},
        {std::string(42, 'a') + "+", std::nullopt},
        {std::string(42, 'a') + "=", std::nullopt},
        {std::string(21, 'a') + " " + std::string(21, 'a'), std::nullopt},
        {std::string(42, 'a') + "\xC3\xA9", std::nullopt},
        {"", std::nullopt},
    };
    TempDir dir;
    PkceStore store(dir.path());
    for (auto const& c : cases) {
        spit(store.file(), c.stored);
        EXPECT_EQ(store.load(), c.loaded) << '"' << c.stored << '"';
    }
}

TEST(PkceStore, SavesTheVerifierVerbatimReadableOnlyByTheOwner) {
    TempDir dir;
    PkceStore store(dir.path());
    std::string verifier(64, 'k');
    ASSERT_TRUE(store.save(verifier).ok());
    EXPECT_EQ(slurp(dir.path() / "oauth-pkce.json"), verifier);
    struct stat info {};
    ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
    // Only the permission bits are compared; 0600 is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A file left world-readable by something else is tightened on save.
    ::chmod(store.file().c_str(), 0644);
    ASSERT_TRUE(store.save(verifier).ok());
    ::stat(store.file().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(store.load(), verifier);
}

TEST(PkceStore, ClearRemovesTheFileAndToleratesItsAbsence) {
    TempDir dir;
    PkceStore store(dir.path());
    // Clearing before anything was saved must not fail.
    store.clear();
    store.save(std::string(50, 'x'));
    store.clear();
    EXPECT_FALSE(std::filesystem::exists(store.file()));
    EXPECT_EQ(store.load(), std::nullopt);
    // Saving into a folder that does not exist reports failure.
    EXPECT_FALSE(PkceStore(dir.path() / "missing").save("x").ok());
}
