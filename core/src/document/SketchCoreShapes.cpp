/*
 * Creates, edits, selects and pastes the vector layers of SketchCore. A shape layer keeps a JSON
 * record in meta.shape, and that record is rasterized into the layer's canvas here. A text layer
 * keeps its record in meta.text and only asks for a redraw through Effects. An edit merges a JSON
 * patch into the stored record, reads the result back, stores its normalized form, redraws the
 * layer and announces it with emitVectorUpsert. An undo entry is a captureStack taken before a
 * change and handed to pushStack after it; a live edit parks its capture in m_vectorHistoryBase,
 * which commitTextEdit pushes and cancelTextEdit drops.
 */
#include "document/SketchCore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace pm {

namespace {

using Json = nlohmann::ordered_json;

raster::BitmapView viewOf(Raster& r) {
    return {r.data(), r.width(), r.height(), static_cast<int>(r.stride())};
}

// Drops ASCII whitespace from both ends, so "  hi " gives "hi". An all-blank string gives an empty
// one, because the first loop already moves b up to e.
std::string trimmedText(std::string const& s) {
    auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t b = 0, e = s.size();
    while (b < e && blank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && blank(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// The record with the patch's keys written over it; nothing when either is not an object.
std::optional<Json> merged(std::string const& record, std::string const& patch) {
    // Parsing without exceptions turns malformed text into a discarded value, which fails the
    // is_object test below and so gives nothing.
    Json base = Json::parse(record, nullptr, false);
    Json change = Json::parse(patch, nullptr, false);
    if (!base.is_object() || !change.is_object())
        return std::nullopt;
    // Only top-level keys are replaced, so a nested object in the patch replaces the stored one
    // whole. New keys go after the existing ones, because the ordered JSON keeps insertion order.
    for (auto it = change.begin(); it != change.end(); ++it)
        base[it.key()] = it.value();
    return base;
}

// Redraws a shape layer whose canvas holds nothing outside `drawnBefore`; false when
// the record does not read (the caller clears the layer then).
bool redrawShape(Layer& l, Effects& fx, raster::IntRect drawnBefore) {
    auto spec = l.meta.shape ? shape::parseShape(*l.meta.shape) : std::nullopt;
    if (!spec)
        return false;
    // The cleared area is the union of the old and new bounds. For example, old {0,0,10,10} and
    // new {5,5,10,10} give left 0, top 0, width max(10,15)-0 = 15 and height 15. An empty old rect
    // takes the new one, and an empty new rect keeps the old one.
    raster::IntRect now = shape::shapeBounds(*spec), clear = drawnBefore;
    if (clear.empty())
        clear = now;
    else if (!now.empty()) {
        int left = std::min(clear.x, now.x), top = std::min(clear.y, now.y);
        clear = {left, top, std::max(clear.right(), now.right()) - left,
                 std::max(clear.bottom(), now.bottom()) - top};
    }
    shape::rasterizeShape(*spec, viewOf(*l.canvas), clear);
    fx.upload(l.meta.id);
    fx.thumbnail(l.meta.id);
    fx.render = true;
    return true;
}

} // namespace

// Redraws a shape layer in full. A missing or unreadable record leaves the canvas cleared rather
// than holding a stale drawing. The layer need not be in m_layers yet: createShapeLayers and
// pasteVector call this before pushing it.
void SketchCore::drawShape(Layer& l, Effects& fx) {
    if (auto spec = l.meta.shape ? shape::parseShape(*l.meta.shape) : std::nullopt)
        shape::rasterizeShape(*spec, viewOf(*l.canvas));
    else
        l.canvas->clear();
    fx.upload(l.meta.id);
    fx.thumbnail(l.meta.id);
    fx.render = true;
}

// A shape layer is rasterized at once, and a text layer only gets a redraw request. An unknown id
// or any other kind gives empty Effects.
Effects SketchCore::rasterizeVectorLayer(std::string const& id) {
    Effects fx;
    Layer* l = findLayer(id);
    if (!l)
        return fx;
    if (l->meta.isShape())
        drawShape(*l, fx);
    else if (l->meta.isText())
        fx.redraw(id);
    return fx;
}

std::optional<shape::ShapeSpec> SketchCore::shapeSpec(std::string const& id) const {
    auto const* l = layer(id);
    if (!l || !l->meta.isShape() || !l->meta.shape)
        return std::nullopt;
    return shape::parseShape(*l->meta.shape);
}

std::optional<shape::TextRecord> SketchCore::textRecord(std::string const& id) const {
    auto const* l = layer(id);
    if (!l || !l->meta.isText() || !l->meta.text)
        return std::nullopt;
    return shape::parseTextRecord(*l->meta.text);
}

// Pairs shapes[i] with ids[i]; entries past the end of the shorter vector are ignored. A pair is
// dropped when its record does not read, when its id is empty or already names a layer, or when it
// is a path with fewer than two anchors.
Effects SketchCore::createShapeLayers(std::vector<std::string> const& shapes,
                                      std::vector<std::string> const& ids) {
    Effects fx;
    std::vector<std::pair<shape::ShapeSpec, std::string>> accepted;
    for (size_t i = 0; i < shapes.size() && i < ids.size(); ++i) {
        auto spec = shape::parseShape(shapes[i]);
        if (!spec || ids[i].empty() || layer(ids[i]))
            continue;
        if (spec->type == shape::ShapeType::Path && spec->anchors.size() < 2)
            continue;
        accepted.emplace_back(std::move(*spec), ids[i]);
    }
    if (accepted.empty() || !canAddLayer())
        return fx;
    auto const* active = activeLayer();
    // The active layer is remembered only when it is not itself a vector layer. That way, moving
    // from shape to shape keeps the id from before shape work began.
    if (active && !active->meta.isVector())
        m_preShapeActiveLayerId = m_activeLayerId;
    // One capture is taken before the first layer is added, so the whole batch undoes as a single
    // entry pushed at the end. canAddLayer is checked again for each layer, so a batch can stop
    // part way.
    auto captured = captureStack();
    std::string last;
    for (auto const& [spec, id] : accepted) {
        if (!canAddLayer())
            break;
        Layer l = createLayer(shape::shapeDisplayName(spec.type), false, id);
        l.meta.kind = LayerKind::Shape;
        l.meta.shape = shape::shapeToJson(spec);
        drawShape(l, fx);
        m_layers.push_back(std::move(l));
        emitVectorUpsert(fx, m_layers.back().meta);
        last = id;
    }
    m_activeLayerId = last;
    m_selectedShapeLayerId = last;
    m_selectedTextLayerId.reset();
    pushStack(captured, fx);
    fx.layersChanged = fx.selectionChanged = fx.render = true;
    return fx;
}

Effects SketchCore::editVector(std::string const& id, std::string const& patch, bool commitNow, bool text) {
    Effects fx;
    Layer* l = findLayer(id);
    if (!l || (text ? !l->meta.isText() : !l->meta.isShape()))
        return fx;
    auto& record = text ? l->meta.text : l->meta.shape;
    // A layer with no record is patched as if it held an empty object, so a patch can build a
    // record from nothing.
    auto next = merged(record.value_or("{}"), patch);
    if (!next)
        return fx;
    // Compact dump. The replace handler substitutes replacement characters for invalid UTF-8
    // instead of throwing.
    std::string dumped = next->dump(-1, ' ', false, Json::error_handler_t::replace);
    // Only records that still read back are stored; a patch that breaks one is ignored.
    std::string normalized;
    if (text) {
        auto t = shape::parseTextRecord(dumped);
        if (!t)
            return fx;
        normalized = shape::textRecordToJson(*t);
    } else {
        auto s = shape::parseShape(dumped);
        if (!s)
            return fx;
        normalized = shape::shapeToJson(*s);
    }
    // With commitNow, the state before this edit becomes its own undo entry. Otherwise only the
    // first live edit captures, into m_vectorHistoryBase, and later steps of the same drag leave
    // that earlier state in place.
    std::optional<CapturedStack> now;
    if (commitNow)
        now = captureStack();
    else if (!m_vectorHistoryBase)
        m_vectorHistoryBase = captureStack();
    // A shape layer holds nothing but its drawing, so while a handle is dragged only
    // what the old and the new drawing cover needs clearing and redrawing.
    std::optional<raster::IntRect> before;
    // The old bounds must be read here, before the record is overwritten; read afterwards, they
    // would be the new ones.
    if (!text)
        if (auto old = shape::parseShape(record.value_or("")))
            before = shape::shapeBounds(*old);
    record = normalized;
    if (text)
        fx.redraw(id);
    else if (!before || !redrawShape(*l, fx, *before))
        drawShape(*l, fx);
    fx.layersChanged = fx.render = true;
    if (now)
        pushStack(*now, fx);
    emitVectorUpsert(fx, l->meta);
    return fx;
}

Effects SketchCore::updateShape(std::string const& id, std::string const& patch, bool commitNow) {
    return editVector(id, patch, commitNow, false);
}

Effects SketchCore::updateText(std::string const& id, std::string const& patch, bool commitNow) {
    return editVector(id, patch, commitNow, true);
}

// An id that names a shape layer makes that layer active and selected, and clears the text
// selection. Any other id, or none, clears only the shape selection and leaves the active layer
// alone. selectionChanged is set in both cases.
Effects SketchCore::selectShape(std::optional<std::string> const& id) {
    Effects fx;
    auto const* l = id ? layer(*id) : nullptr;
    if (l && l->meta.isShape()) {
        fx = setActiveLayer(*id);
        m_selectedShapeLayerId = *id;
        m_selectedTextLayerId.reset();
    } else {
        m_selectedShapeLayerId.reset();
    }
    fx.selectionChanged = true;
    return fx;
}

Effects SketchCore::selectText(std::optional<std::string> const& id) {
    Effects fx;
    auto const* l = id ? layer(*id) : nullptr;
    if (l && l->meta.isText()) {
        fx = setActiveLayer(*id);
        m_selectedTextLayerId = *id;
        m_selectedShapeLayerId.reset();
    } else {
        m_selectedTextLayerId.reset();
    }
    fx.selectionChanged = true;
    return fx;
}

// Does nothing when no shape is selected. Of the Effects from restoring the active layer, only
// layersChanged is carried into the result.
Effects SketchCore::commitShapeSelection() {
    Effects fx;
    if (!selectedShapeLayerId())
        return fx;
    fx = commitVectorTransform();
    m_selectedShapeLayerId.reset();
    Effects back = restoreActiveLayerAfterShape();
    fx.layersChanged = fx.layersChanged || back.layersChanged;
    fx.selectionChanged = true;
    return fx;
}

Effects SketchCore::commitTextSelection() {
    Effects fx;
    if (!selectedTextLayerId())
        return fx;
    fx = commitVectorTransform();
    m_selectedTextLayerId.reset();
    Effects back = restoreActiveLayerAfterText();
    fx.layersChanged = fx.layersChanged || back.layersChanged;
    fx.selectionChanged = true;
    return fx;
}

// Rejects an empty or taken id, a full layer stack and non-finite coordinates. The capture is
// parked in m_vectorHistoryBase instead of being pushed, so creating the layer and its first text
// commit become one undo entry in commitTextEdit. Coordinates are clamped to ±1e7 and rounded:
// 12.6 becomes 13, and 3e9 becomes 1e7.
Effects SketchCore::createTextLayer(std::string const& id, double x, double y, std::string const& color,
                                    bool bold, bool italic) {
    Effects fx;
    if (id.empty() || layer(id) || !canAddLayer() || !std::isfinite(x) || !std::isfinite(y))
        return fx;
    auto const* active = activeLayer();
    if (active && !active->meta.isVector())
        m_preTextActiveLayerId = m_activeLayerId;
    auto captured = captureStack();
    shape::TextRecord t;
    t.x = std::round(std::clamp(x, -1e7, 1e7));
    t.y = std::round(std::clamp(y, -1e7, 1e7));
    t.color = color;
    t.bold = bold;
    t.italic = italic;
    Layer l = createLayer("Text", false, id);
    l.meta.kind = LayerKind::Text;
    l.meta.text = shape::textRecordToJson(t);
    m_layers.push_back(std::move(l));
    m_activeLayerId = id;
    m_selectedTextLayerId = id;
    m_selectedShapeLayerId.reset();
    m_vectorHistoryBase = std::move(captured);
    fx.redraw(id);
    fx.upload(id);
    fx.thumbnail(id);
    fx.layersChanged = fx.selectionChanged = fx.render = true;
    emitVectorUpsert(fx, m_layers.back().meta);
    return fx;
}

Effects SketchCore::commitTextEdit(std::string const& id, std::string const& content) {
    Effects fx;
    Layer* l = findLayer(id);
    if (!l || !l->meta.isText())
        return fx;
    auto t = shape::parseTextRecord(l->meta.text.value_or("{}")).value_or(shape::TextRecord{});
    // Whitespace around the content is dropped, and blank content becomes "Text".
    std::string next = trimmedText(content);
    if (next.empty())
        next = "Text";
    // Over-long content goes through the record's write-and-read round trip, and the content that
    // comes back is kept. If that read fails, the long content stays as it is.
    if (next.size() > shape::MaxTextContentBytes) {
        shape::TextRecord capped = t;
        capped.content = next;
        next = shape::parseTextRecord(shape::textRecordToJson(capped)).value_or(capped).content;
    }
    // Takes and clears the capture parked by createTextLayer or by a live edit. Without one, a
    // capture is taken only when the content really changes, and before the record is overwritten,
    // so an unchanged commit adds no undo entry.
    std::optional<CapturedStack> entry = std::move(m_vectorHistoryBase);
    m_vectorHistoryBase.reset();
    if (!entry && next != t.content)
        entry = captureStack();
    t.content = next;
    l->meta.text = shape::textRecordToJson(t);
    l->meta.name = shape::textLayerName(next);
    fx.redraw(id);
    fx.upload(id);
    fx.thumbnail(id);
    if (entry)
        pushStack(*entry, fx);
    m_selectedTextLayerId.reset();
    restoreActiveLayerAfterText();
    fx.layersChanged = fx.selectionChanged = fx.render = true;
    emitVectorUpsert(fx, l->meta);
    return fx;
}

// Drops any parked capture and stores the given content, cut to MaxTextContentBytes bytes. It adds
// no undo entry, sends no upsert and leaves the text selection as it was.
Effects SketchCore::cancelTextEdit(std::string const& id, std::string const& content) {
    Effects fx;
    Layer* l = findLayer(id);
    if (!l || !l->meta.isText())
        return fx;
    m_vectorHistoryBase.reset();
    auto t = shape::parseTextRecord(l->meta.text.value_or("{}")).value_or(shape::TextRecord{});
    t.content = content.substr(0, shape::MaxTextContentBytes);
    l->meta.text = shape::textRecordToJson(t);
    fx.redraw(id);
    fx.upload(id);
    fx.thumbnail(id);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::rerasterizeCustomFontText() {
    Effects fx;
    for (auto const& l : m_layers)
        if (auto t = l.meta.isText() && l.meta.text ? shape::parseTextRecord(*l.meta.text) : std::nullopt;
            t && t->userFontId) {
            fx.redraw(l.meta.id);
            fx.upload(l.meta.id);
            fx.thumbnail(l.meta.id);
            fx.render = true;
        }
    return fx;
}

Effects SketchCore::mirrorSelectedShape(bool horizontal) {
    auto id = selectedShapeLayerId();
    auto spec = id ? shapeSpec(*id) : std::nullopt;
    if (!spec)
        return {};
    // Mirrors the shape by swapping its two corners on one axis as a committed patch; for example,
    // x1 10 and x2 50 become x1 50 and x2 10.
    Json patch =
        horizontal ? Json{{"x1", spec->x2}, {"x2", spec->x1}} : Json{{"y1", spec->y2}, {"y2", spec->y1}};
    Effects fx = updateShape(*id, patch.dump(), true);
    fx.selectionChanged = true;
    return fx;
}

// A selected text layer wins over a selected shape and gives its own x,y. A shape gives the
// midpoint of its corners, so (10,20)-(50,60) gives (30,40).
std::optional<raster::PointF> SketchCore::vectorDuplicateTarget() const {
    if (auto id = selectedTextLayerId())
        if (auto t = textRecord(*id))
            return raster::PointF{t->x, t->y};
    if (auto id = selectedShapeLayerId())
        if (auto s = shapeSpec(*id))
            return raster::PointF{(s->x1 + s->x2) / 2, (s->y1 + s->y2) / 2};
    return std::nullopt;
}

Effects SketchCore::pasteVector(ClipboardContent const& clip, double x, double y,
                                std::string const& newLayerId) {
    Effects fx;
    if (newLayerId.empty() || layer(newLayerId) || !canAddLayer())
        return fx;
    bool text = clip.kind == ClipboardContent::Kind::Text;
    std::string record;
    if (text) {
        auto t = shape::parseTextRecord(clip.record);
        if (!t)
            return fx;
        t->x = x;
        t->y = y;
        record = shape::textRecordToJson(*t);
    } else {
        auto s = shape::parseShape(clip.record);
        if (!s)
            return fx;
        // A shape is moved so the midpoint of its corners lands on the target. For example,
        // corners (10,20)-(50,60) with target (100,100) shift by 70,60 to (80,80)-(120,120).
        double dx = x - (s->x1 + s->x2) / 2, dy = y - (s->y1 + s->y2) / 2;
        s->x1 += dx;
        s->x2 += dx;
        s->y1 += dy;
        s->y2 += dy;
        record = shape::shapeToJson(*s);
    }
    // A live marquee is committed first, and its Effects start the result. The capture is taken
    // after that commit, so undoing the paste leaves the marquee commit in place.
    if (liveMarquee())
        fx = commitMarquee();
    auto captured = captureStack();
    Layer l = createLayer(clip.name, false, newLayerId);
    l.meta.opacity = clip.opacity;
    l.meta.kind = text ? LayerKind::Text : LayerKind::Shape;
    (text ? l.meta.text : l.meta.shape) = record;
    if (text) {
        fx.redraw(newLayerId);
        fx.upload(newLayerId);
        fx.thumbnail(newLayerId);
    } else {
        drawShape(l, fx);
    }
    auto const* active = activeLayer();
    if (active && !active->meta.isVector())
        (text ? m_preTextActiveLayerId : m_preShapeActiveLayerId) = m_activeLayerId;
    m_layers.push_back(std::move(l));
    m_activeLayerId = newLayerId;
    (text ? m_selectedTextLayerId : m_selectedShapeLayerId) = newLayerId;
    (text ? m_selectedShapeLayerId : m_selectedTextLayerId).reset();
    // Pasted vector layers stay local: peers are not told.
    pushStack(captured, fx);
    fx.layersChanged = fx.selectionChanged = fx.render = true;
    return fx;
}

} // namespace pm
