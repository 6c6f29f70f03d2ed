/*
 * Handles the floating marquee, the drawing selection mask and the clipboard. createMarquee lifts
 * the pixels under a box or lasso into selectionCanvas and keeps a copy of the layer with the hole
 * (layerBackground). updateMarquee and mirrorSelection redraw the piece over that copy through
 * applyMarqueeToLayer. pushMarqueeChanges diffs the layer against m_marqueeHistoryBase to record a
 * history step, and commit, delete and revert end the float through dropMarqueeState. liveMarquee
 * gates these methods and discards leftover state once m_floatingMarquee is false.
 */
#include "document/PixelBuffers.h"
#include "document/SketchCore.h"
#include "shape/ScanlineFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pm {

namespace {

raster::BitmapView viewOf(Raster& r) {
    return {r.data(), r.width(), r.height(), static_cast<int>(r.stride())};
}

// An empty side is ignored rather than merged, so only real areas widen the result.
raster::IntRect unite(raster::IntRect a, raster::IntRect b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

// Clipped to the destination's bounds; from must be at least as large, four bytes per pixel.
void copyRegion(Raster& to, Raster const& from, raster::IntRect r) {
    r = r.intersected({0, 0, to.width(), to.height()});
    for (int y = r.y; y < r.bottom(); ++y)
        std::memcpy(to.pixel(r.x, y), from.pixel(r.x, y), static_cast<size_t>(r.width) * 4);
}

// True for equal corners and a rotation that is a multiple of 360 (fmod gives 0 for 0, 360 or
// -720); only a's rotation is read.
bool sameBox(selection::SelectionGeometry const& a, selection::SelectionGeometry const& b) {
    double turn = std::fmod(a.rotation, 360.0);
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && turn == 0;
}

} // namespace

// A background layer counts as paper only while no reference layer exists.
bool SketchCore::isPaperLayer(std::string const& id) const {
    auto const* l = layer(id);
    return l && l->meta.isBackground() && std::none_of(m_layers.begin(), m_layers.end(), [](Layer const& x) {
               return x.meta.isReference();
           });
}

MarqueeState* SketchCore::liveMarquee() {
    if (!m_floatingMarquee) {
        // Undo, redo or a load let go of it without telling this side.
        dropMarqueeState();
        return nullptr;
    }
    // A set flag without stored state also yields null.
    return m_marquee ? &*m_marquee : nullptr;
}

void SketchCore::dropMarqueeState() {
    m_marquee.reset();
    m_marqueeHistoryBase.reset();
    m_floatingMarquee = false;
}

std::optional<std::string> SketchCore::marqueeLayer() const {
    auto const* m = marquee();
    if (!m || !layer(m->layerId))
        return std::nullopt;
    return m->layerId;
}

std::optional<selection::SelectionGeometry> SketchCore::drawingSelectionGeometry() const {
    // Reported only while the active selection is the same mask object this class built and kept
    // in m_drawingMask.
    if (!m_drawingSelection || m_drawingSelection != m_drawingMask)
        return std::nullopt;
    return m_drawingGeometry;
}

Effects SketchCore::createMarquee(double x1, double y1, double x2, double y2,
                                  std::vector<raster::PointF> const& lasso) {
    Effects fx;
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
        return fx;
    if (x2 < x1)
        std::swap(x1, x2);
    if (y2 < y1)
        std::swap(y1, y2);
    auto const* active = activeLayer();
    if (!active || !active->meta.isDrawable() || !active->meta.visible)
        return fx;
    // Clamped before converting: a box far off the canvas must not overflow an int.
    double cx1 = std::clamp(x1, 0.0, double(m_width)), cy1 = std::clamp(y1, 0.0, double(m_height));
    int x = static_cast<int>(std::floor(cx1)), y = static_cast<int>(std::floor(cy1));
    // Example with m_width 100: x1=-20 and x2=30 give cx1=0, x=0 and w=min(100, ceil(30))=30. A
    // box entirely left of the canvas, such as -50..-10, gives w=0 and is refused.
    int w = static_cast<int>(std::min(double(m_width - x), std::ceil(std::clamp(x2 - cx1, 0.0, 1e9))));
    int h = static_cast<int>(std::min(double(m_height - y), std::ceil(std::clamp(y2 - cy1, 0.0, 1e9))));
    if (w < 1 || h < 1)
        return fx;
    // An existing float is committed first, and its effects are carried into the result.
    if (liveMarquee())
        fx = commitMarquee();

    std::string layerId = active->meta.id;
    Raster& pixels = *findLayer(layerId)->canvas;
    // Full copy taken before anything is cut: it becomes both the lift original and the history
    // base.
    auto original = std::make_shared<Raster>(pixels);

    MarqueeState m;
    m.layerId = layerId;
    m.selectionCanvas = Raster(w, h);
    // The piece starts as an exact copy of the box; cut then fixes alpha on both sides.
    pixels.readBlock({x, y, w, h}, m.selectionCanvas.data());

    // The lasso in box pixels, and as fractions of the box so it follows later moves.
    std::vector<raster::PointF> normalized;
    shape::ScanlineFill outline;
    // Fewer than three points means a plain box; non-finite points are dropped from the polygon.
    if (lasso.size() >= 3) {
        std::vector<raster::PointF> local;
        local.reserve(lasso.size());
        for (auto const& p : lasso) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                continue;
            local.push_back({p.x - x, p.y - y});
            // Example: for a box at x,y with w=50 and h=20, the point (x+25, y+10) is stored as
            // (0.5, 0.5).
            normalized.push_back({(p.x - x) / w, (p.y - y) / h});
        }
        outline.addPolygon(local);
    }
    bool paper = isPaperLayer(layerId);
    // Second copy that has the lifted region cut out; the piece is later drawn over it.
    auto background = std::make_shared<Raster>(pixels);
    // Splits pixels [from, to) of a box row by coverage c: the piece keeps c of its
    // alpha, the layer the rest (paper turns white where it is taken, not clear).
    auto cut = [&](int row, int from, int to, int c) {
        if (to <= from)
            return;
        std::uint8_t* piece = m.selectionCanvas.pixel(from, row);
        std::uint8_t* left = background->pixel(x + from, y + row);
        size_t n = static_cast<size_t>(to - from);
        // Uncovered: the pixel stays in the layer, and the piece drops it by zeroing alpha.
        if (c == 0) {
            for (size_t i = 0; i < n; ++i)
                piece[4 * i + 3] = 0;
            return;
        }
        // Fully covered: the piece keeps the pixel as copied.
        if (c == 255) {
            if (paper)
                std::memset(left, 255, n * 4);
            else
                for (size_t i = 0; i < n; ++i)
                    left[4 * i + 3] = 0;
            return;
        }
        int keep = 255 - c;
        for (size_t i = 0; i < n; ++i, piece += 4, left += 4) {
            // Partial coverage rounds to nearest. Example with c=64: piece alpha 200 becomes
            // (12800+127)/255=50, and a layer alpha of 255 keeps (255*191+127)/255=191. On paper,
            // a channel of 0 moves toward white as (0+255*64+127)/255=64.
            piece[3] = static_cast<std::uint8_t>((piece[3] * c + 127) / 255);
            // Off paper only alpha (k=3) is scaled; on paper all four channels blend toward white.
            int channels = paper ? 4 : 1;
            for (int k = 4 - channels; k < 4; ++k)
                left[k] = static_cast<std::uint8_t>((left[k] * keep + (paper ? 255 * c : 0) + 127) / 255);
        }
    };
    if (lasso.size() < 3) {
        for (int row = 0; row < h; ++row)
            cut(row, 0, w, 255);
    } else {
        int nextRow = 0; // rows the outline leaves out go wholly to the layer
        outline.render({0, 0, w, h}, raster::FillRule::NonZero,
                       [&](int row, std::span<shape::CoverageRun const> runs) {
                           for (; nextRow < row; ++nextRow)
                               cut(nextRow, 0, w, 0);
                           int col = 0;
                           for (auto const& r : runs) {
                               // Gaps before, between and after runs go wholly to the layer.
                               cut(row, col, r.x, 0);
                               cut(row, r.x, r.x + r.length, r.value);
                               col = r.x + r.length;
                           }
                           cut(row, col, w, 0);
                           nextRow = row + 1;
                       });
        for (; nextRow < h; ++nextRow)
            cut(nextRow, 0, w, 0);
    }
    // The float starts unrotated on the integer box actually lifted.
    m.geometry = {double(x), double(y), double(x + w), double(y + h), 0, std::move(normalized)};
    m.liftBox = m.geometry;
    m.liftOriginal = original;
    m.layerBackground = std::move(background);
    // drawn tracks the area last painted, so the next redraw covers it again.
    m.drawn = {x, y, w, h};
    m_marquee = std::move(m);
    m_marqueeHistoryBase = std::move(original);
    m_floatingMarquee = true;
    // Drawn where it was lifted the piece gives back the layer as it is: nothing to copy.
    fx.upload(layerId);
    fx.thumbnail(layerId);
    fx.layersChanged = fx.render = true;
    fx.selectionChanged = true;
    return fx;
}

