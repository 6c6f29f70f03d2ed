#include "tools/ToolEngine.h"

#include "brush/DabAlpha.h"
#include "brush/DabDraw.h"
#include "brush/Grain.h"
#include "brush/Pencil.h"
#include "brush/StrokePoints.h"
#include "raster/Blur.h"
#include "raster/Composite.h"
#include "tools/PenStroke.h"
#include "tools/SelectionClip.h"
#include "tools/SoftBlur.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

namespace pm::tools {

using Json = nlohmann::json;
using raster::IntRect;

namespace {

void merge(Effects& into, const Effects& from) {
    into.layersChanged |= from.layersChanged;
    into.historyChanged |= from.historyChanged;
    into.selectionChanged |= from.selectionChanged;
    into.dirty |= from.dirty;
    into.render |= from.render;
    for (const auto& id : from.uploads)
        into.upload(id);
    for (const auto& id : from.thumbnails)
        into.thumbnail(id);
    for (const auto& id : from.rasterize)
        into.redraw(id);
    into.events.insert(into.events.end(), from.events.begin(), from.events.end());
}

std::string dumpJson(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json pointJson(const StrokePoint& p) {
    return {
        {"x", p.x}, {"y", p.y}, {"pressure", p.pressure}, {"time", p.time ? Json(*p.time) : Json(nullptr)}};
}

DirtyRect toDirty(const brush::StrokeBounds& b) {
    return {b.left, b.top, b.width, b.height};
}

bool meets(const PixelRect& a, const PixelRect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

raster::BitmapView viewOf(Raster& r) {
    return {r.data(), r.width(), r.height(), static_cast<int>(r.stride())};
}

brush::BrushStrokePoint asBrushPoint(const StrokePoint& p) {
    brush::BrushStrokePoint b;
    b.x = p.x;
    b.y = p.y;
    b.pressure = p.pressure;
    b.time = p.time;
    return b;
}

} // namespace

ToolEngine::ToolEngine(SketchCore& core) : m_core(core) {}

void ToolEngine::setMirror(MirrorMode mode, std::optional<double> x, std::optional<double> y) {
    m_mirror.mode = mode;
    if (x && std::isfinite(*x))
        m_mirror.x = *x;
    if (y && std::isfinite(*y))
        m_mirror.y = *y;
}

std::vector<std::vector<StrokePoint>>
ToolEngine::mirroredPointSets(std::span<const StrokePoint> points) const {
    return tools::mirroredPointSets(m_mirror, points);
}

std::optional<brush::ResolvedBrushSettings> ToolEngine::activeBrushSettings() const {
    if (!m_settings.brushDefinition)
        return std::nullopt;
    brush::ResolvedBrushSettings b =
        brush::brushForToolbar(*m_settings.brushDefinition, m_settings.color, m_settings.opacity * 100,
                               m_settings.brushSize, m_settings.hardness, toolMaxSize(m_core.tool()));
    b.taperInput = brush::taperInputForPointer(m_pointerType);
    return b;
}

double ToolEngine::lastPressure() const {
    if (!m_customPoints.empty())
        return m_customPoints.back().pressure;
    if (!m_strokePoints.empty())
        return m_strokePoints.back().pressure;
    return 0;
}

bool ToolEngine::onPaperLayer() const {
    const Layer* l = m_core.layer(m_layerId);
    if (!l || !l->meta.isBackground)
        return false;
    return std::none_of(m_core.layers().begin(), m_core.layers().end(),
                        [](const Layer& layer) { return layer.meta.isReference; });
}

ToolEffects ToolEngine::beginStroke(const StrokePoint& point, std::string pointerType, std::string strokeId,
                                    std::optional<uint32_t> strokeSeed) {
    ToolEffects out;
    const std::string& tool = m_core.tool();
    const Layer* layer = m_core.activeLayer();
    if (!layer || !isStrokeTool(tool) || !m_core.isDrawableLayer(layer->meta.id))
        return out;
    if (tool == "brush" && !m_settings.brushDefinition)
        return out;
    if (m_drawing)
        merge(out.effects, cancelStroke().effects);

    m_tool = tool;
    m_pointerType = std::move(pointerType);
    m_layerId = layer->meta.id;
    m_drawing = true;
    m_stabilizer.reset(point);
    out.effects = m_core.beginStroke(m_layerId, strokeId);
    m_strokeId = std::move(strokeId);
    m_strokeDirty = {};
    m_frameDirty = {};
    m_strokePoints.clear();
    m_customPoints.clear();
    std::optional<brush::ResolvedBrushSettings> settings;
    if (m_tool == "brush") {
        settings = activeBrushSettings();
        brush::appendBrushPoint(m_customPoints, point, &*m_settings.brushDefinition);
        m_incremental = brush::createBrushStrokeState(&*settings, std::nullopt,
                                                      strokeSeed ? *strokeSeed : brush::randomSeed32());
    } else {
        m_strokePoints.push_back(point);
    }
    m_framePending = true;

    if (!m_strokeId.empty() && m_core.collabActive()) {
        const auto& c = m_settings.color;
        Json payload{{"strokeId", m_strokeId},
                     {"userId", m_core.collabUserId()},
                     {"layerId", m_layerId},
                     {"tool", m_tool},
                     {"color", Json::array({c.r, c.g, c.b})},
                     {"brushSize", m_settings.brushSize},
                     {"opacity", m_settings.opacity},
                     {"hardness", m_settings.hardness},
                     {"pointerType", m_pointerType},
                     {"point", pointJson(point)}};
        if (m_tool == "brush") {
            if (!m_settings.brushId.empty())
                payload["brushId"] = m_settings.brushId;
            payload["strokeSeed"] = m_incremental.strokeSeed;
        }
        out.effects.events.push_back({"stroke:begin", dumpJson(payload), {}});
    }
    return out;
}

void ToolEngine::appendStabilised(std::span<const StrokePoint> points) {
    for (const auto& p : points) {
        if (m_tool == "brush")
            brush::appendBrushPoint(m_customPoints, p, &*m_settings.brushDefinition);
        else
            m_strokePoints.push_back(p);
    }
}

void ToolEngine::emitPoints(Effects& fx, std::span<const StrokePoint> points) {
    if (m_strokeId.empty() || !m_core.collabActive())
        return;
    Json list = Json::array();
    for (const auto& p : points)
        list.push_back(pointJson(p));
    fx.events.push_back(
        {"stroke:points",
         dumpJson({{"strokeId", m_strokeId}, {"userId", m_core.collabUserId()}, {"points", std::move(list)}}),
         {}});
}

ToolEffects ToolEngine::addStrokePoints(std::span<const StrokePoint> points) {
    ToolEffects out;
    if (m_drawing && !m_core.drawing())
        resetStroke();
    if (!m_drawing)
        return out;
    std::vector<StrokePoint> stabilised;
    for (const auto& p : points) {
        auto released = m_stabilizer.push(p);
        stabilised.insert(stabilised.end(), released.begin(), released.end());
    }
    if (stabilised.empty())
        return out;
    appendStabilised(stabilised);
    m_framePending = true;
    emitPoints(out.effects, stabilised);
    return out;
}

void ToolEngine::uploadFrame(ToolEffects& out) {
    out.effects.render = true;
    TileSnapshot* snapshot = m_core.strokeSnapshot();
    std::optional<PixelRect> frame = clipToCanvas(m_frameDirty, m_core.width(), m_core.height());
    m_frameDirty = {};
    if (!snapshot) {
        out.effects.upload(m_layerId);
        return;
    }
    if (!frame)
        return;
    out.tileLayerId = m_layerId;
    for (TileKey key : snapshot->capturedKeys()) {
        auto tile = snapshot->tile(key);
        if (tile && meets(tile->rect(), *frame))
            out.tiles.push_back(tile->rect());
    }
}

ToolEffects ToolEngine::renderFrame() {
    ToolEffects out;
    if (!m_framePending)
        return out;
    m_framePending = false;
    if (!m_drawing)
        return out;
    if (!m_core.drawing()) {
        // Undo, a load or a clear ended the stroke inside the core.
        resetStroke();
        return out;
    }
    if (m_tool == "brush")
        flushCustomBrush(false);
    else
        renderPointerToolStroke();
    uploadFrame(out);
    return out;
}

ToolEffects ToolEngine::endStroke() {
    ToolEffects out;
    if (m_drawing && !m_core.drawing())
        resetStroke();
    if (!m_drawing)
        return out;
    auto tail = m_stabilizer.finish();
    if (!tail.empty()) {
        appendStabilised(tail);
        emitPoints(out.effects, tail);
    }
    m_stabilizer.clear();
    m_drawing = false;
    m_framePending = false;
    if (m_core.drawing()) {
        if (m_tool == "brush")
            flushCustomBrush(true);
        else
            renderPointerToolStroke();
        merge(out.effects, m_core.endStroke());
    }
    resetStroke();
    out.effects.render = true;
    return out;
}

ToolEffects ToolEngine::cancelStroke() {
    ToolEffects out;
    if (!m_drawing)
        return out;
    m_drawing = false;
    m_framePending = false;
    m_stabilizer.clear();
    if (TileSnapshot* snapshot = m_core.strokeSnapshot()) {
        out.tileLayerId = m_layerId;
        for (TileKey key : snapshot->capturedKeys())
            if (auto tile = snapshot->tile(key))
                out.tiles.push_back(tile->rect());
    }
    merge(out.effects, m_core.cancelStroke());
    resetStroke();
    out.effects.render = true;
    return out;
}

void ToolEngine::resetStroke() {
    m_drawing = false;
    m_framePending = false;
    m_strokePoints.clear();
    m_customPoints.clear();
    m_strokeDirty = {};
    m_frameDirty = {};
    m_strokeId.clear();
    if (!m_offscreenUsed.empty()) {
        m_offscreen.view().sub(m_offscreenUsed).clear();
        m_offscreenUsed = {};
    }
    m_penCurvesDrawn = 0;
    m_penTails.clear();
}

// Every frame of a pen or pencil stroke must show the whole stroke drawn at once over the
// pixels from before it (its overlaps never build up). Its finished pieces stay in the
// scratch, so a frame draws the new ones and the tail, then composes again only what
// changed: the captured tiles under the stroke's head for a hard pen, the head grown by
// the blur's reach when soft, grained on the way for the pencil. The pixels are those of
// drawing everything (within a level where blur sums or crossing mirror copies round
// differently), at the cost of the head.
void ToolEngine::drawPenFrame(Raster& raster, TileSnapshot& snapshot,
                              const std::vector<std::vector<StrokePoint>>& sets, raster::IntRect frame,
                              double softness) {
    const int W = raster.width(), H = raster.height();
    const raster::IntRect canvas{0, 0, W, H};
    const double S = m_settings.brushSize;
    if (m_offscreen.width() != W || m_offscreen.height() != H) {
        m_offscreen.resize(W, H);
        m_offscreenUsed = {};
        m_penCurvesDrawn = 0;
        m_penTails.clear();
    }
    raster::BitmapView scratch = m_offscreen.view();
    const bool eraser = m_tool == "eraser";
    const bool pencil = m_tool == "pencil";
    const auto& c = m_settings.color;
    raster::ColorF color =
        eraser ? raster::ColorF{1, 1, 1, 1}
               : raster::ColorF{static_cast<float>(c.r / 255.0), static_cast<float>(c.g / 255.0),
                                static_cast<float>(c.b / 255.0), 1};
    auto unite = [](raster::IntRect a, raster::IntRect b) {
        if (a.empty())
            return b;
        if (b.empty())
            return a;
        int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
        return raster::IntRect{l, t, std::max(a.right(), b.right()) - l,
                               std::max(a.bottom(), b.bottom()) - t};
    };

    // The pencil's pieces are its segments between samples (a lone sample is its tail);
    // the pen's are the curves through the midpoints. Mirror copies have as many as the
    // stroke, so they stay in step with it.
    brush::ResolvedBrushSettings pencilLook;
    if (pencil) {
        pencilLook = brush::pencilBrushSettings(c, S, m_settings.hardness);
        pencilLook.taperInput = brush::taperInputForPointer(m_pointerType);
    }
    auto boundsOf = [&](std::span<const brush::BrushStrokePoint> points) {
        auto b = brush::brushStrokeBounds(points, pencilLook);
        if (b.empty())
            return raster::IntRect{};
        int l = static_cast<int>(std::floor(b.left)), t = static_cast<int>(std::floor(b.top));
        return raster::IntRect{l, t, static_cast<int>(std::ceil(b.left + b.width)) - l,
                               static_cast<int>(std::ceil(b.top + b.height)) - t}
            .intersected(canvas);
    };
    const std::size_t n = m_strokePoints.size();
    const std::size_t pieces = pencil ? (n >= 2 ? n - 1 : 0) : penCurveCount(n);
    const auto from = static_cast<std::size_t>(m_penCurvesDrawn);
    m_penTails.resize(sets.size());
    std::vector<raster::IntRect> changed(sets.size()), tails(sets.size());
    bool anything = false;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        changed[k] = m_penTails[k];
        if (pencil) {
            // Only the new segments' samples are converted: a frame costs the head, not the stroke.
            for (std::size_t i = from; i < pieces; ++i) {
                const std::array<brush::BrushStrokePoint, 2> ends{asBrushPoint(sets[k][i]),
                                                                  asBrushPoint(sets[k][i + 1])};
                brush::drawPathSegment(scratch, ends[0], ends[1], pencilLook, std::nullopt,
                                       raster::CompositeOp::SourceOver);
                changed[k] = unite(changed[k], boundsOf(ends));
            }
        } else {
            changed[k] = unite(changed[k], drawPenCurves(scratch, sets[k], S, eraser, color, from, pieces));
        }
        const std::array<brush::BrushStrokePoint, 1> lone{asBrushPoint(sets[k][0])};
        tails[k] = pencil ? (n == 1 ? boundsOf(lone) : raster::IntRect{}) : penTailBounds(sets[k], S, canvas);
        changed[k] = unite(changed[k], tails[k]).intersected(canvas);
        m_offscreenUsed = unite(m_offscreenUsed, changed[k]);
        m_penTails[k] = tails[k];
        anything = anything || !changed[k].empty();
    }
    m_penCurvesDrawn = static_cast<std::ptrdiff_t>(pieces);
    if (!anything)
        return;

    // Tails live in the scratch only while this frame composes them; each is kept before
    // it is drawn and all are put back in reverse order, so overlapping tails undo cleanly.
    m_penTailBackups.resize(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const raster::IntRect tail = tails[k];
        auto rowBytes = static_cast<std::size_t>(tail.width) * 4;
        m_penTailBackups[k].resize(rowBytes * static_cast<std::size_t>(std::max(0, tail.height)));
        for (int row = 0; row < tail.height; ++row)
            std::copy_n(scratch.sub(tail).row(row), rowBytes, m_penTailBackups[k].data() + rowBytes * row);
        if (pencil && n == 1)
            brush::drawPathSegment(scratch, asBrushPoint(sets[k][0]), asBrushPoint(sets[k][0]), pencilLook,
                                   std::nullopt, raster::CompositeOp::SourceOver);
        else if (!pencil)
            drawPenTail(scratch, sets[k], S, eraser, color);
    }
    auto putTailsBack = [&] {
        for (std::size_t k = sets.size(); k-- > 0;) {
            const raster::IntRect tail = tails[k];
            auto rowBytes = static_cast<std::size_t>(tail.width) * 4;
            for (int row = 0; row < tail.height; ++row)
                std::copy_n(m_penTailBackups[k].data() + rowBytes * row, rowBytes,
                            scratch.sub(tail).row(row));
        }
    };

    raster::CompositeOp op = pencil                      ? raster::CompositeOp::Multiply
                             : eraser && !onPaperLayer() ? raster::CompositeOp::DestinationOut
                                                         : raster::CompositeOp::SourceOver;
    auto alpha = static_cast<float>(std::clamp(m_settings.opacity, 0.0, 1.0));
    raster::BitmapView layer = viewOf(raster);
    auto captured = clipToCanvas(m_strokeDirty, W, H);
    if (!captured) {
        putTailsBack();
        return;
    }
    const raster::IntRect capturedBox{captured->x, captured->y, captured->width, captured->height};

    auto selection = m_core.drawingSelection();
    const bool onCopy = softness > 0 || pencil || selection;
    auto compose = [&](raster::IntRect region) {
        if (onCopy) {
            // The three box passes reach at most 3 sigma + 3 pixels.
            const int reach = softness > 0 ? static_cast<int>(std::ceil(3 * softness)) + 4 : 0;
            auto grown = [&](raster::IntRect r, int by) {
                return raster::IntRect{r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}.intersected(
                    canvas);
            };
            // A whole redraw composes the frame box, grown by the blur's reach when soft.
            const int frameReach = softness > 0 ? static_cast<int>(std::ceil(3 * softness)) : 0;
            raster::IntRect out =
                grown(region, reach).intersected(capturedBox).intersected(grown(frame, frameReach));
            if (!out.empty()) {
                // Worked on a copy with a reach of margin around it, as the whole scratch would be there.
                raster::IntRect in = grown(out, reach);
                if (m_composite.width() != in.width || m_composite.height() != in.height)
                    m_composite.resize(in.width, in.height);
                raster::BitmapView source = scratch.sub(in), copy = m_composite.view();
                for (int row = 0; row < in.height; ++row)
                    std::copy_n(source.row(row), static_cast<std::size_t>(in.width) * 4, copy.row(row));
                if (pencil) {
                    raster::IntRect grained = frame.intersected(in);
                    if (!grained.empty())
                        brush::applyGrainNoise(
                            copy.sub({grained.x - in.x, grained.y - in.y, grained.width, grained.height}),
                            grained.x, grained.y, 1.0);
                }
                if (softness > 0) {
                    std::optional<raster::Rgba8> strokeColor;
                    if (!pencil)
                        strokeColor =
                            eraser ? raster::Rgba8{255, 255, 255, 255}
                                   : raster::Rgba8{static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                                   static_cast<uint8_t>(c.b), 255};
                    softenStroke(copy, softness, m_blurPlanes, strokeColor);
                }
                raster::BitmapView shown = copy.sub({out.x - in.x, out.y - in.y, out.width, out.height});
                if (selection)
                    clipSourceToSelection(shown, out.x, out.y, *selection);
                snapshot.restoreWithin({out.x, out.y, out.width, out.height});
                raster::drawBitmap(layer, shown, out.x, out.y, alpha, op);
                m_frameDirty = unionRect(
                    m_frameDirty, DirtyRect{static_cast<double>(out.x), static_cast<double>(out.y),
                                            static_cast<double>(out.width), static_cast<double>(out.height)});
            }
            return;
        }
        DirtyRect changedArea{static_cast<double>(region.x), static_cast<double>(region.y),
                              static_cast<double>(region.width), static_cast<double>(region.height)};
        snapshot.restore(changedArea);
        // Never land outside the captured tiles: what is not captured cannot be restored or undone.
        const PixelRect changedPixels{region.x, region.y, region.width, region.height};
        for (TileKey key : snapshot.capturedKeys()) {
            auto t = snapshot.tile(key);
            if (!t || !meets(t->rect(), changedPixels))
                continue;
            PixelRect r = t->rect();
            raster::IntRect box = raster::IntRect{r.x, r.y, r.width, r.height}.intersected(capturedBox);
            if (box.empty())
                continue;
            raster::drawBitmap(layer, scratch.sub(box), box.x, box.y, alpha, op);
            m_frameDirty = unionRect(m_frameDirty,
                                     DirtyRect{static_cast<double>(r.x), static_cast<double>(r.y),
                                               static_cast<double>(r.width), static_cast<double>(r.height)});
        }
    };
    for (raster::IntRect region : changed)
        if (!region.empty())
            compose(region);
    putTailsBack();
}

void ToolEngine::renderPointerToolStroke() {
    Raster* raster = m_core.layerPixels(m_layerId);
    TileSnapshot* snapshot = m_core.strokeSnapshot();
    if (!raster || !snapshot || m_strokePoints.empty())
        return;
    const int W = raster->width(), H = raster->height();
    const double S = m_settings.brushSize;
    const double r = (1 - m_settings.hardness / 100) * S / 2;

    std::vector<std::vector<StrokePoint>> sets{m_strokePoints};
    for (auto& set : mirroredPointSets(m_strokePoints))
        sets.push_back(std::move(set));

    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    const double capture = std::ceil(S / 2 + 3 * r) + 4 + 8;
    DirtyRect area;
    for (const auto& set : sets) {
        double sx0 = INFINITY, sy0 = INFINITY, sx1 = -INFINITY, sy1 = -INFINITY;
        for (const auto& p : set) {
            sx0 = std::min(sx0, p.x);
            sy0 = std::min(sy0, p.y);
            sx1 = std::max(sx1, p.x);
            sy1 = std::max(sy1, p.y);
        }
        area =
            unionRect(area, {sx0 - capture, sy0 - capture, sx1 - sx0 + 2 * capture, sy1 - sy0 + 2 * capture});
        minX = std::min(minX, sx0);
        minY = std::min(minY, sy0);
        maxX = std::max(maxX, sx1);
        maxY = std::max(maxY, sy1);
    }
    const double pad = std::ceil(S / 2 + r) + 4;
    int left = static_cast<int>(std::max(0.0, std::floor(minX - pad)));
    int top = static_cast<int>(std::max(0.0, std::floor(minY - pad)));
    int width = static_cast<int>(std::min<double>(W - left, std::ceil(maxX - minX + 2 * pad + 1)));
    int height = static_cast<int>(std::min<double>(H - top, std::ceil(maxY - minY + 2 * pad + 1)));
    if (width <= 0 || height <= 0)
        return;
    IntRect frame{left, top, width, height};
    const bool soft = r > 0.5;

    snapshot->ensure(area);
    m_strokeDirty = unionRect(m_strokeDirty, area);
    const PenLook look{S,          m_settings.hardness, m_settings.opacity, m_settings.color, m_mirror.mode,
                       m_mirror.x, m_mirror.y};
    if (m_penCurvesDrawn >= 0 && !m_offscreenUsed.empty() && look != m_penLook)
        m_penCurvesDrawn = -1;
    m_penLook = look;
    // The pencil's colour follows pressure, so where mirror copies cross, the one drawn
    // last must stay on top: only a whole redraw keeps that order.
    if (m_penCurvesDrawn >= 0 && (sets.size() == 1 || m_tool != "pencil")) {
        drawPenFrame(*raster, *snapshot, sets, {left, top, width, height}, soft ? r : 0);
        return;
    }
    m_penCurvesDrawn = -1;
    m_frameDirty = unionRect(m_frameDirty, area);
    if (soft)
        snapshot->restore();
    else
        snapshot->restore(DirtyRect{static_cast<double>(left), static_cast<double>(top),
                                    static_cast<double>(width), static_cast<double>(height)});

    // The scratch is document-sized and kept; only what earlier frames drew is cleared.
    if (m_offscreen.width() != W || m_offscreen.height() != H) {
        m_offscreen.resize(W, H);
        m_offscreenUsed = {};
    }
    raster::BitmapView scratch = m_offscreen.view();
    if (!m_offscreenUsed.empty())
        scratch.sub(m_offscreenUsed).clear();
    m_offscreenUsed = frame;

    const auto& c = m_settings.color;
    if (m_tool == "pencil") {
        brush::ResolvedBrushSettings pencil = brush::pencilBrushSettings(c, S, m_settings.hardness);
        pencil.taperInput = brush::taperInputForPointer(m_pointerType);
        for (const auto& set : sets) {
            std::vector<brush::BrushStrokePoint> points;
            for (const auto& p : set)
                points.push_back(asBrushPoint(p));
            brush::drawPencilStroke(scratch, points, pencil, raster::CompositeOp::SourceOver);
        }
        brush::applyPencilGrain(scratch, left, top, width, height);
    } else {
        bool eraser = m_tool == "eraser";
        raster::ColorF color =
            eraser ? raster::ColorF{1, 1, 1, 1}
                   : raster::ColorF{static_cast<float>(c.r / 255.0), static_cast<float>(c.g / 255.0),
                                    static_cast<float>(c.b / 255.0), 1};
        for (const auto& set : sets)
            drawPenPoints(scratch, set, S, eraser, color);
    }

    std::optional<raster::Rgba8> strokeColor;
    if (m_tool == "eraser")
        strokeColor = raster::Rgba8{255, 255, 255, 255};
    else if (m_tool == "pen")
        strokeColor = raster::Rgba8{static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                    static_cast<uint8_t>(c.b), 255};
    raster::CompositeOp op = m_tool == "pencil"                      ? raster::CompositeOp::Multiply
                             : m_tool == "eraser" && !onPaperLayer() ? raster::CompositeOp::DestinationOut
                                                                     : raster::CompositeOp::SourceOver;
    IntRect box = frame;
    if (soft) {
        int spread = static_cast<int>(std::ceil(3 * r));
        box = IntRect{left - spread, top - spread, width + 2 * spread, height + 2 * spread}.intersected(
            {0, 0, W, H});
    }
    // Never land outside the captured tiles: what is not captured cannot be restored or undone.
    if (auto captured = clipToCanvas(m_strokeDirty, W, H))
        box = box.intersected({captured->x, captured->y, captured->width, captured->height});
    if (box.empty())
        return;
    auto selection = m_core.drawingSelection();
    auto alpha = static_cast<float>(std::clamp(m_settings.opacity, 0.0, 1.0));
    raster::BitmapView layer = viewOf(*raster);
    if (!soft && !selection) {
        raster::drawBitmap(layer, scratch.sub(box), box.x, box.y, alpha, op);
        return;
    }
    if (m_composite.width() != box.width || m_composite.height() != box.height)
        m_composite.resize(box.width, box.height);
    raster::BitmapView from = scratch.sub(box), to = m_composite.view();
    for (int row = 0; row < box.height; ++row)
        std::copy_n(from.row(row), static_cast<std::size_t>(box.width) * 4, to.row(row));
    if (soft)
        softenStroke(m_composite.view(), r, m_blurPlanes, strokeColor);
    if (selection)
        clipSourceToSelection(m_composite.view(), box.x, box.y, *selection);
    raster::drawBitmap(layer, m_composite.view(), box.x, box.y, alpha, op);
}

void ToolEngine::flushCustomBrush(bool final) {
    Raster* raster = m_core.layerPixels(m_layerId);
    TileSnapshot* snapshot = m_core.strokeSnapshot();
    std::optional<brush::ResolvedBrushSettings> settings = activeBrushSettings();
    if (!raster || !snapshot || !settings || m_customPoints.empty())
        return;
    std::vector<std::vector<brush::BrushStrokePoint>> mirrored;
    if (m_mirror.mode != MirrorMode::None)
        mirrored = tools::mirroredPointSets<brush::BrushStrokePoint>(m_mirror, m_customPoints);
    bool full =
        final || (m_customPoints.size() >= 2 && brush::isTaperLivePreview(*settings)) || !mirrored.empty();

    DirtyRect area = toDirty(brush::brushStrokeBounds(m_customPoints, *settings));
    for (const auto& set : mirrored)
        area = unionRect(area, toDirty(brush::brushStrokeBounds(set, *settings)));
    if (area.isEmpty())
        return;
    snapshot->ensure(area);
    m_strokeDirty = unionRect(m_strokeDirty, area);
    DirtyRect frameArea = area;
    if (!full) {
        std::size_t from = m_incremental.segmentEndIndex > 0 ? m_incremental.segmentEndIndex - 1 : 0;
        frameArea = toDirty(brush::brushStrokeBounds(std::span(m_customPoints).subspan(from), *settings));
    }
    m_frameDirty = unionRect(m_frameDirty, frameArea);

    brush::BrushImages images;
    if (m_settings.brushTipImage && !m_settings.brushTipImage->empty())
        images.tip = m_settings.brushTipImage->view();
    raster::BitmapView layer = viewOf(*raster);
    if (full) {
        snapshot->restore();
        brush::WholeStrokeOptions options;
        options.grainOffset = m_incremental.grainOffset;
        options.strokeColorSeed = m_incremental.strokeColorSeed;
        options.strokeSeed = m_incremental.strokeSeed;
        brush::renderBrushStroke(layer, m_customPoints, *settings, images, options, m_brushScratch);
        for (const auto& set : mirrored)
            brush::renderBrushStroke(layer, set, *settings, images, options, m_brushScratch);
    } else if (m_customPoints.size() >= 2) {
        m_incremental = brush::renderBrushStrokeIncremental(layer, m_customPoints, m_incremental, *settings,
                                                            images, m_brushScratch);
    }
    if (auto selection = m_core.drawingSelection())
        if (auto clip = clipToCanvas(full ? area : frameArea, raster->width(), raster->height()))
            clipLayerToSelection(*raster, *snapshot, *clip, *selection);
}

FillResult ToolEngine::performFill(const std::string& layerId, double x, double y, bool isBackground,
                                   const std::string& fillId) {
    FillResult result;
    const Layer* layer = m_core.layer(layerId);
    if (!layer || layer->meta.isVector())
        return result;
    result.attempted = true;
    Raster* raster = m_core.layerPixels(layerId);
    if (raster && std::isfinite(x) && std::isfinite(y) && std::abs(x) < 1e9 && std::abs(y) < 1e9) {
        raster::BitmapView pixels = viewOf(*raster);
        auto selection = m_core.drawingSelection();
        auto box = m_fill.plan(pixels, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                               m_settings.color, isBackground, selection.get());
        if (box) {
            m_fillSnapshot.reset(raster);
            m_fillSnapshot.ensure(DirtyRect{static_cast<double>(box->x), static_cast<double>(box->y),
                                            static_cast<double>(box->width),
                                            static_cast<double>(box->height)});
            m_fill.apply(pixels);
            TileDiff diff = m_fillSnapshot.finish();
            m_fillSnapshot.reset(nullptr);
            if (!diff.isEmpty()) {
                merge(result.effects, m_core.pushPixelEntry(layerId, std::move(diff), "fill"));
                if (!fillId.empty() && m_core.collabActive()) {
                    const auto& c = m_settings.color;
                    result.effects.events.push_back({"fill:apply",
                                                     dumpJson({{"fillId", fillId},
                                                               {"userId", m_core.collabUserId()},
                                                               {"layerId", layerId},
                                                               {"x", x},
                                                               {"y", y},
                                                               {"color", Json::array({c.r, c.g, c.b})},
                                                               {"isBackground", isBackground}}),
                                                     {}});
                }
            }
        }
    }
    result.effects.upload(layerId);
    result.effects.thumbnail(layerId);
    result.effects.layersChanged = true;
    result.effects.render = true;
    return result;
}

} // namespace pm::tools
