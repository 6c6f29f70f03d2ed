#pragma once

#include "lib/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pm::desktop {

// Strict decoders for the argument types of host commands. The error text
// says what was found and what was expected; callers wrap it with the key.
Result<std::string> decode_text(nlohmann::json const& value);
Result<uint32_t> decode_u32(nlohmann::json const& value);
Result<uint64_t> decode_u64(nlohmann::json const& value);
Result<bool> decode_bool(nlohmann::json const& value);
Result<std::vector<uint8_t>> decode_bytes(nlohmann::json const& value);
Result<std::vector<std::string>> decode_text_list(nlohmann::json const& value);

// "null", "integer `-1`", "a string", ... as used in the messages above.
std::string describe_json_value(nlohmann::json const& value);

// A parser exception's message without the library's "[json.exception...]" tag.
std::string json_error_text(nlohmann::json::exception const& e);

} // namespace pm::desktop
