#include "tools/PointerStroke.h"

#include "brush/DabDraw.h"
#include "brush/Grain.h"
#include "brush/Pencil.h"
#include "brush/StrokePoints.h"
#include "brush/StrokeRenderer.h"
#include "raster/Composite.h"
#include "tools/PenStroke.h"
#include "tools/SelectionClip.h"
#include "tools/SoftBlur.h"
#include <algorithm>
#include <array>
#include <cmath>

namespace pm::tools {

using raster::IntRect;

namespace {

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

// What the look means for drawing, worked out the same way for a whole redraw and a frame.

// The opaque colour the pen's pieces are drawn in (the eraser's removal is drawn white).
raster::ColorF penColor(const PointerStrokeLook& look) {
    if (look.tool == Tool::Eraser)
        return {1, 1, 1, 1};
    const auto& c = look.color;
    return {static_cast<float>(c.r / 255.0), static_cast<float>(c.g / 255.0), static_cast<float>(c.b / 255.0),
            1};
}

// The colour the softness blur keeps at the stroke's edges; the pencil's follows pressure.
std::optional<raster::Rgba8> softenedColor(const PointerStrokeLook& look) {
    if (look.tool == Tool::Eraser)
        return raster::Rgba8{255, 255, 255, 255};
    if (look.tool == Tool::Pen)
        return raster::Rgba8{static_cast<uint8_t>(look.color.r), static_cast<uint8_t>(look.color.g),
                             static_cast<uint8_t>(look.color.b), 255};
    return std::nullopt;
}

// How the scratch lands on the layer: the pencil multiplies, the eraser removes (or paints
// white on the paper).
raster::CompositeOp composeOp(const PointerStrokeLook& look) {
    if (look.tool == Tool::Pencil)
        return raster::CompositeOp::Multiply;
    if (look.tool == Tool::Eraser && !look.onPaper)
        return raster::CompositeOp::DestinationOut;
    return raster::CompositeOp::SourceOver;
}

float strokeAlpha(const PointerStrokeLook& look) {
    return static_cast<float>(std::clamp(look.opacity, 0.0, 1.0));
}

brush::ResolvedBrushSettings pencilSettings(const PointerStrokeLook& look) {
    brush::ResolvedBrushSettings pencil =
        brush::pencilBrushSettings(look.color, look.brushSize, look.hardness);
    pencil.taperInput = brush::taperInputForPointer(look.pointerType);
    return pencil;
}

} // namespace

bool PointerStrokeRenderer::ensureScratch(int width, int height) {
    if (m_offscreen.width() == width && m_offscreen.height() == height)
        return false;
    m_offscreen.resize(width, height);
    m_offscreenUsed = {};
    return true;
}

void PointerStrokeRenderer::reset() {
    m_strokeDirty = {};
    m_frameDirty = {};
    if (!m_offscreenUsed.empty()) {
        m_offscreen.view().sub(m_offscreenUsed).clear();
        m_offscreenUsed = {};
    }
    m_penCurvesDrawn = 0;
    m_penTails.clear();
    m_selection = nullptr;
}

// Every frame of a pen or pencil stroke must show the whole stroke drawn at once over the
// pixels from before it (its overlaps never build up). Its finished pieces stay in the
// scratch, so a frame draws the new ones and the tail, then composes again only what
// changed: the captured tiles under the stroke's head for a hard pen, the head grown by
// the blur's reach when soft, grained on the way for the pencil. The pixels are those of
// drawing everything (within a level where blur sums or crossing mirror copies round
// differently), at the cost of the head.
void PointerStrokeRenderer::drawPenFrame(Raster& raster, TileSnapshot& snapshot,
                                         const std::vector<std::vector<StrokePoint>>& sets,
                                         raster::IntRect frame, double softness) {
    const int W = raster.width(), H = raster.height();
    const raster::IntRect canvas{0, 0, W, H};
    const double S = m_look.brushSize;
    if (ensureScratch(W, H)) {
        m_penCurvesDrawn = 0;
        m_penTails.clear();
    }
    raster::BitmapView scratch = m_offscreen.view();
    const bool eraser = m_look.tool == Tool::Eraser;
    const bool pencil = m_look.tool == Tool::Pencil;
    const raster::ColorF color = penColor(m_look);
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
    if (pencil)
        pencilLook = pencilSettings(m_look);
    auto boundsOf = [&](std::span<const brush::BrushStrokePoint> points) {
        auto b = brush::brushStrokeBounds(points, pencilLook);
        if (b.empty())
            return raster::IntRect{};
        int l = static_cast<int>(std::floor(b.x)), t = static_cast<int>(std::floor(b.y));
        return raster::IntRect{l, t, static_cast<int>(std::ceil(b.x + b.width)) - l,
                               static_cast<int>(std::ceil(b.y + b.height)) - t}
            .intersected(canvas);
    };
    const std::size_t n = sets[0].size();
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

    const raster::CompositeOp op = composeOp(m_look);
    const float alpha = strokeAlpha(m_look);
    raster::BitmapView layer = viewOf(raster);
    auto captured = clipToCanvas(m_strokeDirty, W, H);
    if (!captured) {
        putTailsBack();
        return;
    }
    const raster::IntRect capturedBox{captured->x, captured->y, captured->width, captured->height};

    const SelectionMask* selection = m_selection;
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
                if (softness > 0)
                    softenStroke(copy, softness, m_blurPlanes, softenedColor(m_look));
                raster::BitmapView shown = copy.sub({out.x - in.x, out.y - in.y, out.width, out.height});
                if (selection)
                    clipSourceToSelection(shown, out.x, out.y, *selection);
                snapshot.restoreWithin({out.x, out.y, out.width, out.height});
                raster::drawBitmap(layer, shown, out.x, out.y, alpha, op);
                m_frameDirty = unionRect(m_frameDirty, raster::FloatRect{static_cast<double>(out.x),
                                                                         static_cast<double>(out.y),
                                                                         static_cast<double>(out.width),
                                                                         static_cast<double>(out.height)});
            }
            return;
        }
        raster::FloatRect changedArea{static_cast<double>(region.x), static_cast<double>(region.y),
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
            m_frameDirty = unionRect(
                m_frameDirty, raster::FloatRect{static_cast<double>(r.x), static_cast<double>(r.y),
                                                static_cast<double>(r.width), static_cast<double>(r.height)});
        }
    };
    for (raster::IntRect region : changed)
        if (!region.empty())
            compose(region);
    putTailsBack();
}

