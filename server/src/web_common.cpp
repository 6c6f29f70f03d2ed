/*
 * Small helpers the web endpoints share: an error reply shaped as {"error": text}, a field reader
 * that gives an empty string for any missing or non-string value, shape checks for UUID text and
 * image data URLs, ASCII lowercasing, and a reader that takes one JSON column from a query and
 * parses it again under a depth bound.
 */
#include "web_common.h"

#include "json_bounded.h"

#include <cctype>

namespace pm::web {

using nlohmann::json;

Response fail(int status, std::string const& text) {
    return json_response(status, {{"error", text}});
}

std::string str(json const& j, char const* key) {
    if (j.is_object() && j.contains(key) && j[key].is_string())
        return j[key].get<std::string>();
    return {};
}

// A UUID here is exactly 36 characters, with dashes at 8, 13, 18 and 23 and hex digits of either
// case everywhere else, so "123e4567-e89b-12d3-a456-426614174000" passes.
bool is_uuid(std::string const& s) {
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only the prefix is tested, with rfind at position 0, and only these four image types count; the
// base64 after the comma is not examined.
bool image_data_url(std::string const& s) {
    return s.rfind("data:image/png;base64,", 0) == 0 || s.rfind("data:image/jpeg;base64,", 0) == 0 ||
           s.rfind("data:image/webp;base64,", 0) == 0 || s.rfind("data:image/gif;base64,", 0) == 0;
}

// Only row 0 is read. No row, or a null column, gives JSON null. Text nested deeper than
// kMaxJsonDepth + 8 throws instead of returning null.
json one_json(PgConn& c, std::string const& sql, Params const& params, char const* column) {
    auto r = c.exec(sql, params);
    if (r.rows() == 0 || r.is_null(0, column))
        return nullptr;
    // Stored values came from clients: read them back with a bound too.
    auto j = parse_json_bounded(r.get(0, column), kMaxJsonDepth + 8);
    if (j.is_discarded())
        throw std::runtime_error("stored JSON nests too deep");
    return j;
}

} // namespace pm::web
