/*
 * Reads and writes the saved document text. parseDocument accepts either a version-1 JSON object
 * with a "layers" array or a bare data URL picture, and writeDocument produces the version-1 form.
 * Parsing treats the text as damaged or hostile input: a failed parse is retried once after
 * replaceOverflowingNumbers rewrites out-of-range numbers as null, and each layer element is read
 * field by field with defaults. Text and shape records are checked by readVectorRecord, and every
 * mend or drop is tallied on ParsedDocument for the load report. layerLimitFor sizes a layer cap
 * from the canvas dimensions.
 */
#include "document/DocumentFormat.h"

#include "shape/ShapeRecord.h"
#include "shape/TextRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

namespace pm {

// Ordered, so text and shape records keep their key order from load to save.
using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An all-blank input trims to empty, which parseDocument treats as neither JSON nor a data URL.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only a real JSON boolean counts; a string "true" or the number 1 gives the fallback.
bool flag(Json const& o, char const* key, bool fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Gives nullopt for a missing key, a non-number, NaN or infinity, and also for the null left by
// the overflow repair.
std::optional<double> finiteNumber(Json const& o, char const* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number())
        return std::nullopt;
    double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// All five fields are required; any missing or non-finite one drops the whole placement, leaving a
// reference layer with no image.
std::optional<ReferencePlacement> readPlacement(Json const& o) {
    auto it = o.find("referenceImage");
    if (it == o.end() || !it->is_object())
        return std::nullopt;
    auto url = it->find("dataUrl");
    if (url == it->end() || !url->is_string())
        return std::nullopt;
    auto x = finiteNumber(*it, "x"), y = finiteNumber(*it, "y");
    auto w = finiteNumber(*it, "width"), h = finiteNumber(*it, "height");
    if (!x || !y || !w || !h)
        return std::nullopt;
    return ReferencePlacement{std::make_shared<std::string const>(url->get<std::string>()), *x, *y, *w, *h};
}

// Re-serialized compactly; invalid UTF-8 is replaced rather than thrown on.
std::optional<std::string> readRecord(Json const& o, char const* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_object())
        return std::nullopt;
    return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// 9007199254740992 is 2^53, past which doubles stop holding every integer. For example, 12.0 is
// written as 12, while 12.5 stays 12.5.
OrderedJson numberValue(double v) {
    // Integral values are written as integers, as a browser's JSON writer would.
    if (std::floor(v) == v && std::abs(v) < 9007199254740992.0)
        return static_cast<std::int64_t>(v);
    return v;
}

// Records are checked as they come in, so a hostile one can neither crash a redraw
// nor make one draw for ever: repaired when its fields can be mended, else the layer
// keeps the pixels that were stored with it.
void readVectorRecord(LayerMeta& m, ParsedDocument& doc) {
    // A text record is rewritten only when it parsed and needed mending.
    bool repaired = false;
    if (m.isText() && m.text) {
        if (auto t = shape::parseTextRecord(*m.text, &repaired); t && repaired) {
            m.text = shape::textRecordToJson(*t);
            ++doc.repairedRecords;
        }
    } else if (m.isShape() && m.shape) {
        auto spec = shape::parseShape(*m.shape, &repaired);
        // A shape that fails to parse, or a path with fewer than two anchors, turns the layer into
        // a raster, so its stored pixels are drawn instead.
        if (!spec || (spec->type == shape::ShapeType::Path && spec->anchors.size() < 2)) {
            m.kind = LayerKind::Raster;
            m.shape.reset();
            ++doc.droppedRecords;
        } else if (repaired) {
            m.shape = shape::shapeToJson(*spec);
            ++doc.repairedRecords;
        }
    }
}

// A number too large for a double (1e999) makes the JSON reader give up on the whole
// text, which would lose every layer for one bad field. Such numbers are rewritten as
// null, which the readers below already mend or drop like any other bad number; the
// elements of "layers" that held one are listed so each lands in the load report.
// One pass, no recursion: only a depth count and whether a string is open.
struct OverflowRepair {
    std::string text;
    std::vector<size_t> layerElements; // ascending, each once
};

std::optional<OverflowRepair> replaceOverflowingNumbers(std::string_view in) {
    OverflowRepair out;
    out.text.reserve(in.size());
    bool changed = false;
    size_t depth = 0, element = 0, layersDepth = 0; // layersDepth 0: not inside "layers"
    // Holds at most the first 8 characters of the key, enough to compare with "layers".
    std::string lastKey;                            // the last string at the root's level, shortened
    for (size_t i = 0; i < in.size();) {
        char c = in[i];
        if (c == '"') {
            size_t start = i++;
            // Skipping two characters after a backslash keeps an escaped quote from ending the
            // string; an unterminated string runs to the end of the input.
            while (i < in.size() && in[i] != '"')
                i += in[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, in.size());
            if (depth == 1)
                lastKey = std::string(in.substr(start + 1, std::min<size_t>(i - start - 2, 8)));
            out.text.append(in.substr(start, i - start));
            continue;
        }
        // The token is taken greedily over digits, signs, dots and exponent letters, and strtod
        // turns an overflow into infinity. For example, "opacity": 1e999 becomes "opacity": null,
        // and so does -1e999.
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = i;
            while (i < in.size() && (std::strchr("0123456789+-.eE", in[i]) != nullptr) && in[i] != '\0')
                ++i;
            std::string token(in.substr(start, i - start));
            if (!std::isfinite(std::strtod(token.c_str(), nullptr))) {
                out.text += "null";
                changed = true;
                // Only numbers nested inside an element of the layers array are listed, and each
                // element at most once, which keeps the list ascending.
                if (layersDepth != 0 && depth > layersDepth &&
                    (out.layerElements.empty() || out.layerElements.back() != element))
                    out.layerElements.push_back(element);
            } else {
                out.text += token;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            // The layers array is recognised only as an array directly under the root that follows
            // the key "layers".
            if (c == '[' && depth == 2 && layersDepth == 0 && lastKey == "layers") {
                layersDepth = depth;
                element = 0;
            }
        } else if (c == '}' || c == ']') {
            if (depth == layersDepth)
                layersDepth = 0;
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == ',' && depth == layersDepth) {
            ++element;
        }
        out.text += c;
        ++i;
    }
    // When nothing was rewritten, the text failed for another reason, so no retry is offered.
    if (!changed)
        return std::nullopt;
    return out;
}

} // namespace

// For a 4096x4096 canvas, one layer is 64 MiB, and 2.5 GiB / 64 MiB gives 40 layers. A 100x100
// canvas would allow millions, so it is clamped to 1000. Non-positive sizes hit the 1-byte floor
// and also give 1000.
size_t layerLimitFor(int width, int height) {
    // wasm memory tops out at 4 GiB; leave room for history, snapshots and scratch rasters.
    constexpr double budget = 2.5 * 1024 * 1024 * 1024;
    double perLayer = std::max(1.0, static_cast<double>(width) * height * 4);
    return std::clamp<size_t>(static_cast<size_t>(budget / perLayer), 1, 1000);
}

ParsedDocument parseDocument(std::string_view text, size_t maxLayers) {
    ParsedDocument doc;
    std::string_view trimmed = trim(text);
    if (!trimmed.empty() && trimmed.front() == '{') {
        // This parse does not throw; failure shows up as a discarded value.
        Json root = Json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
        std::vector<size_t> overflowed;
        if (root.is_discarded()) {
            if (auto mended = replaceOverflowingNumbers(trimmed)) {
                root = Json::parse(mended->text, nullptr, false);
                overflowed = std::move(mended->layerElements);
            }
        }
        // Anything other than an object whose "__v" is exactly the number 1, with an array
        // "layers", returns a document without layers.
        auto version = root.is_object() ? root.find("__v") : root.end();
        auto layers = root.is_object() ? root.find("layers") : root.end();
        bool v1 = root.is_object() && version != root.end() && version->is_number() &&
                  version->get<double>() == 1.0 && layers != root.end() && layers->is_array();
        if (v1) {
            std::set<std::string> seen;
            size_t index = 0;
            for (auto const& element : *layers) {
                // A layer whose oversized number fell back to a default is counted as mended,
                // unless reading its record counted it already.
                bool hadOverflow = std::binary_search(overflowed.begin(), overflowed.end(), index++);
                // A snapshot of the counters, so an overflowed layer is counted as repaired only
                // when nothing else in this element was reported.
                int reported =
                    doc.repairedRecords + doc.droppedRecords + doc.skippedElements + doc.droppedLayers;
                auto countOverflow = [&] {
                    if (hadOverflow &&
                        doc.repairedRecords + doc.droppedRecords + doc.skippedElements + doc.droppedLayers ==
                            reported)
                        ++doc.repairedRecords;
                };
                if (!element.is_object()) {
                    ++doc.skippedElements;
                    continue;
                }
                // Elements past the cap are counted as dropped and not read.
                if (doc.layers.size() >= maxLayers) {
                    ++doc.droppedLayers;
                    continue;
                }
                ParsedLayer layer;
                auto& m = layer.meta;
                auto id = element.find("id");
                if (id != element.end() && id->is_string() && !id->get_ref<std::string const&>().empty()) {
                    m.id = id->get<std::string>();
                    // A repeated id is cleared and counted under duplicateIds, so only the first
                    // layer keeps it.
                    if (!seen.insert(m.id).second) {
                        ++doc.duplicateIds;
                        m.id.clear();
                    }
                } else {
                    ++doc.missingIds;
                }
                auto name = element.find("name");
                m.name = name != element.end() && name->is_string() ? name->get<std::string>() : "Layer";
                m.visible = flag(element, "visible", true);
                auto opacity = finiteNumber(element, "opacity");
                // Rounded half up and clamped to 1..100: 57.5 becomes 58, 0.2 becomes 1, and an
                // absent or bad value becomes 100.
                m.opacity =
                    opacity ? static_cast<int>(std::clamp(std::floor(*opacity + 0.5), 1.0, 100.0)) : 100;
                // A text or shape flag without its record has nothing to redraw from: keep the pixels
                // instead.
                auto textRecord = flag(element, "isText", false) ? readRecord(element, "text") : std::nullopt;
                auto shapeRecord = !textRecord && flag(element, "isShape", false)
                                       ? readRecord(element, "shape")
                                       : std::nullopt;
                // A text or shape flag without a readable record counts as a dropped record,
                // unless the layer is a reference layer.
                if (!textRecord && !shapeRecord && !flag(element, "isReference", false) &&
                    (flag(element, "isText", false) || flag(element, "isShape", false)))
                    ++doc.droppedRecords;
                // The kind is chosen in a fixed order: reference, then text, then shape, then
                // background, else the default.
                if (flag(element, "isReference", false)) {
                    m.kind = LayerKind::Reference;
                    m.referenceImage = readPlacement(element);
                } else if (textRecord) {
                    m.kind = LayerKind::Text;
                    m.text = std::move(textRecord);
                } else if (shapeRecord) {
                    m.kind = LayerKind::Shape;
                    m.shape = std::move(shapeRecord);
                } else if (flag(element, "isBackground", false)) {
                    m.kind = LayerKind::Background;
                }
                readVectorRecord(m, doc);
                countOverflow();
                auto data = element.find("data");
                // Pixel data is kept only for raster-like layers; a shape that readVectorRecord
                // demoted to raster keeps its data here.
                if (data != element.end() && data->is_string() && !m.isVector() && !m.isReference())
                    layer.data = data->get<std::string>();
                doc.layers.push_back(std::move(layer));
            }
            // A version-1 document whose elements were all skipped or dropped is returned without
            // the Layers kind.
            if (!doc.layers.empty()) {
                doc.kind = ParsedDocument::Kind::Layers;
                return doc;
            }
        }
        return doc;
    }
    // Text that is not JSON but starts with "data:" is taken whole as one picture; anything else
    // gives an empty document.
    if (trimmed.starts_with("data:")) {
        doc.kind = ParsedDocument::Kind::Picture;
        doc.pictureDataUrl = std::string(trimmed);
    }
    return doc;
}

// The data URLs are paired with the layers by index; a layer without one is written with an empty
// string. Records are parsed back into JSON so they nest as objects rather than strings.
std::string writeDocument(std::vector<LayerMeta> const& layers, std::vector<std::string> const& dataUrls) {
    OrderedJson list = OrderedJson::array();
    for (size_t i = 0; i < layers.size(); ++i) {
        auto const& m = layers[i];
        OrderedJson e;
        e["id"] = m.id;
        e["name"] = m.name;
        e["visible"] = m.visible;
        e["opacity"] = m.opacity;
        e["isBackground"] = m.isBackground();
        e["isReference"] = m.isReference();
        if (m.isReference() && m.referenceImage) {
            auto const& p = *m.referenceImage;
            e["referenceImage"] = OrderedJson{{"dataUrl", p.dataUrl ? *p.dataUrl : std::string()},
                                              {"x", numberValue(p.x)},
                                              {"y", numberValue(p.y)},
                                              {"width", numberValue(p.width)},
                                              {"height", numberValue(p.height)}};
        }
        e["isText"] = m.isText();
        if (m.isText() && m.text)
            e["text"] = OrderedJson::parse(*m.text, nullptr, false);
        e["isShape"] = m.isShape();
        if (m.isShape() && m.shape)
            e["shape"] = OrderedJson::parse(*m.shape, nullptr, false);
        e["data"] = i < dataUrls.size() ? dataUrls[i] : std::string();
        list.push_back(std::move(e));
    }
    OrderedJson root;
    root["__v"] = 1;
    root["layers"] = std::move(list);
    // Compact output; invalid UTF-8 in names or URLs is replaced rather than making the dump
    // throw.
    return root.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace pm