void SketchCore::applyMarqueeToLayer(Effects& fx, bool dragFrame) {
    MarqueeState* m = liveMarquee();
    Layer* l = m ? findLayer(m->layerId) : nullptr;
    if (!m || !l || !m->layerBackground)
        return;
    Raster& pixels = *l->canvas;
    raster::IntRect canvas{0, 0, m_width, m_height};
    auto const& piece = m->selectionCanvas;
    // At its lift spot, unmirrored and unturned, the piece over the background equals the lifted
    // layer. So that area is copied back from liftOriginal instead of drawn.
    bool atLift = m->liftOriginal && !m->mirroredH && !m->mirroredV && sameBox(m->geometry, m->liftBox);
    raster::IntRect now =
        atLift ? raster::IntRect{int(m->liftBox.x1), int(m->liftBox.y1), piece.width(), piece.height()}
               : selection::PieceDrawer::bounds(piece.width(), piece.height(), m->geometry);
    // Example: a piece last drawn at {10,10,20,20} whose bounds are now {25,10,20,20} gives the
    // region {10,10,35,20}, clipped to the canvas.
    raster::IntRect region = unite(m->drawn, now).intersected(canvas);
    if (atLift) {
        copyRegion(pixels, *m->liftOriginal, region);
    } else {
        // Only the union of where the piece was and where it goes changes; each of its
        // pixels is written once, straight from the background and the lifted piece.
        Raster const& under = *m->layerBackground;
        raster::ConstBitmapView src{piece.data(), piece.width(), piece.height(),
                                    static_cast<int>(piece.stride())};
        raster::ConstBitmapView background{under.data(), under.width(), under.height(),
                                           static_cast<int>(under.stride())};
        // Only turns: a plain scale samples cheaply enough that the coarse grid's
        // extra pass over the frame cost more than it saved.
        bool turned = std::fmod(m->geometry.rotation, 360.0) != 0;
        // A coarser draft step is used only while dragging a turned piece. coarse records whether
        // it was, so pushMarqueeChanges redraws at full resolution.
        int step = dragFrame && turned ? selection::PieceDrawer::draftStep(now.intersected(canvas)) : 1;
        m->drawer.drawOverCoarse(viewOf(pixels), background, src, m->geometry, region, step);
        m->coarse = step > 1;
    }
    if (atLift)
        m->coarse = false;
    m->drawn = now.intersected(canvas);
    fx.upload(m->layerId);
    fx.thumbnail(m->layerId);
    fx.layersChanged = fx.render = true;
}