void PointerStrokeRenderer::render(Raster* raster, TileSnapshot* snapshot,
                                   std::span<const StrokePoint> points, const PointerStrokeLook& strokeLook,
                                   const SelectionMask* clip) {
    if (!raster || !snapshot || points.empty())
        return;
    m_look = strokeLook;
    m_selection = clip;
    const auto& m_strokePoints = points;
    const int W = raster->width(), H = raster->height();
    const double S = m_look.brushSize;
    const double r = (1 - m_look.hardness / 100) * S / 2;

    std::vector<std::vector<StrokePoint>> sets{{m_strokePoints.begin(), m_strokePoints.end()}};
    for (auto& set : tools::mirroredPointSets(m_look.mirror, m_strokePoints))
        sets.push_back(std::move(set));

    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    const double capture = std::ceil(S / 2 + 3 * r) + 4 + 8;
    raster::FloatRect area;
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
    const PenLook look{S,
                       m_look.hardness,
                       m_look.opacity,
                       m_look.color,
                       m_look.mirror.mode,
                       m_look.mirror.x,
                       m_look.mirror.y};
    if (m_penCurvesDrawn >= 0 && !m_offscreenUsed.empty() && look != m_penLook)
        m_penCurvesDrawn = -1;
    m_penLook = look;
    // The pencil's colour follows pressure, so where mirror copies cross, the one drawn
    // last must stay on top: only a whole redraw keeps that order.
    if (m_penCurvesDrawn >= 0 && (sets.size() == 1 || m_look.tool != Tool::Pencil)) {
        drawPenFrame(*raster, *snapshot, sets, {left, top, width, height}, soft ? r : 0);
        return;
    }
    m_penCurvesDrawn = -1;
    m_frameDirty = unionRect(m_frameDirty, area);
    if (soft)
        snapshot->restore();
    else
        snapshot->restore(raster::FloatRect{static_cast<double>(left), static_cast<double>(top),
                                            static_cast<double>(width), static_cast<double>(height)});

    // The scratch is document-sized and kept; only what earlier frames drew is cleared.
    ensureScratch(W, H);
    raster::BitmapView scratch = m_offscreen.view();
    if (!m_offscreenUsed.empty())
        scratch.sub(m_offscreenUsed).clear();
    m_offscreenUsed = frame;

    if (m_look.tool == Tool::Pencil) {
        const brush::ResolvedBrushSettings pencil = pencilSettings(m_look);
        for (const auto& set : sets) {
            std::vector<brush::BrushStrokePoint> brushPoints;
            for (const auto& p : set)
                brushPoints.push_back(asBrushPoint(p));
            brush::drawPencilStroke(scratch, brushPoints, pencil, raster::CompositeOp::SourceOver);
        }
        brush::applyPencilGrain(scratch, left, top, width, height);
    } else {
        for (const auto& set : sets)
            drawPenPoints(scratch, set, S, m_look.tool == Tool::Eraser, penColor(m_look));
    }

    const raster::CompositeOp op = composeOp(m_look);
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
    const SelectionMask* selection = m_selection;
    const float alpha = strokeAlpha(m_look);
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
        softenStroke(m_composite.view(), r, m_blurPlanes, softenedColor(m_look));
    if (selection)
        clipSourceToSelection(m_composite.view(), box.x, box.y, *selection);
    raster::drawBitmap(layer, m_composite.view(), box.x, box.y, alpha, op);
}

} // namespace pm::tools
