/*
 * Converts collaboration events between the typed Event variant and wire messages made of an event
 * name plus a compact JSON payload. The Names table maps each EventKind to its wire name in both
 * directions. read rejects unknown names, payloads over their size limit and JSON nested too deep,
 * all before parsing. It then requires a userId string, hands the object to a per-kind reader that
 * clamps numbers and fills defaults, and stamps the userId on the result. write does the reverse
 * for each variant, reading the name back from the same table.
 */
#include "collab/CollabEvents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace pm::collab {

using Json = nlohmann::ordered_json;

namespace {

// Both eventName and eventKindFromName search this table linearly, so a kind missing here is
// written with an empty name and can never be read.
constexpr std::array<std::pair<EventKind, std::string_view>, 23> Names{{
    {EventKind::StrokeBegin, "stroke:begin"},
    {EventKind::StrokePoints, "stroke:points"},
    {EventKind::StrokeEnd, "stroke:end"},
    {EventKind::StrokeCancel, "stroke:cancel"},
    {EventKind::FillApply, "fill:apply"},
    {EventKind::TextUpsert, "text:upsert"},
    {EventKind::TextDelete, "text:delete"},
    {EventKind::ShapeUpsert, "shape:upsert"},
    {EventKind::ShapeDelete, "shape:delete"},
    {EventKind::LayerAdd, "layer:add"},
    {EventKind::LayerDelete, "layer:delete"},
    {EventKind::LayerUpdate, "layer:update"},
    {EventKind::LayerReorder, "layer:reorder"},
    {EventKind::LayerPixels, "layer:pixels"},
    {EventKind::LayerRestore, "layer:restore"},
    {EventKind::StrokeUndo, "stroke:undo"},
    {EventKind::StrokeRedo, "stroke:redo"},
    {EventKind::LayerUndo, "layer:undo"},
    {EventKind::LayerRedo, "layer:redo"},
    {EventKind::LayerDeleteUndo, "layer:delete:undo"},
    {EventKind::LayerDeleteRedo, "layer:delete:redo"},
    {EventKind::CanvasClear, "canvas:clear"},
    {EventKind::CanvasUndoClear, "canvas:undo-clear"},
}};

// Far outside any sketch (sides stop near 11600 px), yet small enough that a segment
// between two such points costs a bounded amount of drawing.
constexpr double CoordinateLimit = 32768;

// The usual visitor helper: inherits every lambda's call operator so one std::visit call can
// dispatch on each alternative.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::string dump(Json const& j) {
    // Compact output with no indent and no ASCII escaping; invalid UTF-8 is replaced rather than
    // making the dump throw.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json pointJson(StrokePoint const& p) {
    // An absent time is written as null, so every point carries the same four keys.
    return {
        {"x", p.x}, {"y", p.y}, {"pressure", p.pressure}, {"time", p.time ? Json(*p.time) : Json(nullptr)}};
}

Json colorJson(Rgb const& c) {
    return Json::array({c.r, c.g, c.b});
}

Json recordOrNull(std::optional<std::string> const& text) {
    if (!text)
        return nullptr;
    // Parsing with exceptions off turns malformed text into nlohmann's discarded value instead of
    // throwing.
    return Json::parse(*text, nullptr, false);
}

// Deepest nesting of arrays and objects, strings skipped; stops counting past `limit`.
bool withinDepth(std::string_view text, int limit) {
    // Scanned before parsing so the parser never meets nesting deeper than the limit. Brackets
    // inside strings, including after escaped quotes, do not count. Example: limit 2 and "[[["
    // fail at the third bracket.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

std::optional<double> number(Json const& o, char const* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number())
        return std::nullopt;
    double v = it->get<double>();
    // A non-finite number is treated as absent, so callers fall back to their defaults.
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

std::optional<bool> boolean(Json const& o, char const* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> text(Json const& o, char const* key, std::size_t maxLength) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return std::nullopt;
    auto const& s = it->get_ref<std::string const&>();
    // An over-long string counts as absent rather than being cut short.
    if (s.size() > maxLength)
        return std::nullopt;
    return s;
}

std::optional<std::string> id(Json const& o, char const* key) {
    auto s = text(o, key, MaxIdLength);
    // Unlike text, an empty id counts as absent.
    if (!s || s->empty())
        return std::nullopt;
    return s;
}

std::optional<Rgb> color(Json const& o, char const* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_array() || it->size() != 3)
        return std::nullopt;
    std::array<int, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto const& v = (*it)[i];
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return std::nullopt;
        // Each channel is rounded, then clamped: [12.6, -4, 300] becomes 13, 0, 255.
        c[i] = static_cast<int>(std::clamp(std::round(v.get<double>()), 0.0, 255.0));
    }
    return Rgb{c[0], c[1], c[2]};
}