Effects SketchCore::updateMarquee(MarqueePatch const& patch) {
    Effects fx;
    MarqueeState* m = liveMarquee();
    if (!m)
        return fx;
    // Absent or non-finite values leave a field unchanged; others are clamped to ±1e7.
    auto set = [](double& field, std::optional<double> v) {
        if (v && std::isfinite(*v))
            field = std::clamp(*v, -1e7, 1e7);
    };
    set(m->geometry.x1, patch.x1);
    set(m->geometry.y1, patch.y1);
    set(m->geometry.x2, patch.x2);
    set(m->geometry.y2, patch.y2);
    set(m->geometry.rotation, patch.rotation);
    // true marks a drag frame, which allows the coarse draft for turned pieces.
    applyMarqueeToLayer(fx, true);
    fx.selectionChanged = true;
    return fx;
}

void SketchCore::pushMarqueeChanges(std::string const& label, Effects& fx) {
    MarqueeState* m = liveMarquee();
    Layer* l = m ? findLayer(m->layerId) : nullptr;
    if (!m || !l || !m_marqueeHistoryBase)
        return;
    // What is recorded is always drawn from the lifted piece at full resolution.
    if (m->coarse)
        applyMarqueeToLayer(fx);
    // The step holds only what differs from the base; with no difference no step is pushed.
    TileDiff diff = diffPixelBuffers(*m_marqueeHistoryBase, *l->canvas);
    if (diff.isEmpty())
        return;
    auto pushed = pushPixelEntry(m->layerId, std::move(diff), label);
    fx.historyChanged = fx.historyChanged || pushed.historyChanged;
    fx.dirty = fx.dirty || pushed.dirty;
    // The base may be shared with the lift's original, which must stay as it was.
    if (m_marqueeHistoryBase.use_count() == 1 && m_marqueeHistoryBase != m->liftOriginal)
        m_marqueeHistoryBase->copyFrom(*l->canvas);
    else
        m_marqueeHistoryBase = std::make_shared<Raster>(*l->canvas);
}

