#include "names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pm::clean_user_name;
using pm::NameCheck;

TEST(Names, CleansInvisibleAndSpacingCharacters) {
    struct Case {
        std::string raw;
        NameCheck check;
        std::string value;
    } const cases[] = {
        {"  Ada   Lovelace ", NameCheck::Ok, "Ada Lovelace"},
        {"Ada\t\n\u00a0\u3000Byron", NameCheck::Ok, "Ada Byron"},
        // zero-width space and joiner, right-to-left override, BOM, a control character
        {"Ad\u200ba\u200d\u202e\ufeff\x07", NameCheck::Ok, "Ada"},
        {"\u200b\u200b", NameCheck::Empty, ""},
        {std::string(300, ' '), NameCheck::Empty, ""},
        // far past any name: refused on its size before any work
        {std::string(30000, ' '), NameCheck::TooLong, ""},
        {"\xc3\x28", NameCheck::Invalid, ""},        // broken two-byte sequence
        {"\xed\xa0\x80", NameCheck::Invalid, ""},    // a surrogate
        {"\xc0\xaf", NameCheck::Invalid, ""},        // overlong "/"
        {"\u00c4rger", NameCheck::Ok, "\u00c4rger"}, // letters beyond ASCII are kept
    };
    for (auto const& c : cases) {
        auto got = clean_user_name(c.raw);
        EXPECT_EQ(got.check, c.check) << c.raw;
        EXPECT_EQ(got.value, c.value) << c.raw;
    }
}

TEST(Names, LimitCountsCharactersNotBytes) {
    std::string forty_umlauts;
    for (int i = 0; i < 40; ++i)
        forty_umlauts += "\u00e4"; // two bytes each
    EXPECT_EQ(clean_user_name(forty_umlauts).check, NameCheck::Ok);
    EXPECT_EQ(clean_user_name(forty_umlauts + "a").check, NameCheck::TooLong);
    // Spaces and invisible characters do not count once cleaned away.
    EXPECT_EQ(clean_user_name("   " + forty_umlauts + "\u200b\u200b   ").check, NameCheck::Ok);

    auto cut = clean_user_name(std::string(10001, 'x'), pm::kMaxNameChars, true);
    EXPECT_EQ(cut.check, NameCheck::Ok);
    EXPECT_EQ(cut.value, std::string(40, 'x'));
    EXPECT_EQ(pm::utf8_length(forty_umlauts), 40u);
}

TEST(Names, HeaderValuesWithControlCharactersAreRefused) {
    EXPECT_TRUE(pm::header_value_safe("http://127.0.0.1:5000/cb?code=1"));
    EXPECT_TRUE(pm::header_value_safe("a\tb"));
    for (char const* bad : {"x\r\nSet-Cookie: a=b", "x\ny", "x\rY", "nul\0x"})
        EXPECT_FALSE(pm::header_value_safe(std::string_view(bad, std::char_traits<char>::length(bad) + 2)))
            << bad;
}

} // namespace
