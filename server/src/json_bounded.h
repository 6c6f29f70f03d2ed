#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace pm {

// Nesting deeper than this is refused before any parser sees the text: a
// legitimate request never comes close, and a deep one would otherwise cost
// stack on every recursive walk of the parsed value.
inline constexpr std::size_t kMaxJsonDepth = 128;

// How deep the arrays and objects of `text` nest, counted in one pass without
// recursion; brackets inside strings do not count. Stops counting at `limit + 1`.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Parses client input: a discarded value (is_discarded()) when the text is not
// JSON or nests deeper than `max_depth`.
nlohmann::json parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

} // namespace pm
