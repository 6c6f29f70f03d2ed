/*
 * Tests the bounded JSON reader. Depth counting ignores brackets inside strings, even after an
 * escaped quote. Parsing returns a discarded value for input nested to kMaxJsonDepth or deeper,
 * for very deep input, and for truncated input.
 */
#include "json_bounded.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps n empty arrays in one object, so the depth is n + 1; nested(2) is {"x":[[]]}.
std::string nested(std::size_t levels) {
    return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(JsonBounded, DepthIgnoresBracketsInsideStrings) {
    struct Case {
        char const* text;
        std::size_t depth;
    } const cases[] = {
        {"1", 0},      {"{}", 1}, {"{\"a\":[1,{\"b\":2}]}", 3}, {"\"[[[[\"", 0}, {"{\"a\":\"\\\"[[[\"}", 1},
        {"[[]][]", 2},
    };
    for (auto const& c : cases)
        EXPECT_EQ(pm::json_nesting_depth(c.text), c.depth) << c.text;
}

TEST(JsonBounded, RefusesDeepNestingWithoutRecursing) {
    EXPECT_FALSE(pm::parse_json_bounded(nested(100)).is_discarded());
    // nested(kMaxJsonDepth) is kMaxJsonDepth + 1 deep, one level past what the parser accepts.
    EXPECT_TRUE(pm::parse_json_bounded(nested(pm::kMaxJsonDepth)).is_discarded());
    EXPECT_TRUE(pm::parse_json_bounded(nested(100000)).is_discarded());
    EXPECT_TRUE(pm::parse_json_bounded("{\"a\":").is_discarded());
}

} // namespace
