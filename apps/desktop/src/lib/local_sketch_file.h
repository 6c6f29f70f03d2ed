#pragma once

#include "lib/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pm::desktop {

// One sketch kept on the computer. The host never looks inside
// `canvas_data`; it stores and returns the text unchanged.
struct LocalSketchFile {
    std::string id;
    std::string title;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string updated_at;
    uint64_t size_bytes = 0;
    std::optional<std::string> thumbnail;
    std::optional<std::string> canvas_data;

    bool operator==(LocalSketchFile const&) const = default;
};

// Decodes a parsed record: the six required fields must be present with
// their types, `thumbnail` and `canvas_data` may be absent or null, unknown
// fields are ignored.
Result<LocalSketchFile> decode_local_sketch(nlohmann::json const& value);

// Parses and decodes a file's text.
Result<LocalSketchFile> decode_local_sketch_text(std::string_view text);

// Compact JSON, fields in their fixed order, null for absent optional fields.
std::string encode_local_sketch(LocalSketchFile const& sketch);

// The listing's record: the same fields without the `canvas_data` key.
nlohmann::ordered_json summary_json(LocalSketchFile const& sketch);
nlohmann::ordered_json full_json(LocalSketchFile const& sketch);

} // namespace pm::desktop
