/*
 * Converts between a sketch's stored JSON text and LocalSketchFile, and builds the records the
 * host returns. Decoding runs parse, then field-by-field checks through the json_decode helpers,
 * and reports the first failing field by name. Encoding goes through full_json, which extends
 * summary_json with canvas_data, so the listing and the file share one field order.
 */
#include "lib/local_sketch_file.h"

#include "lib/json_decode.h"

namespace pm::desktop {

namespace {

// Writes out only on success. A missing key gives "missing field `width`". A wrong type wraps the
// decoder's text, for example "field `width`: invalid type: a string, expected u32".
template <typename T, typename Decoder>
bool take_required(nlohmann::json const& object, char const* key, Decoder decode, T& out,
                   std::string& error) {
    auto it = object.find(key);
    if (it == object.end()) {
        error = std::string("missing field `") + key + "`";
        return false;
    }
    auto decoded = decode(*it);
    if (!decoded.ok()) {
        error = std::string("field `") + key + "`: " + decoded.error_text();
        return false;
    }
    out = std::move(decoded.value());
    return true;
}

// An absent key and an explicit null both give an empty optional. Either way the function
// succeeds.
bool take_optional_text(nlohmann::json const& object, char const* key, std::optional<std::string>& out,
                        std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    auto decoded = decode_text(*it);
    if (!decoded.ok()) {
        error = std::string("field `") + key + "`: " + decoded.error_text();
        return false;
    }
    out = std::move(decoded.value());
    return true;
}

} // namespace

Result<LocalSketchFile> decode_local_sketch(nlohmann::json const& value) {
    if (!value.is_object())
        return Result<LocalSketchFile>::error("invalid type: " + describe_json_value(value) +
                                              ", expected struct LocalSketchFile");
    LocalSketchFile sketch;
    std::string error;
    // The && chain stops at the first failing field, so error holds only that field's message and
    // later fields are not examined.
    bool ok = take_required(value, "id", decode_text, sketch.id, error) &&
              take_required(value, "title", decode_text, sketch.title, error) &&
              take_required(value, "width", decode_u32, sketch.width, error) &&
              take_required(value, "height", decode_u32, sketch.height, error) &&
              take_required(value, "updated_at", decode_text, sketch.updated_at, error) &&
              take_required(value, "size_bytes", decode_u64, sketch.size_bytes, error) &&
              take_optional_text(value, "thumbnail", sketch.thumbnail, error) &&
              take_optional_text(value, "canvas_data", sketch.canvas_data, error);
    if (!ok)
        return Result<LocalSketchFile>::error(error);
    return sketch;
}

Result<LocalSketchFile> decode_local_sketch_text(std::string_view text) {
    nlohmann::json parsed;
    try {
        // A parse failure is returned as the library's message without its tag. Field errors come
        // from decode_local_sketch.
        parsed = nlohmann::json::parse(text);
    } catch (nlohmann::json::exception const& e) {
        return Result<LocalSketchFile>::error(json_error_text(e));
    }
    return decode_local_sketch(parsed);
}

static nlohmann::ordered_json optional_text(std::optional<std::string> const& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// ordered_json keeps insertion order, so these assignments fix the key order of both the listing
// record and the stored file.
nlohmann::ordered_json summary_json(LocalSketchFile const& sketch) {
    nlohmann::ordered_json record;
    record["id"] = sketch.id;
    record["title"] = sketch.title;
    record["width"] = sketch.width;
    record["height"] = sketch.height;
    record["updated_at"] = sketch.updated_at;
    record["size_bytes"] = sketch.size_bytes;
    record["thumbnail"] = optional_text(sketch.thumbnail);
    return record;
}

nlohmann::ordered_json full_json(LocalSketchFile const& sketch) {
    auto record = summary_json(sketch);
    record["canvas_data"] = optional_text(sketch.canvas_data);
    return record;
}

std::string encode_local_sketch(LocalSketchFile const& sketch) {
    // dump(-1) gives compact output with no indentation. The replace handler substitutes invalid
    // UTF-8 in strings instead of throwing on it.
    return full_json(sketch).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace pm::desktop