int percent(double value) {
    // Rounds half up and clamps to 1..100, so 0 becomes 1, 49.5 becomes 50 and 250 becomes 100.
    return static_cast<int>(std::clamp(std::floor(value + 0.5), 1.0, 100.0));
}

std::optional<StrokePoint> point(Json const& p) {
    if (!p.is_object())
        return std::nullopt;
    // Only x and y are required. Pressure defaults to 1 and is clamped to 0..1, and time is kept
    // only when it is a finite number.
    auto x = number(p, "x"), y = number(p, "y");
    if (!x || !y)
        return std::nullopt;
    StrokePoint out;
    out.x = std::clamp(*x, -CoordinateLimit, CoordinateLimit);
    out.y = std::clamp(*y, -CoordinateLimit, CoordinateLimit);
    out.pressure = std::clamp(number(p, "pressure").value_or(1.0), 0.0, 1.0);
    out.time = number(p, "time");
    return out;
}

std::vector<StrokePoint> points(Json const& o, std::size_t cap) {
    std::vector<StrokePoint> out;
    auto it = o.find("points");
    if (it == o.end() || !it->is_array())
        return out;
    // Entries that are not valid points are skipped. The cap counts accepted points, and
    // everything after it is ignored.
    for (auto const& p : *it) {
        if (out.size() >= cap)
            break;
        if (auto read = point(p))
            out.push_back(*read);
    }
    return out;
}

std::optional<long long> index(Json const& o) {
    auto v = number(o, "index");
    if (!v)
        return std::nullopt;
    // Floored and clamped to 0..1e9: -3.7 gives 0 and 2.9 gives 2.
    return static_cast<long long>(std::clamp(std::floor(*v), 0.0, 1e9));
}

// A text record as a local text layer keeps it: the known fields only, in one order.
std::optional<std::string> textRecord(Json const& o) {
    // Content may be up to 1u << 20 characters; content, x, y, fontSize and color are all
    // required.
    auto content = text(o, "content", 1u << 20);
    auto x = number(o, "x"), y = number(o, "y"), fontSize = number(o, "fontSize");
    auto fill = text(o, "color", 64);
    if (!content || !x || !y || !fontSize || !fill)
        return std::nullopt;
    // Numbers in range stay as they came (an integer stays an integer), so records that
    // went through a peer compare equal to the sender's.
    auto within = [&](char const* key, double value, double lo, double hi) {
        // Example: an x of 40000 becomes 32768.0, while an x of 12 is copied unchanged as the
        // integer 12.
        return value < lo || value > hi ? Json(std::clamp(value, lo, hi)) : o[key];
    };
    Json r{{"content", *content},
           {"x", within("x", *x, -CoordinateLimit, CoordinateLimit)},
           {"y", within("y", *y, -CoordinateLimit, CoordinateLimit)},
           {"fontSize", within("fontSize", *fontSize, 1.0, 2000.0)},
           {"color", *fill}};
    // The font id is read with text rather than id, so an empty string is kept.
    if (auto font = text(o, "userFontId", MaxIdLength))
        r["userFontId"] = *font;
    // Bold and italic are always written, so every record has the same keys in the same order.
    r["bold"] = boolean(o, "bold").value_or(false);
    r["italic"] = boolean(o, "italic").value_or(false);
    return dump(r);
}

