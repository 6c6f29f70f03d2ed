/*
 * Strict, type-checked conversions from parsed JSON to the plain types that host commands take.
 * Each returns either the value or an error text of the form "invalid type: <found>, expected
 * <wanted>" or "invalid value: ...". describe_json_value renders the found part. decode_unsigned
 * holds the shared range check that the u32, u64 and byte decoders build on, and the list decoders
 * stop at their first bad element.
 */
#include "lib/json_decode.h"

#include <cmath>

namespace pm::desktop {

// Numbers and booleans show their value, so the message points at the exact input. Strings and
// containers are named only by kind, which keeps their contents out of error text.
std::string describe_json_value(nlohmann::json const& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
        // dump() keeps the JSON spelling, so 2.5 shows as floating point `2.5`.
        return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::array:
        return "a sequence";
    case nlohmann::json::value_t::object:
        return "a map";
    default:
        return "an unsupported value";
    }
}

// Removes the leading bracketed tag: a message of the form "[json.exception.<kind>] text" becomes
// "text". When no "] " follows the opening bracket, the message is left whole. The erase length
// end + 2 also drops the "] " separator.
std::string json_error_text(nlohmann::json::exception const& e) {
    std::string text = e.what();
    if (!text.empty() && text.front() == '[') {
        if (auto end = text.find("] "); end != std::string::npos)
            text.erase(0, end + 2);
    }
    return text;
}

static std::string invalid_type(nlohmann::json const& value, char const* expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + expected;
}

static std::string invalid_value(nlohmann::json const& value, char const* expected) {
    return "invalid value: " + describe_json_value(value) + ", expected " + expected;
}

Result<std::string> decode_text(nlohmann::json const& value) {
    if (!value.is_string())
        return Result<std::string>::error(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// Integers only: a float such as 2.5 is a type error, and negative or too
// large integers are range errors.
static Result<uint64_t> decode_unsigned(nlohmann::json const& value, uint64_t max, char const* expected) {
    // The parser stores non-negative integers as unsigned, so parsed input mostly takes this
    // branch. For example, 300 with max 255 gives "invalid value: integer `300`, expected u8".
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n > max)
            return Result<uint64_t>::error(invalid_value(value, expected));
        return n;
    }
    if (value.is_number_integer()) {
        // Signed storage holding a non-negative number is still in range.
        auto n = value.get<int64_t>();
        // n < 0 is tested first, so the cast only ever sees non-negative values. Without that
        // test, -1 would wrap to 2^64-1.
        if (n < 0 || static_cast<uint64_t>(n) > max)
            return Result<uint64_t>::error(invalid_value(value, expected));
        return static_cast<uint64_t>(n);
    }
    // Floats, strings, booleans and containers all end up here. For example, 2.5 gives "invalid
    // type: floating point `2.5`, expected u32".
    return Result<uint64_t>::error(invalid_type(value, expected));
}

// The range was already checked against UINT32_MAX, so the narrowing cast keeps every bit. A
// failure only has its text moved into the u32 result type.
Result<uint32_t> decode_u32(nlohmann::json const& value) {
    auto n = decode_unsigned(value, UINT32_MAX, "u32");
    if (!n.ok())
        return Result<uint32_t>::error(n.error_text());
    return static_cast<uint32_t>(n.value());
}

// With UINT64_MAX as the limit, only negative integers and non-integers can fail.
Result<uint64_t> decode_u64(nlohmann::json const& value) {
    return decode_unsigned(value, UINT64_MAX, "u64");
}

Result<bool> decode_bool(nlohmann::json const& value) {
    if (!value.is_boolean())
        return Result<bool>::error(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Every element must be an integer from 0 to 255. For example, [1, 256] fails on its second
// element with "invalid value: integer `256`, expected u8". The error names no index.
Result<std::vector<uint8_t>> decode_bytes(nlohmann::json const& value) {
    if (!value.is_array())
        return Result<std::vector<uint8_t>>::error(invalid_type(value, "a sequence of u8"));
    std::vector<uint8_t> bytes;
    bytes.reserve(value.size());
    for (auto const& item : value) {
        auto n = decode_unsigned(item, 255, "u8");
        if (!n.ok())
            return Result<std::vector<uint8_t>>::error(n.error_text());
        bytes.push_back(static_cast<uint8_t>(n.value()));
    }
    return bytes;
}

// Same shape as decode_bytes: the first element that is not a string fails the whole list.
Result<std::vector<std::string>> decode_text_list(nlohmann::json const& value) {
    if (!value.is_array())
        return Result<std::vector<std::string>>::error(invalid_type(value, "a sequence of strings"));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (auto const& item : value) {
        auto text = decode_text(item);
        if (!text.ok())
            return Result<std::vector<std::string>>::error(text.error_text());
        texts.push_back(std::move(text.value()));
    }
    return texts;
}

} // namespace pm::desktop
