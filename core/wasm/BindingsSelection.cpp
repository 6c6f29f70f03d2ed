// The wasm face of the marquee, the drawing selection, the clipboard and the shape
// and text layers. The facade reaches the document core behind its `SketchCore`
// through `document()`; that handle is borrowed and must never be deleted.
#include "EffectsJson.h"
#include "document/SketchCore.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace emscripten;
using Json = nlohmann::ordered_json;

namespace {

// Compact one-line JSON with non-ASCII characters left as is; the replace handler swaps invalid
// UTF-8 for the replacement character instead of throwing, so a bad byte in a layer id or string
// cannot abort the dump.
std::string dump(Json const& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lets every bound lambda below share one effects serializer.
std::string effects(pm::Effects const& fx) {
    return pm::wasm::effectsText(fx);
}

// Corners and rotation are always written; the lassoPoints key appears only when the geometry
// carries points, so a rectangular selection yields exactly five keys.
Json geometryJson(pm::selection::SelectionGeometry const& g) {
    Json j{{"x1", g.x1}, {"y1", g.y1}, {"x2", g.x2}, {"y2", g.y2}, {"rotation", g.rotation}};
    if (!g.lassoPoints.empty()) {
        Json pts = Json::array();
        for (auto const& p : g.lassoPoints)
            pts.push_back(Json{{"x", p.x}, {"y", p.y}});
        j["lassoPoints"] = std::move(pts);
    }
    return j;
}

// NaN and also infinity become "not given", so the JS side can leave a patch field out by passing
// NaN.
std::optional<double> given(double v) {
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// An empty id becomes nullopt, so selectShape("") and selectText("") pass the core no id at all.
std::optional<std::string> idOrNone(std::string const& id) {
    return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

// Flat [x0, y0, x1, y1, …] in document pixels.
std::string createMarquee(pm::SketchCore& c, double x1, double y1, double x2, double y2, val lasso) {
    std::vector<pm::raster::PointF> points;
    // A null or undefined lasso leaves the point list empty.
    if (!lasso.isNull() && !lasso.isUndefined()) {
        auto flat = vecFromJSArray<double>(lasso);
        // Numbers are taken in pairs and a trailing odd value is dropped; for example, [1, 2, 3,
        // 4, 5] gives (1, 2) and (3, 4). The i + 1 < size test keeps flat[i + 1] in range.
        for (size_t i = 0; i + 1 < flat.size(); i += 2)
            points.push_back({flat[i], flat[i + 1]});
    }
    return effects(c.createMarquee(x1, y1, x2, y2, points));
}

// Numbers left out of the patch arrive as NaN.
std::string updateMarquee(pm::SketchCore& c, double x1, double y1, double x2, double y2, double rotation) {
    // The patch is built in the order x1, y1, x2, y2, rotation.
    return effects(c.updateMarquee({given(x1), given(y1), given(x2), given(y2), given(rotation)}));
}

std::string marquee(pm::SketchCore const& c) {
    auto const* m = c.marquee();
    // The empty string stands for "no marquee"; otherwise the geometry JSON gains the marquee's
    // layerId.
    if (!m)
        return "";
    Json j = geometryJson(m->geometry);
    j["layerId"] = m->layerId;
    return dump(j);
}

std::string drawingSelection(pm::SketchCore const& c) {
    auto g = c.drawingSelectionGeometry();
    // Same convention: the empty string means there is no drawing selection.
    return g ? dump(geometryJson(*g)) : "";
}

std::string clipboardKind(pm::SketchCore const& c) {
    auto const* clip = c.clipboard();
    // The empty string covers both an empty clipboard and, through the return after the switch, a
    // kind outside the three listed.
    if (!clip)
        return "";
    switch (clip->kind) {
    case pm::ClipboardContent::Kind::Marquee:
        return "marquee";
    case pm::ClipboardContent::Kind::Text:
        return "text";
    case pm::ClipboardContent::Kind::Shape:
        return "shape";
    }
    return "";
}

std::string shapeBounds(pm::SketchCore const& c, std::string const& id) {
    auto s = c.shapeSpec(id);
    // An unknown shape id yields the empty string.
    if (!s)
        return "";
    return dump(Json{{"x1", s->x1}, {"y1", s->y1}, {"x2", s->x2}, {"y2", s->y2}, {"rotation", s->rotation}});
}

std::string largestCornerRadius(pm::SketchCore const& c, std::string const& id) {
    auto s = c.shapeSpec(id);
    // The radius is dumped as bare JSON number text; an unknown id gives the empty string.
    return s ? dump(Json(pm::shape::largestCornerRadius(*s))) : "";
}

bool hitShape(pm::SketchCore const& c, std::string const& id, double x, double y) {
    auto s = c.shapeSpec(id);
    // Short-circuits to false for an unknown id, so the empty optional is never dereferenced.
    return s && pm::shape::hitShape(*s, x, y);
}

bool pointInDrawingSelection(pm::SketchCore const& c, double x, double y) {
    auto g = c.drawingSelectionGeometry();
    // False when there is no drawing selection.
    return g && pm::selection::pointInSelection(*g, x, y);
}

std::string pathShapeFromAnchors(val anchors, std::string const& color, double lineWidth, bool closed) {
    // Six numbers per anchor: x, y, inX, inY, outX, outY in document pixels.
    auto flat = vecFromJSArray<double>(anchors);
    std::vector<pm::shape::PathAnchor> list;
    // Only complete groups of six are read; for example, 13 numbers give two anchors and the last
    // number is ignored.
    for (size_t i = 0; i + 5 < flat.size(); i += 6)
        list.push_back({flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4], flat[i + 5]});
    auto s = pm::shape::pathShapeFromAnchors(list, color, lineWidth, closed);
    // The empty string is returned when no shape can be built from the anchors.
    return s ? pm::shape::shapeToJson(*s) : "";
}

} // namespace

// Free functions and lambdas are bound as methods of SketchCore under the name SketchDocument.
// Each one takes the core by reference as its first argument. The unary + turns each captureless
// lambda into a plain function pointer for embind.
EMSCRIPTEN_BINDINGS(pm_selection) {
    class_<pm::SketchCore>("SketchDocument")
        .function("createMarquee", &createMarquee)
        .function("updateMarquee", &updateMarquee)
        .function(
            "commitMarqueeTransform", +[](pm::SketchCore& c) { return effects(c.commitMarqueeTransform()); })
        .function(
            "commitMarquee", +[](pm::SketchCore& c) { return effects(c.commitMarquee()); })
        .function(
            "deleteMarquee", +[](pm::SketchCore& c) { return effects(c.deleteMarquee()); })
        .function(
            "mirrorSelection",
            +[](pm::SketchCore& c, std::string const& axis) {
                // Any axis other than exactly "vertical" passes true, including "horizontal" or a
                // misspelling.
                return effects(c.mirrorSelection(axis != "vertical"));
            })
        .function(
            "activateDrawingSelection",
            +[](pm::SketchCore& c) { return effects(c.activateDrawingSelection()); })
        .function(
            "clearDrawingSelection", +[](pm::SketchCore& c) { return effects(c.clearDrawingSelection()); })
        .function(
            "clearSelectionState", +[](pm::SketchCore& c) { return effects(c.clearSelectionState()); })
        .function(
            "copySelection", +[](pm::SketchCore& c) { return effects(c.copySelection()); })
        .function(
            "pasteSelection", +[](pm::SketchCore& c, double x, double y,
                                  std::string const& id) { return effects(c.pasteSelection(x, y, id)); })
        .function(
            "duplicateSelection",
            +[](pm::SketchCore& c, std::string const& id) { return effects(c.duplicateSelection(id)); })
        .function("marquee", &marquee)
        .function(
            "marqueeLayer", +[](pm::SketchCore const& c) { return c.marqueeLayer().value_or(""); })
        .function("drawingSelection", &drawingSelection)
        .function("pointInDrawingSelection", &pointInDrawingSelection)
        .function("clipboardKind", &clipboardKind)
        .function(
            "createShapeLayers",
            +[](pm::SketchCore& c, val shapes, val ids) {
                // Both JS arrays are converted to string vectors before the core call.
                return effects(c.createShapeLayers(vecFromJSArray<std::string>(shapes),
                                                   vecFromJSArray<std::string>(ids)));
            })
        .function(
            "updateShape", +[](pm::SketchCore& c, std::string const& id, std::string const& patch,
                               bool now) { return effects(c.updateShape(id, patch, now)); })
        .function(
            "selectShape",
            +[](pm::SketchCore& c, std::string const& id) { return effects(c.selectShape(idOrNone(id))); })
        .function(
            "commitShapeSelection", +[](pm::SketchCore& c) { return effects(c.commitShapeSelection()); })
        .function("shapeBounds", &shapeBounds)
        .function("largestCornerRadius", &largestCornerRadius)
        .function("hitShape", &hitShape)
        .function(
            "createTextLayer",
            +[](pm::SketchCore& c, std::string const& id, double x, double y, std::string const& color,
                bool bold, bool italic) { return effects(c.createTextLayer(id, x, y, color, bold, italic)); })
        .function(
            "updateText", +[](pm::SketchCore& c, std::string const& id, std::string const& patch,
                              bool now) { return effects(c.updateText(id, patch, now)); })
        .function(
            "commitTextEdit",
            +[](pm::SketchCore& c, std::string const& id, std::string const& content) {
                // Commit and cancel both receive the current content text along with the id.
                return effects(c.commitTextEdit(id, content));
            })
        .function(
            "cancelTextEdit",
            +[](pm::SketchCore& c, std::string const& id, std::string const& content) {
                return effects(c.cancelTextEdit(id, content));
            })
        .function(
            "selectText",
            +[](pm::SketchCore& c, std::string const& id) { return effects(c.selectText(idOrNone(id))); })
        .function(
            "commitTextSelection", +[](pm::SketchCore& c) { return effects(c.commitTextSelection()); })
        .function(
            "rerasterizeCustomFontText",
            +[](pm::SketchCore& c) { return effects(c.rerasterizeCustomFontText()); })
        .function(
            "rasterizeVectorLayer",
            +[](pm::SketchCore& c, std::string const& id) { return effects(c.rasterizeVectorLayer(id)); });
    // Bound as a free function rather than a method, since building a path shape needs no
    // document.
    function("pathShapeFromAnchors", &pathShapeFromAnchors);
}