std::optional<std::string> shapeRecord(Json const& o) {
    auto it = o.find("shape");
    if (it == o.end() || !it->is_object())
        return std::nullopt;
    // Any object is accepted and re-dumped compactly; none of its fields are checked.
    return dump(*it);
}

std::optional<Event> readStrokeBegin(Json const& o) {
    auto strokeId = id(o, "strokeId"), layerId = id(o, "layerId");
    // An unknown or missing tool name yields no tool, and a tool that is not a stroke tool is
    // rejected next.
    auto tool = toolFromName(text(o, "tool", 16).value_or(""));
    auto firstIt = o.find("point");
    auto first = firstIt != o.end() ? point(*firstIt) : std::nullopt;
    if (!strokeId || !layerId || !tool || !isStrokeTool(*tool) || !first)
        return std::nullopt;
    StrokeBegin e;
    e.strokeId = *strokeId;
    e.layerId = *layerId;
    e.tool = *tool;
    e.color = color(o, "color").value_or(Rgb{17, 17, 17});
    // The default size is 12, clamped to the range 1..toolMaxSize of the tool.
    e.brushSize = std::clamp(number(o, "brushSize").value_or(12.0), 1.0, toolMaxSize(*tool));
    double opacity = number(o, "opacity").value_or(1.0);
    // A sender that speaks in percent is read the way the brush resolver reads it.
    e.opacity = std::clamp(opacity > 1 ? opacity / 100 : opacity, 0.0, 1.0);
    e.hardness = std::clamp(number(o, "hardness").value_or(100.0), 0.0, 100.0);
    auto pointer = text(o, "pointerType", 16).value_or("mouse");
    // Any pointer type other than pen or touch becomes mouse.
    e.pointerType = pointer == "pen" || pointer == "touch" ? pointer : "mouse";
    e.point = *first;
    if (*tool == Tool::Brush)
        e.brushId = id(o, "brushId").value_or("");
    // A seed outside [0, 2^32) is dropped; a fractional seed is truncated, so 12.7 gives 12.
    if (auto seed = number(o, "strokeSeed"); seed && *seed >= 0 && *seed < 4294967296.0)
        e.strokeSeed = static_cast<std::uint32_t>(*seed);
    return e;
}

