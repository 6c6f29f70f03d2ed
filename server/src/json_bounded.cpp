/*
 * Measures how deeply a JSON text nests with one flat scan and keeps over-deep text away from
 * nlohmann's recursive parser, returning the same discarded value a syntax error gives.
 */
#include "json_bounded.h"

namespace pm {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    // Brackets inside strings are skipped by tracking quotes and backslash escapes, so "[[" as a
    // string value adds nothing, while [[1]] measures 2.
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            ++depth;
            if (depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return deepest;
            }
            break;
        case ']':
        case '}':
            // Stray closers never take the count below zero; malformed text is left for the parser
            // to reject.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

nlohmann::json parse_json_bounded(std::string_view text, std::size_t max_depth) {
    if (json_nesting_depth(text, max_depth) > max_depth)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace pm
