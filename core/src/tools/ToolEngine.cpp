/*
 * Drives a stroke on the active layer from pointer input. beginStroke opens the core's stroke and
 * announces it to collaborators, and addStrokePoints runs points through the stabiliser and queues
 * a frame. renderFrame draws the queued frame and lists the captured tiles it touched; endStroke
 * flushes the stabiliser tail and commits, and cancelStroke rolls back. Brush strokes paint
 * through the custom brush with mirrored point copies kept incrementally, while pen, pencil and
 * eraser use the pointer stroke renderer. addStrokePoints, renderFrame and endStroke first check
 * that the core is still drawing, since the core can end a stroke on its own.
 */
#include "tools/ToolEngine.h"

#include "brush/StrokePoints.h"
#include "tools/SelectionClip.h"
#include <algorithm>
#include <cmath>

namespace pm::tools {

namespace {

bool meets(const PixelRect& a, const PixelRect& b) {
    // Half-open overlap test: rectangles that only share an edge, such as x 0..64 and x 64..128,
    // do not meet.
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

} // namespace

ToolEngine::ToolEngine(SketchCore& core) : m_core(core) {}

void ToolEngine::setMirror(MirrorMode mode, std::optional<double> x, std::optional<double> y) {
    m_mirror.mode = mode;
    // An absent or non-finite coordinate keeps the previous axis; the mode always changes.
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
    // The eraser paints white only on a background layer, and only while no reference layer
    // exists.
    if (!l || !l->meta.isBackground())
        return false;
    return std::none_of(m_core.layers().begin(), m_core.layers().end(),
                        [](const Layer& layer) { return layer.meta.isReference(); });
}

ToolEffects ToolEngine::beginStroke(const StrokePoint& point, std::string pointerType, std::string strokeId,
                                    std::optional<uint32_t> strokeSeed) {
    ToolEffects out;
    const Tool tool = m_core.tool();
    const Layer* layer = m_core.activeLayer();
    // Tools that do not stroke, and layers that cannot be drawn on, return empty effects without
    // touching any state.
    if (!layer || !isStrokeTool(tool) || !m_core.isDrawableLayer(layer->meta.id))
        return out;
    if (tool == Tool::Brush && !m_settings.brushDefinition)
        return out;
    // A stroke still running is cancelled before the new one starts.
    if (m_drawing)
        out.effects.merge(cancelStroke().effects);

    m_tool = tool;
    m_pointerType = std::move(pointerType);
    m_layerId = layer->meta.id;
    m_drawing = true;
    m_stabilizer.reset(point);
    // strokeId is passed here before it is moved into m_strokeId.
    out.effects = m_core.beginStroke(m_layerId, strokeId);
    m_strokeId = std::move(strokeId);
    m_strokeDirty = {};
    m_frameDirty = {};
    m_framePieces.clear();
    m_strokePoints.clear();
    m_customPoints.clear();
    m_mirroredCustom.clear();
    std::optional<brush::ResolvedBrushSettings> settings;
    if (m_tool == Tool::Brush) {
        settings = activeBrushSettings();
        brush::appendBrushPoint(m_customPoints, point, &*m_settings.brushDefinition);
        // A seed from outside replays the same brush randomness; otherwise a fresh one is drawn,
        // and it is sent in the begin event below.
        m_incremental = brush::createBrushStrokeState(&*settings, std::nullopt,
                                                      strokeSeed ? *strokeSeed : brush::randomSeed32());
    } else {
        m_strokePoints.push_back(point);
    }
    // Even the first point waits for renderFrame to be drawn.
    m_framePending = true;

    // An empty stroke id marks a stroke that emits nothing, here or in emitPoints.
    if (!m_strokeId.empty()) {
        collab::StrokeBegin begin;
        begin.strokeId = m_strokeId;
        begin.layerId = m_layerId;
        begin.tool = m_tool;
        begin.color = m_settings.color;
        begin.brushSize = m_settings.brushSize;
        begin.opacity = m_settings.opacity;
        begin.hardness = m_settings.hardness;
        begin.pointerType = m_pointerType;
        begin.point = point;
        if (m_tool == Tool::Brush) {
            begin.brushId = m_settings.brushId;
            begin.strokeSeed = m_incremental.strokeSeed;
        }
        m_core.emit(out.effects, std::move(begin));
    }
    return out;
}

void ToolEngine::appendStabilised(std::span<const StrokePoint> points) {
    for (const auto& p : points) {
        if (m_tool == Tool::Brush)
            brush::appendBrushPoint(m_customPoints, p, &*m_settings.brushDefinition);
        else
            m_strokePoints.push_back(p);
    }
}

void ToolEngine::emitPoints(Effects& fx, std::span<const StrokePoint> points) {
    if (m_strokeId.empty())
        return;
    m_core.emit(fx, collab::StrokeStep{
                        collab::EventKind::StrokePoints, m_strokeId, {}, {points.begin(), points.end()}});
}

ToolEffects ToolEngine::addStrokePoints(std::span<const StrokePoint> points) {
    ToolEffects out;
    // The core ended the stroke on its own, so the engine's stroke state is dropped.
    if (m_drawing && !m_core.drawing())
        resetStroke();
    if (!m_drawing)
        return out;
    std::vector<StrokePoint> stabilised;
    for (const auto& p : points) {
        auto released = m_stabilizer.push(p);
        stabilised.insert(stabilised.end(), released.begin(), released.end());
    }
    // The stabiliser may hold back every point; then no frame is queued and nothing is emitted.
    if (stabilised.empty())
        return out;
    appendStabilised(stabilised);
    m_framePending = true;
    // Collaborators get the stabilised points, not the raw input, so they draw the same curve.
    emitPoints(out.effects, stabilised);
    return out;
}

void ToolEngine::uploadFrame(ToolEffects& out) {
    out.effects.render = true;
    TileSnapshot* snapshot = m_core.strokeSnapshot();
    // The frame's union is clipped to the canvas; when nothing is left, no tiles are listed.
    std::optional<PixelRect> frame = clipToCanvas(m_frameDirty, m_core.width(), m_core.height());
    std::vector<PixelRect> pieces;
    for (const raster::FloatRect& piece : m_framePieces)
        if (auto clipped = clipToCanvas(piece, m_core.width(), m_core.height()))
            pieces.push_back(*clipped);
    m_frameDirty = {};
    m_framePieces.clear();
    // Without a snapshot there are no tiles to list, so the whole layer is uploaded.
    if (!snapshot) {
        out.effects.upload(m_layerId);
        return;
    }
    if (!frame)
        return;
    out.tileLayerId = m_layerId;
    for (TileKey key : snapshot->capturedKeys()) {
        auto tile = snapshot->tile(key);
        if (!tile || !meets(tile->rect(), *frame))
            continue;
        // A captured tile must meet the frame's union and, when pieces were recorded, at least one
        // piece; with no pieces the union alone decides.
        if (pieces.empty() || std::any_of(pieces.begin(), pieces.end(),
                                          [&](const PixelRect& p) { return meets(tile->rect(), p); }))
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
    // The engine still thinks it draws, but the core ended the stroke.
    if (!m_core.drawing()) {
        // Undo, a load or a clear ended the stroke inside the core.
        resetStroke();
        return out;
    }
    if (m_tool == Tool::Brush)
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
    // The catch-up tail is appended and emitted before the last render, so the stroke ends at the
    // final pointer position.
    auto tail = m_stabilizer.finish();
    if (!tail.empty()) {
        appendStabilised(tail);
        emitPoints(out.effects, tail);
    }
    m_stabilizer.clear();
    m_drawing = false;
    m_framePending = false;
    // The last render passes final = true to the brush before the core commits the stroke.
    if (m_core.drawing()) {
        if (m_tool == Tool::Brush)
            flushCustomBrush(true);
        else
            renderPointerToolStroke();
        out.effects.merge(m_core.endStroke());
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
    // Every captured tile is listed, read before the core's cancelStroke runs.
    if (TileSnapshot* snapshot = m_core.strokeSnapshot()) {
        out.tileLayerId = m_layerId;
        for (TileKey key : snapshot->capturedKeys())
            if (auto tile = snapshot->tile(key))
                out.tiles.push_back(tile->rect());
    }
    out.effects.merge(m_core.cancelStroke());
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
    m_framePieces.clear();
    m_strokeId.clear();
    // Clears the renderer's stroke state; its scratch stays for the next stroke.
    m_pointer.reset();
}

void ToolEngine::renderPointerToolStroke() {
    // onPaper is set only for the eraser on a paper layer.
    PointerStrokeLook look{m_tool,
                           m_settings.color,
                           m_settings.brushSize,
                           m_settings.opacity,
                           m_settings.hardness,
                           m_pointerType,
                           m_mirror,
                           m_tool == Tool::Eraser && onPaperLayer()};
    auto selection = m_core.drawingSelection();
    m_pointer.render(m_core.layerPixels(m_layerId), m_core.strokeSnapshot(), m_strokePoints, look,
                     selection.get());
    // Pointer strokes add no pieces, so their tiles are chosen by this union alone.
    m_frameDirty = unionRect(m_frameDirty, m_pointer.takeFrameDirty());
}

void ToolEngine::updateMirroredCustomPoints() {
    if (m_mirror.mode == MirrorMode::None) {
        m_mirroredCustom.clear();
        m_mirroredFor = m_mirror;
        return;
    }
    // Copies are reused only while the mirror is unchanged and they are non-empty and no longer
    // than the source points.
    bool same = m_mirroredFor.mode == m_mirror.mode && m_mirroredFor.x == m_mirror.x &&
                m_mirroredFor.y == m_mirror.y && !m_mirroredCustom.empty() && !m_mirroredCustom[0].empty() &&
                m_mirroredCustom[0].size() <= m_customPoints.size();
    // The last copied point is mapped again: appending a point updates its predecessor.
    std::size_t from = same ? m_mirroredCustom[0].size() - 1 : 0;
    auto fresh =
        tools::mirroredPointSets<brush::BrushStrokePoint>(m_mirror, std::span(m_customPoints).subspan(from));
    // On a mirror change, or with nothing copied yet, every set is rebuilt from point 0.
    if (!same)
        m_mirroredCustom.assign(fresh.size(), {});
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        m_mirroredCustom[k].resize(from);
        m_mirroredCustom[k].insert(m_mirroredCustom[k].end(), fresh[k].begin(), fresh[k].end());
    }
    m_mirroredFor = m_mirror;
}

void ToolEngine::flushCustomBrush(bool final) {
    Raster* raster = m_core.layerPixels(m_layerId);
    TileSnapshot* snapshot = m_core.strokeSnapshot();
    std::optional<brush::ResolvedBrushSettings> settings = activeBrushSettings();
    if (!raster || !snapshot || !settings || m_customPoints.empty())
        return;
    updateMirroredCustomPoints();
    const auto& mirrored = m_mirroredCustom;
    brush::BrushImages images;
    if (m_settings.brushTipImage && !m_settings.brushTipImage->empty())
        images.tip = m_settings.brushTipImage->view();
    // Pieces from an earlier frame not yet uploaded are covered by the union only.
    bool pieced = m_frameDirty.empty() || !m_framePieces.empty();
    // paint returns this frame's area and advances m_incremental and m_strokeDirty.
    raster::FloatRect frame = m_brush.paint(*raster, *snapshot, m_customPoints, mirrored, *settings, images,
                                            m_incremental, final, m_strokeDirty);
    m_frameDirty = unionRect(m_frameDirty, frame);
    if (pieced)
        m_framePieces.insert(m_framePieces.end(), m_brush.frameAreas().begin(), m_brush.frameAreas().end());
    else
        m_framePieces.clear();
    // The selection clip runs after painting, once for each area painted this frame.
    if (auto selection = m_core.drawingSelection())
        for (const raster::FloatRect& piece : m_brush.frameAreas())
            if (auto clip = clipToCanvas(piece, raster->width(), raster->height()))
                clipLayerToSelection(*raster, *snapshot, *clip, *selection);
}

} // namespace pm::tools