std::optional<Event> readPayload(EventKind kind, Json const& o, std::size_t pointsLeft) {
    switch (kind) {
    case EventKind::StrokeBegin:
        return readStrokeBegin(o);
    case EventKind::StrokePoints:
    case EventKind::StrokeEnd:
    case EventKind::StrokeCancel:
    case EventKind::StrokeUndo:
    case EventKind::StrokeRedo: {
        auto strokeId = id(o, "strokeId");
        if (!strokeId)
            return std::nullopt;
        StrokeStep e{kind, *strokeId, {}, {}};
        // Only points and end events carry points. Their count is bounded by both the caller's
        // remaining budget and the per-event maximum.
        if (kind == EventKind::StrokePoints || kind == EventKind::StrokeEnd)
            e.points = points(o, std::min(pointsLeft, MaxPointsPerEvent));
        return e;
    }
    case EventKind::FillApply: {
        auto layerId = id(o, "layerId");
        auto x = number(o, "x"), y = number(o, "y");
        auto c = color(o, "color");
        if (!layerId || !x || !y || !c)
            return std::nullopt;
        // A fill id is optional and becomes empty when absent; x and y are not clamped here.
        return FillApply{id(o, "fillId").value_or(""),
                         {},
                         *layerId,
                         *x,
                         *y,
                         *c,
                         boolean(o, "isBackground").value_or(false)};
    }
    case EventKind::TextUpsert: {
        auto layerId = id(o, "layerId");
        auto record = textRecord(o);
        if (!layerId || !record)
            return std::nullopt;
        return TextUpsert{*layerId,
                          {},
                          *record,
                          percent(number(o, "opacity").value_or(100)),
                          text(o, "layerName", MaxNameLength).value_or("Text")};
    }
    case EventKind::ShapeUpsert: {
        auto layerId = id(o, "layerId");
        auto record = shapeRecord(o);
        if (!layerId || !record)
            return std::nullopt;
        return ShapeUpsert{*layerId,
                           {},
                           *record,
                           percent(number(o, "opacity").value_or(100)),
                           text(o, "layerName", MaxNameLength).value_or("Shape")};
    }
    case EventKind::TextDelete:
    case EventKind::ShapeDelete:
    case EventKind::LayerDelete:
    case EventKind::LayerDeleteRedo: {
        auto layerId = id(o, "layerId");
        if (!layerId)
            return std::nullopt;
        return LayerRemoval{kind, *layerId, {}};
    }
    case EventKind::LayerAdd: {
        auto layerId = id(o, "layerId");
        if (!layerId)
            return std::nullopt;
        return LayerAdd{{},
                        *layerId,
                        text(o, "name", MaxNameLength).value_or("Layer"),
                        boolean(o, "visible").value_or(true),
                        percent(number(o, "opacity").value_or(100)),
                        index(o).value_or(0)};
    }
    case EventKind::LayerUpdate: {
        auto layerId = id(o, "layerId");
        if (!layerId)
            return std::nullopt;
        // Fields that are absent stay empty, and write leaves them out again.
        LayerUpdate e{{}, *layerId, text(o, "name", MaxNameLength), boolean(o, "visible"), std::nullopt};
        if (auto opacity = number(o, "opacity"))
            e.opacity = percent(*opacity);
        return e;
    }
    case EventKind::LayerReorder: {
        auto it = o.find("order");
        // The whole event is rejected if the list is too long or any entry is not a string within
        // the id length; empty entries are allowed.
        if (it == o.end() || !it->is_array() || it->size() > MaxLayersInOrder)
            return std::nullopt;
        LayerReorder e;
        for (auto const& v : *it) {
            if (!v.is_string() || v.get_ref<std::string const&>().size() > MaxIdLength)
                return std::nullopt;
            e.order.push_back(v.get<std::string>());
        }
        return e;
    }
    case EventKind::LayerPixels:
    case EventKind::LayerUndo:
    case EventKind::LayerRedo: {
        auto layerId = id(o, "layerId");
        if (!layerId)
            return std::nullopt;
        // An over-long or missing pixel URL becomes empty rather than failing the event.
        return LayerPicture{kind, {}, *layerId, text(o, "pixelsDataUrl", MaxPayloadBytes).value_or("")};
    }
    case EventKind::LayerRestore: {
        auto layerId = id(o, "layerId");
        if (!layerId)
            return std::nullopt;
        LayerRestore e;
        e.layerId = *layerId;
        e.name = text(o, "name", MaxNameLength).value_or("Layer");
        e.isBackground = boolean(o, "isBackground").value_or(false);
        e.visible = boolean(o, "visible").value_or(true);
        e.opacity = percent(number(o, "opacity").value_or(100));
        // When both flags are set, isText wins. The text record comes from the nested "text"
        // object, while the shape comes from the top-level "shape" key.
        if (boolean(o, "isText").value_or(false)) {
            auto t = o.find("text");
            if (t == o.end() || !t->is_object() || !(e.text = textRecord(*t)))
                return std::nullopt;
        } else if (boolean(o, "isShape").value_or(false)) {
            if (!(e.shape = shapeRecord(o)))
                return std::nullopt;
        }
        e.index = index(o).value_or(0);
        e.pixelsDataUrl = text(o, "pixelsDataUrl", MaxPayloadBytes).value_or("");
        return e;
    }
    case EventKind::LayerDeleteUndo: {
        auto layerId = id(o, "layerId");
        if (!layerId)
            return std::nullopt;
        // Here the index stays optional, and write omits it when absent.
        return LayerDeleteUndo{{}, *layerId, index(o)};
    }
    case EventKind::CanvasClear:
    case EventKind::CanvasUndoClear:
        return CanvasStep{kind, {}};
    }
    return std::nullopt;
}

} // namespace