Effects SketchCore::commitMarqueeTransform() {
    Effects fx;
    pushMarqueeChanges("marquee", fx);
    return fx;
}

Effects SketchCore::commitMarquee() {
    Effects fx;
    if (!liveMarquee())
        return fx;
    pushMarqueeChanges("marquee", fx);
    dropMarqueeState();
    fx.selectionChanged = true;
    return fx;
}

Effects SketchCore::deleteMarquee() {
    Effects fx;
    MarqueeState* m = liveMarquee();
    if (!m)
        return fx;
    // Restoring the background leaves the hole where the piece was, and the removal is recorded as
    // marquee-delete.
    if (Layer* l = findLayer(m->layerId); l && m->layerBackground) {
        l->canvas->copyFrom(*m->layerBackground);
        fx.upload(m->layerId);
        fx.thumbnail(m->layerId);
        pushMarqueeChanges("marquee-delete", fx);
    }
    dropMarqueeState();
    fx.layersChanged = fx.selectionChanged = fx.render = true;
    return fx;
}

void SketchCore::revertUncommittedMarquee(Effects& fx) {
    // The layer goes back to the last recorded state, so changes not yet pushed are discarded.
    // selectionChanged is raised whenever any marquee existed.
    if (m_marquee && m_floatingMarquee && m_marqueeHistoryBase) {
        if (Layer* l = findLayer(m_marquee->layerId)) {
            l->canvas->copyFrom(*m_marqueeHistoryBase);
            fx.upload(m_marquee->layerId);
            fx.thumbnail(m_marquee->layerId);
            fx.layersChanged = fx.render = true;
        }
    }
    if (m_marquee)
        fx.selectionChanged = true;
    dropMarqueeState();
}

Effects SketchCore::mirrorSelection(bool horizontal) {
    Effects fx;
    if (MarqueeState* m = liveMarquee()) {
        auto& piece = m->selectionCanvas;
        // The mirror flags keep atLift false while flipped, and the drawer's cached state is
        // invalidated before the redraw. The flip is recorded at once.
        selection::flipBitmap(viewOf(piece), horizontal);
        selection::mirrorLasso(m->geometry.lassoPoints, horizontal);
        (horizontal ? m->mirroredH : m->mirroredV) ^= true;
        m->drawer.invalidate();
        applyMarqueeToLayer(fx);
        pushMarqueeChanges("marquee", fx);
        fx.selectionChanged = true;
        return fx;
    }
    // With no marquee the request goes to the selected shape.
    return mirrorSelectedShape(horizontal);
}

Effects SketchCore::activateDrawingSelection() {
    Effects fx;
    MarqueeState* m = liveMarquee();
    if (!m)
        return fx;
    // Copied before commitMarquee drops the state it lives in.
    selection::SelectionGeometry geometry = m->geometry;
    fx = commitMarquee();
    auto mask = std::make_shared<SelectionMask>();
    mask->width = m_width;
    mask->height = m_height;
    // The coverage spans the whole canvas and is computed from the float's geometry.
    mask->coverage = selection::selectionCoverage(geometry, m_width, m_height);
    m_drawingGeometry = std::move(geometry);
    m_drawingMask = mask;
    activateDrawingSelection(std::shared_ptr<SelectionMask const>(mask));
    // A new selection drops whatever m_drawingSelectionRedo held.
    m_drawingSelectionRedo.reset();
    fx.selectionChanged = true;
    return fx;
}

Effects SketchCore::clearDrawingSelection() {
    Effects fx;
    if (!m_drawingSelection)
        return fx;
    m_drawingSelection.reset();
    m_drawingMask.reset();
    fx.selectionChanged = true;
    return fx;
}