std::string_view eventName(EventKind kind) {
    for (auto const& [k, name] : Names)
        if (k == kind)
            return name;
    return {};
}

std::optional<EventKind> eventKindFromName(std::string_view name) {
    for (auto const& [k, text] : Names)
        if (text == name)
            return k;
    return std::nullopt;
}

EventKind kindOf(Event const& event) {
    // StrokeStep, LayerRemoval, LayerPicture and CanvasStep each cover several kinds, so they
    // return their stored kind.
    return std::visit(Overloaded{
                          [](StrokeBegin const&) { return EventKind::StrokeBegin; },
                          [](StrokeStep const& e) { return e.kind; },
                          [](FillApply const&) { return EventKind::FillApply; },
                          [](TextUpsert const&) { return EventKind::TextUpsert; },
                          [](ShapeUpsert const&) { return EventKind::ShapeUpsert; },
                          [](LayerRemoval const& e) { return e.kind; },
                          [](LayerAdd const&) { return EventKind::LayerAdd; },
                          [](LayerUpdate const&) { return EventKind::LayerUpdate; },
                          [](LayerReorder const&) { return EventKind::LayerReorder; },
                          [](LayerPicture const& e) { return e.kind; },
                          [](LayerRestore const&) { return EventKind::LayerRestore; },
                          [](LayerDeleteUndo const&) { return EventKind::LayerDeleteUndo; },
                          [](CanvasStep const& e) { return e.kind; },
                      },
                      event);
}

std::string const& senderOf(Event const& event) {
    // Every alternative has a userId member, so one generic lambda serves them all.
    return std::visit([](auto const& e) -> std::string const& { return e.userId; }, event);
}