Effects SketchCore::clearSelectionState() {
    Effects fx;
    // Computed before clearing, so the flag reports whether anything was selected.
    bool any = liveMarquee() || m_drawingSelection || m_selectedTextLayerId || m_selectedShapeLayerId;
    // Changes the marquee made are kept and recorded rather than left without a way back.
    if (liveMarquee())
        pushMarqueeChanges("marquee", fx);
    dropMarqueeState();
    m_drawingSelection.reset();
    m_drawingMask.reset();
    m_selectedTextLayerId.reset();
    m_selectedShapeLayerId.reset();
    fx.selectionChanged = any;
    return fx;
}

Effects SketchCore::copySelection() {
    Effects fx;
    if (MarqueeState* m = liveMarquee()) {
        ClipboardContent c;
        c.kind = ClipboardContent::Kind::Marquee;
        c.width = m->selectionCanvas.width();
        c.height = m->selectionCanvas.height();
        c.rotation = m->geometry.rotation;
        // The clipboard keeps its own copy of the piece plus its size and rotation, not its
        // position.
        c.pixels = std::make_shared<Raster const>(m->selectionCanvas);
        m_clipboard = std::move(c);
        return fx;
    }
    // Copies the text or shape record with its name and opacity; a layer without that record
    // copies nothing.
    auto copyVector = [&](std::optional<std::string> const& id, bool text) {
        auto const* l = id ? layer(*id) : nullptr;
        auto const& record = text ? l->meta.text : l->meta.shape;
        if (!record)
            return;
        ClipboardContent c;
        c.kind = text ? ClipboardContent::Kind::Text : ClipboardContent::Kind::Shape;
        c.record = *record;
        c.name = l->meta.name;
        c.opacity = l->meta.opacity;
        m_clipboard = std::move(c);
    };
    if (auto id = selectedTextLayerId())
        copyVector(id, true);
    else if (auto shapeId = selectedShapeLayerId())
        copyVector(shapeId, false);
    return fx;
}

Effects SketchCore::pasteSelection(double x, double y, std::string const& newLayerId) {
    Effects fx;
    if (!m_clipboard || !std::isfinite(x) || !std::isfinite(y))
        return fx;
    if (m_clipboard->kind != ClipboardContent::Kind::Marquee)
        return pasteVector(*m_clipboard, x, y, newLayerId);
    auto const* active = activeLayer();
    // A piece pasted onto a hidden layer would float where nobody can see or place it.
    if (!active || !active->meta.isDrawable() || !active->meta.visible || !m_clipboard->pixels)
        return fx;
    if (liveMarquee())
        fx = commitMarquee();
    ClipboardContent const& c = *m_clipboard;
    std::string layerId = active->meta.id;
    auto current = std::make_shared<Raster>(*findLayer(layerId)->canvas);
    // The piece is centred on (x, y), kept inside the canvas and rounded to whole pixels. Example:
    // with a canvas 100 wide, a piece 40 wide and x=90, x-20=70 and min(60,70) gives left 60.
    double left = std::min(double(m_width - c.width), std::max(0.0, x - c.width / 2.0));
    double top = std::min(double(m_height - c.height), std::max(0.0, y - c.height / 2.0));
    left = std::round(left);
    top = std::round(top);
    MarqueeState m;
    m.layerId = layerId;
    m.selectionCanvas = *c.pixels;
    m.layerBackground = current;
    // There are no lasso points, so a pasted piece is rectangular and keeps the copied rotation.
    m.geometry = {left, top, left + c.width, top + c.height, c.rotation, {}};
    m_marquee = std::move(m);
    // The history base is a separate copy from layerBackground, so updates to it never touch the
    // background.
    m_marqueeHistoryBase = std::make_shared<Raster>(*current);
    m_floatingMarquee = true;
    applyMarqueeToLayer(fx);
    fx.selectionChanged = true;
    return fx;
}

Effects SketchCore::duplicateSelection(std::string const& newLayerId) {
    Effects fx;
    if (auto const* m = marquee()) {
        // The duplicate lands 16 pixels right and down from the piece's centre; the clipboard is
        // overwritten on the way.
        double cx = m->geometry.centerX() + 16, cy = m->geometry.centerY() + 16;
        copySelection();
        return pasteSelection(cx, cy, newLayerId);
    }
    // Without a marquee, the vector target gives the anchor, with the same 16-pixel offset.
    auto origin = vectorDuplicateTarget();
    if (!origin)
        return fx;
    copySelection();
    return pasteSelection(origin->x + 16, origin->y + 16, newLayerId);
}

} // namespace pm