Message write(Event const& event) {
    Json p =
        std::visit(Overloaded{
                       [](StrokeBegin const& e) {
                           Json j{{"strokeId", e.strokeId},       {"userId", e.userId},
                                  {"layerId", e.layerId},         {"tool", toolName(e.tool)},
                                  {"color", colorJson(e.color)},  {"brushSize", e.brushSize},
                                  {"opacity", e.opacity},         {"hardness", e.hardness},
                                  {"pointerType", e.pointerType}, {"point", pointJson(e.point)}};
                           if (!e.brushId.empty())
                               j["brushId"] = e.brushId;
                           if (e.strokeSeed)
                               j["strokeSeed"] = *e.strokeSeed;
                           return j;
                       },
                       [](StrokeStep const& e) {
                           Json j{{"strokeId", e.strokeId}, {"userId", e.userId}};
                           // A points event always has its array, even when empty; other stroke
                           // steps include points only when they have some.
                           if (e.kind == EventKind::StrokePoints || !e.points.empty()) {
                               Json list = Json::array();
                               for (auto const& pt : e.points)
                                   list.push_back(pointJson(pt));
                               j["points"] = std::move(list);
                           }
                           return j;
                       },
                       [](FillApply const& e) {
                           return Json{{"fillId", e.fillId},
                                       {"userId", e.userId},
                                       {"layerId", e.layerId},
                                       {"x", e.x},
                                       {"y", e.y},
                                       {"color", colorJson(e.color)},
                                       {"isBackground", e.isBackground}};
                       },
                       [](TextUpsert const& e) {
                           // The stored record is flattened back into top-level fields. Keys
                           // missing from it are written as null, which read then treats as
                           // absent; unparsable text behaves as an empty object.
                           Json record = Json::parse(e.text, nullptr, false);
                           if (!record.is_object())
                               record = Json::object();
                           Json j{{"layerId", e.layerId}, {"userId", e.userId}};
                           for (char const* key : {"content", "x", "y", "fontSize", "color", "userFontId"})
                               j[key] = record.contains(key) ? record[key] : Json(nullptr);
                           j["bold"] = record.value("bold", false);
                           j["italic"] = record.value("italic", false);
                           j["opacity"] = e.opacity;
                           j["layerName"] = e.layerName;
                           return j;
                       },
                       [](ShapeUpsert const& e) {
                           return Json{{"layerId", e.layerId},
                                       {"userId", e.userId},
                                       {"shape", Json::parse(e.shape, nullptr, false)},
                                       {"opacity", e.opacity},
                                       {"layerName", e.layerName}};
                       },
                       [](LayerRemoval const& e) {
                           return Json{{"layerId", e.layerId}, {"userId", e.userId}};
                       },
                       [](LayerAdd const& e) {
                           return Json{{"userId", e.userId},   {"layerId", e.layerId}, {"name", e.name},
                                       {"visible", e.visible}, {"opacity", e.opacity}, {"index", e.index}};
                       },
                       [](LayerUpdate const& e) {
                           Json j{{"userId", e.userId}, {"layerId", e.layerId}};
                           if (e.name)
                               j["name"] = *e.name;
                           if (e.visible)
                               j["visible"] = *e.visible;
                           if (e.opacity)
                               j["opacity"] = *e.opacity;
                           return j;
                       },
                       [](LayerReorder const& e) {
                           return Json{{"userId", e.userId}, {"order", e.order}};
                       },
                       [](LayerPicture const& e) {
                           Json j{{"userId", e.userId}, {"layerId", e.layerId}};
                           if (!e.pixelsDataUrl.empty())
                               j["pixelsDataUrl"] = e.pixelsDataUrl;
                           return j;
                       },
                       [](LayerRestore const& e) {
                           return Json{{"userId", e.userId},
                                       {"layerId", e.layerId},
                                       {"name", e.name},
                                       {"isBackground", e.isBackground},
                                       {"visible", e.visible},
                                       {"opacity", e.opacity},
                                       {"isText", e.text.has_value()},
                                       {"text", recordOrNull(e.text)},
                                       {"isShape", e.shape.has_value()},
                                       {"shape", recordOrNull(e.shape)},
                                       {"index", e.index},
                                       {"pixelsDataUrl", e.pixelsDataUrl}};
                       },
                       [](LayerDeleteUndo const& e) {
                           Json j{{"userId", e.userId}, {"layerId", e.layerId}};
                           if (e.index)
                               j["index"] = *e.index;
                           return j;
                       },
                       [](CanvasStep const& e) {
                           return Json{{"userId", e.userId}};
                       },
                   },
                   event);
    // The name comes from the same table that read uses to look it up.
    return {std::string(eventName(kindOf(event))), dump(p)};
}

std::optional<Event> read(std::string_view name, std::string_view payload, std::size_t pointsLeft) {
    auto kind = eventKindFromName(name);
    if (!kind)
        return std::nullopt;
    // Picture-carrying kinds get the larger payload limit; every other kind uses the stroke limit.
    bool pictures = *kind == EventKind::LayerPixels || *kind == EventKind::LayerUndo ||
                    *kind == EventKind::LayerRedo || *kind == EventKind::LayerRestore;
    if (payload.size() > (pictures ? MaxPayloadBytes : MaxStrokePayloadBytes) ||
        !withinDepth(payload, MaxJsonDepth))
        return std::nullopt;
    Json o = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!o.is_object())
        return std::nullopt;
    // userId must be a string but, unlike ids, may be empty.
    auto userId = text(o, "userId", MaxIdLength);
    if (!userId)
        return std::nullopt;
    auto event = readPayload(*kind, o, pointsLeft);
    if (event)
        std::visit([&](auto& e) { e.userId = *userId; }, *event);
    return event;
}

std::string_view pictureUrlOf(Event const& event) {
    std::string_view url;
    // Only pixel pictures and plain-pixel restores (neither text nor shape) yield a URL.
    if (auto const* p = std::get_if<LayerPicture>(&event))
        url = p->pixelsDataUrl;
    else if (auto const* r = std::get_if<LayerRestore>(&event); r && !r->text && !r->shape)
        url = r->pixelsDataUrl;
    // Anything not starting with "data:image/" is returned as empty.
    return url.starts_with("data:image/") ? url : std::string_view{};
}

} // namespace pm::collab
