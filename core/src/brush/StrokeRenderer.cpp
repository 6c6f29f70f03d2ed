/*
 * Chooses how a brush stroke is drawn and draws it, either whole or frame by frame. strokeStrategy
 * picks one of four ways: one grain-textured path, one filled taper mask, chained path segments,
 * or dabs expanded and drawn one by one. Grain dabs go through drawGrainStamp. Incremental drawing
 * first strips tapers and falloff, then keeps each stroke's progress in a BrushStrokeState.
 * queueNewPieces turns the points added since the last call into queued segments or dabs, and the
 * incremental renderers drain that queue. Only the seedless createBrushStrokeState reads real
 * randomness.
 */
#include "brush/StrokeRenderer.h"

#include "brush/BrushDynamics.h"
#include "brush/ColorDynamics.h"
#include "brush/DabAlpha.h"
#include "brush/DabDraw.h"
#include "brush/DabExpansion.h"
#include "brush/DabPlacement.h"
#include "brush/StrokePoints.h"
#include "raster/Composite.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace pm::brush {

using namespace raster;

namespace {

// The negated test also sends a NaN length to the fallback.
Vec2 unitOr(double x, double y, Vec2 fallback) {
    double len = std::hypot(x, y);
    if (!(len > 1e-9))
        return fallback;
    return {x / len, y / len};
}

// The brush, images and scratch are borrowed and must outlive the context. grainSource may view
// the keepAlive bitmap that the caller of makeContext holds.
struct DrawContext {
    const ResolvedBrushSettings& brush;
    const BrushImages& images;
    DabContext dab;
    std::optional<ConstBitmapView> grainSource;
    std::optional<BitmapView> grainTint;
    BrushRenderScratch& scratch;
};

void drawRecord(BitmapView target, const DabRecord& dab, DrawContext& ctx) {
    // Dabs without grain, or drawn when no grain source exists, are painted directly with the tip.
    if (!dab.grain || !ctx.grainSource) {
        drawDab(target, dab, ctx.brush, ctx.images.tip, ctx.scratch.tint, DabForm::Paint,
                &ctx.scratch.dabMasks);
        return;
    }
    // A static-reveal dab with no tint surface is drawn in erase form on the target.
    if (dab.grain->staticReveal && !ctx.grainTint) {
        drawDab(target, dab, ctx.brush, ctx.images.tip, ctx.scratch.tint, DabForm::Erase,
                &ctx.scratch.dabMasks);
        return;
    }
    // Otherwise the dab record is copied field by field into a grain stamp. The brush pointer
    // stays valid for the call.
    GrainStamp stamp;
    stamp.x = dab.x;
    stamp.y = dab.y;
    stamp.stampDiameter = dab.diameter;
    stamp.rotation = dab.rotation;
    stamp.squash = dab.squash;
    stamp.flipX = dab.flipX;
    stamp.flipY = dab.flipY;
    stamp.tipShape = dab.tipShape;
    stamp.imageTexture = ctx.images.tip;
    stamp.blurPx = dab.blurPx;
    stamp.settings = &ctx.brush;
    stamp.grainSource = ctx.grainSource;
    stamp.strokeColor = dab.grain->strokeColor;
    stamp.arcLength = dab.arcLength;
    stamp.strokeProgress = dab.strokeProgress;
    stamp.tangentX = dab.tangentX;
    stamp.tangentY = dab.tangentY;
    stamp.prevTangentX = dab.prevTangentX;
    stamp.prevTangentY = dab.prevTangentY;
    stamp.strokeOriginX = dab.strokeOriginX;
    stamp.strokeOriginY = dab.strokeOriginY;
    stamp.pressure = dab.grain->pressure;
    stamp.opacityScale = dab.opacityScale;
    stamp.stampAlpha = dab.alpha;
    stamp.seedX = dab.seedX;
    stamp.seedY = dab.seedY;
    stamp.grainOffset = dab.grain->offset;
    // Static reveal stamps onto the tint surface and passes the target as the surface the same
    // stamp cuts open. Other grain dabs stamp straight onto the target.
    if (dab.grain->staticReveal)
        drawGrainStamp(*ctx.grainTint, stamp, ctx.scratch.grain, target);
    else
        drawGrainStamp(target, stamp, ctx.scratch.grain);
}

// Draws `dabs`, each turned along the line through its neighbours. A `leading` dab (the
// previous frame's last) only steers the first direction and is not drawn again.
void drawDabRun(BitmapView target, std::span<const BrushStrokePoint> dabs,
                const std::optional<BrushStrokePoint>& leading, Vec2 fallback, DrawContext& ctx) {
    if (dabs.empty())
        return;
    // Holds pointers into `leading` and `dabs`, both of which outlive the loop.
    std::vector<const BrushStrokePoint*> run;
    if (leading)
        run.push_back(&*leading);
    for (const auto& d : dabs)
        run.push_back(&d);
    std::size_t n = run.size();
    auto direction = [&](std::size_t i) {
        if (n == 1)
            return fallback;
        // Takes the central difference through both neighbours. The ends fall back to one-sided
        // differences: index 0 uses run[0] to run[1], and the last uses run[n-2] to run[n-1].
        const BrushStrokePoint& from = *run[i == 0 ? 0 : i - 1];
        const BrushStrokePoint& to = *run[i + 1 == n ? n - 1 : i + 1];
        return unitOr(to.x - from.x, to.y - from.y, fallback);
    };
    // The origin is the first point of the run, which is the leading dab when there is one.
    Vec2 origin{run[0]->x, run[0]->y};
    Vec2 previous = direction(0);
    for (std::size_t i = 0; i < n; ++i) {
        Vec2 tangent = direction(i);
        // Index 0 is skipped when it is the leading dab, so only its direction is used.
        if (i > 0 || !leading) {
            // The first drawn dab with no leading dab uses its own tangent as the previous one.
            DabPosition position{*run[i], tangent, i == 0 ? tangent : previous, origin};
            for (const DabRecord& dab : expandDabs(ctx.brush, position, ctx.dab))
                drawRecord(target, dab, ctx);
        }
        previous = tangent;
    }
}

void drawPathRun(BitmapView target, std::span<const BrushStrokePoint> points,
                 const ResolvedBrushSettings& brush, std::optional<HashPoint> colorSeed) {
    // A single point becomes a zero-length segment so it still leaves a mark.
    if (points.size() == 1) {
        drawPathSegment(target, points[0], points[0], brush, colorSeed);
        return;
    }
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        drawPathSegment(target, points[i], points[i + 1], brush, colorSeed);
}

void renderTaperMaskStroke(BitmapView target, std::span<const BrushStrokePoint> points,
                           const ResolvedBrushSettings& brush, std::optional<HashPoint> colorSeed,
                           BrushRenderScratch& scratch) {
    // Without a seed, the colour seed comes from the first point, so a redraw of the same points
    // matches.
    if (!colorSeed)
        colorSeed = strokeColorSeedFromPoint(brush, points[0].x, points[0].y);
    // Pressures are averaged below to give one colour and one alpha for the whole stroke. largest
    // starts at 1 so the padding never rests on a zero diameter.
    double largest = 1, pressure = 0, opacityPressure = 0;
    for (const auto& p : points) {
        largest = std::max(largest, dabDiameter(brush, p.pressure, p));
        pressure += p.pressure;
        opacityPressure += p.opacityPressure.value_or(p.pressure);
    }
    pressure /= static_cast<double>(points.size());
    opacityPressure /= static_cast<double>(points.size());
    // The padding is the blur of the largest dab plus 2 pixels. Each point's own half-diameter is
    // added below.
    double pad = softnessBlur(brush, largest) + 2;
    double l = std::numeric_limits<double>::infinity(), t = l, r = -l, b = -l;
    for (const auto& p : points) {
        double h = dabDiameter(brush, p.pressure, p) / 2 + pad;
        l = std::min(l, p.x - h);
        t = std::min(t, p.y - h);
        r = std::max(r, p.x + h);
        b = std::max(b, p.y + h);
    }
    // The box is clipped to the target; a stroke entirely off the target draws nothing.
    IntRect box = IntRect::enclosing(l, t, r, b).intersected(target.rect());
    if (box.empty())
        return;
    // The mask is sized to the box, and the box's corner is the offset handed to drawMaskSegment.
    scratch.mask.resize(box.width, box.height);
    PointF corner{static_cast<double>(box.x), static_cast<double>(box.y)};
    if (points.size() == 1)
        drawMaskSegment(scratch.mask.view(), points[0], points[0], brush, corner, false);
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        drawMaskSegment(scratch.mask.view(), points[i], points[i + 1], brush, corner, false);

    // Mask alpha is copied into a coverage mask over the same box, whose rows are indexed in
    // target coordinates.
    Mask coverage(box);
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* row = scratch.mask.view().row(y);
        float* out = coverage.row(box.y + y);
        for (int x = 0; x < box.width; ++x)
            out[x] = unitFromByte(row[x * 4 + 3]);
    }
    // Every segment went into one mask that is filled once, with per-stamp colour jitter turned
    // off.
    DabColorOptions colorOptions;
    colorOptions.stampColorJitter = false;
    colorOptions.strokeColorSeed = colorSeed;
    colorOptions.penPressure = pressure;
    fillMask(target, coverage, colorFromText(dabColor(brush, pressure, colorOptions)),
             static_cast<float>(dabAlpha(brush, opacityPressure, 1, 1)), brushCompositeOperation(brush));
}

DrawContext makeContext(const ResolvedBrushSettings& brush, const BrushImages& images,
                        BrushRenderScratch& scratch, std::shared_ptr<const Bitmap>& keepAlive) {
    // grainTint starts empty; callers set it when they have one.
    DrawContext ctx{brush, images, {}, std::nullopt, std::nullopt, scratch};
    ctx.dab.hasGrainImage = images.grain && !images.grain->empty();
    // keepAlive may receive a generated texture that grainSource views. It must live as long as
    // the context.
    ctx.grainSource = grainSourceFor(brush, images.grain, keepAlive);
    return ctx;
}

} // namespace

// Active only when a taper changes size or opacity and reaches in from at least one end.
bool isTaperActive(const ResolvedBrushSettings& brush) {
    TaperSet set = taperSet(brush);
    return (set.size > 0 || set.opacity > 0) && (set.start > 0 || set.end > 0);
}

bool isPlainRound(const ResolvedBrushSettings& brush, bool hasGrainImage) {
    // Texturized mode counts only when the brush is textured at all.
    bool texturized = isTextured(brush, hasGrainImage) && brush.grainMode == "texturized";
    return brush.spacing <= 0 && brush.jitter <= 0 && brush.tipShape == "round" && brush.stampRows <= 1 &&
           brush.stampCount <= 1 && brush.scatter <= 0 && brush.rotationJitter <= 0 && !texturized;
}

StrokeStrategy strokeStrategy(const ResolvedBrushSettings& brush, const BrushImages& images) {
    bool hasGrain = images.grain && !images.grain->empty();
    bool hasTip = images.tip && !images.tip->empty();
    bool textured = isTextured(brush, hasGrain);
    bool plain = isPlainRound(brush, hasGrain);
    // GrainPath needs moving grain on a plain round brush with no tip picture.
    if (textured && brush.grainMode == "moving" && plain && !hasTip)
        return StrokeStrategy::GrainPath;
    bool taper = isTaperActive(brush);
    TaperSet set = taperSet(brush);
    // TaperMask needs a size taper with no opacity taper, a round tip, and no texture or tip
    // picture.
    if (!hasTip && !textured && taper && set.size > 0 && set.opacity == 0 && brush.tipShape == "round")
        return StrokeStrategy::TaperMask;
    // Taper-capable means a round, single-stamp tip with no scatter, rotation jitter or jitter.
    bool taperCapable = taper && brush.tipShape == "round" && brush.stampRows <= 1 && brush.stampCount <= 1 &&
                        brush.scatter <= 0 && brush.rotationJitter <= 0 && brush.jitter <= 0;
    if (!hasTip && !textured && (plain || taperCapable))
        return StrokeStrategy::ContinuousPath;
    // Everything else, including any tip picture on an untextured brush, is drawn as dabs.
    return StrokeStrategy::Dabs;
}

// All taper amounts and falloff are zeroed. With this copy isTaperActive is false, so incremental
// drawing never chooses TaperMask.
ResolvedBrushSettings incrementalBrush(const ResolvedBrushSettings& brush) {
    ResolvedBrushSettings b = brush;
    b.pressureTaperStart = b.pressureTaperEnd = b.pressureTaperSize = b.pressureTaperOpacity = 0;
    b.nonPressureTaperStart = b.nonPressureTaperEnd = b.nonPressureTaperSize = b.nonPressureTaperOpacity = 0;
    b.falloff = 0;
    return b;
}

bool isTaperLivePreview(const ResolvedBrushSettings& brush) {
    return brush.taperLivePreview && isTaperActive(brush);
}

BrushStrokeState createBrushStrokeState(const ResolvedBrushSettings* brush,
                                        std::optional<ConstBitmapView> grainImage, uint32_t seed) {
    BrushStrokeState state;
    state.strokeSeed = seed;
    // A null brush gives a state holding only the seed.
    if (!brush)
        return state;
    std::optional<SourceSize> source;
    if (grainImage && !grainImage->empty())
        source = SourceSize{grainImage->width(), grainImage->height()};
    // A grain offset is made when there is a grain picture or the texture is not smooth.
    if (source || brush->texture != "smooth")
        state.grainOffset = grainOffsetForStroke(*brush, brush->size, source, seed);
    state.strokeColorSeed = strokeColorSeedFromSeed(*brush, seed);
    return state;
}

BrushStrokeState createBrushStrokeState(const ResolvedBrushSettings* brush,
                                        std::optional<ConstBitmapView> grainImage) {
    return createBrushStrokeState(brush, grainImage, randomSeed32());
}

namespace {

// Places the dabs or segments the set's points since the state's index add, queued in
// drawing order. A dab is queued once the dab after it is known, and at the end of the
// stroke the last one and the closing dab at the end point follow: the same dabs, in the
// same directions, as placing the whole stroke at once.
void queueNewPieces(std::span<const BrushStrokePoint> points, BrushStrokeState& state,
                    const ResolvedBrushSettings& brush, StrokeStrategy strategy, bool final) {
    if (points.empty())
        return;
    std::size_t last = points.size() - 1;
    // Clamped so that a point list shorter than before cannot start past its end.
    std::size_t start = std::min(state.segmentEndIndex, last);
    if (strategy == StrokeStrategy::ContinuousPath) {
        // Each new pair of points becomes one queued segment.
        for (std::size_t i = start; i < last; ++i)
            state.queued.push_back({true, points[i], points[i + 1], {}, {}, {}});
        // A final call on a one-point stroke that never queued a segment queues a zero-length one,
        // so a tap shows.
        if (final && last == 0 && state.segmentEndIndex == 0)
            state.queued.push_back({true, points[0], points[0], {}, {}, {}});
        state.segmentEndIndex = last;
        return;
    }
    // The fallback direction comes from the first two points, else +x.
    Vec2 fallback =
        points.size() > 1 ? unitOr(points[1].x - points[0].x, points[1].y - points[0].y, {1, 0}) : Vec2{1, 0};
    // Each dab is held back until the next is known. The held dab is queued with a tangent from
    // the dab before it to the new one, and the previous tangent from the last queued dab. The
    // very first dab only sets the origin.
    auto place = [&](const BrushStrokePoint& next) {
        if (state.lastStamp) {
            const BrushStrokePoint& from = state.stampBefore ? *state.stampBefore : *state.lastStamp;
            Vec2 tangent = unitOr(next.x - from.x, next.y - from.y, fallback);
            state.queued.push_back(
                {false, *state.lastStamp, {}, tangent, state.lastTangent.value_or(tangent), *state.origin});
            state.lastTangent = tangent;
        } else {
            state.origin = Vec2{next.x, next.y};
        }
        state.stampBefore = state.lastStamp;
        state.lastStamp = next;
    };
    std::vector<BrushStrokePoint> dabs;
    for (std::size_t i = start; i < last; ++i) {
        dabs.clear();
        // The distance since the last dab carries across segments and calls, so the spacing
        // continues unbroken between frames.
        state.distSinceStamp = placeDabsAlong(brush, points[i], points[i + 1], state.distSinceStamp, dabs);
        for (const BrushStrokePoint& d : dabs)
            place(d);
    }
    state.segmentEndIndex = last;
    if (!final)
        return;
    const BrushStrokePoint& end = points.back();
    // A closing dab goes at the end point unless the last dab lies within a quarter spacing of it.
    if (!state.lastStamp ||
        std::hypot(end.x - state.lastStamp->x, end.y - state.lastStamp->y) > spacingAt(brush, end) / 4)
        place(end);
    // The last held dab is flushed with a tangent from the dab before it, or the fallback when it
    // stands alone.
    const BrushStrokePoint& held = *state.lastStamp;
    Vec2 tangent = state.stampBefore
                       ? unitOr(held.x - state.stampBefore->x, held.y - state.stampBefore->y, fallback)
                       : fallback;
    state.queued.push_back({false, held, {}, tangent, state.lastTangent.value_or(tangent), *state.origin});
    // Cleared so a later call does not queue the flushed dab again.
    state.stampBefore.reset();
    state.lastStamp.reset();
    state.lastTangent.reset();
}

void drawQueued(BitmapView target, const QueuedDraw& piece, DrawContext& ctx,
                std::optional<HashPoint> colorSeed) {
    // A segment is drawn as a path between its two points; a dab is expanded and drawn.
    if (piece.segment) {
        drawPathSegment(target, piece.a, piece.b, ctx.brush, colorSeed);
        return;
    }
    DabPosition position{piece.a, piece.tangent, piece.prevTangent, piece.origin};
    for (const DabRecord& dab : expandDabs(ctx.brush, position, ctx.dab))
        drawRecord(target, dab, ctx);
}

BrushStrokeState renderGrainPathIncremental(BitmapView target, std::span<const BrushStrokePoint> points,
                                            const BrushStrokeState& state, const ResolvedBrushSettings& live,
                                            const BrushImages& images, BrushRenderScratch& scratch,
                                            const IncrementalOptions& options) {
    // Callers pass at least two points, so last is at least 1.
    std::size_t last = points.size() - 1;
    std::size_t start = std::min(state.segmentEndIndex, last);
    // The run starts at the previously reached point, so each frame's run joins the one before it.
    std::span<const BrushStrokePoint> run = points.subspan(start);
    BrushStrokeState next = state;
    next.segmentEndIndex = last;
    GrainPathOptions grainOptions{true, state.grainOffset, state.strokeColorSeed};
    BitmapView surface = target;
    if (options.strokeLayer) {
        // The stroke surface holds this stroke alone, so it is redrawn whole as one
        // run: clearing only a recent stretch would leave a gap behind the redrawn
        // part, and drawing runs side by side would darken their joints.
        surface = *options.strokeLayer;
        run = points;
        raster::FloatRect bounds = brushStrokeBounds(points, live, live.size + 4);
        IntRect box =
            IntRect::enclosing(bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height)
                .intersected(surface.rect());
        if (!box.empty())
            surface.sub(box).clear();
    }
    // renderGrainPath draws nothing and returns false without a grain source; the run is then
    // drawn as a plain path.
    if (!renderGrainPath(surface, run, live, images.grain, PointF{points[0].x, points[0].y}, grainOptions,
                         scratch.grain))
        drawPathRun(surface, run, live, state.strokeColorSeed);
    // Dab spacing is reset, and lastStamp records the end point.
    next.distSinceStamp = 0;
    next.lastStamp = points.back();
    return next;
}

} // namespace

bool isStreamedStroke(const ResolvedBrushSettings& brush, const BrushImages& images) {
    // Tapers and falloff are never streamed. Of the other strategies only Dabs and ContinuousPath
    // are.
    if (isTaperActive(brush) || brush.falloff > 0)
        return false;
    StrokeStrategy strategy = strokeStrategy(brush, images);
    return strategy == StrokeStrategy::Dabs || strategy == StrokeStrategy::ContinuousPath;
}

void renderBrushStrokesIncremental(BitmapView target, std::span<const std::span<const BrushStrokePoint>> sets,
                                   std::span<BrushStrokeState> states, const ResolvedBrushSettings& brush,
                                   const BrushImages& images, BrushRenderScratch& scratch, bool final,
                                   std::vector<std::vector<BrushStrokePoint>>* drawn) {
    // Each set's drawn list is emptied first, even when nothing is drawn.
    if (drawn)
        drawn->assign(sets.size(), {});
    // Mismatched set and state counts draw nothing.
    if (sets.empty() || states.size() != sets.size())
        return;
    ResolvedBrushSettings live = incrementalBrush(brush);
    StrokeStrategy strategy = strokeStrategy(live, images);
    std::shared_ptr<const Bitmap> keepAlive;
    DrawContext ctx = makeContext(live, images, scratch, keepAlive);
    // Dab expansion shares the first state's stroke seed, colour seed and grain offset across all
    // sets. Path segments use each set's own colour seed in drawQueued.
    ctx.dab.strokeSeed = states[0].strokeSeed;
    ctx.dab.strokeColorSeed = states[0].strokeColorSeed;
    ctx.dab.grainOffset = states[0].grainOffset;

    for (std::size_t k = 0; k < sets.size(); ++k)
        queueNewPieces(sets[k], states[k], live, strategy, final);
    // Round after round, each set's next piece: where copies overlap, the order they
    // paint in then never depends on which of them a frame reached first.
    std::size_t rounds = final ? 0 : std::numeric_limits<std::size_t>::max();
    for (const BrushStrokeState& s : states)
        rounds = final ? std::max(rounds, s.queued.size()) : std::min(rounds, s.queued.size());
    for (std::size_t r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < sets.size(); ++k) {
            if (r >= states[k].queued.size())
                continue;
            const QueuedDraw& piece = states[k].queued[r];
            drawQueued(target, piece, ctx, states[k].strokeColorSeed);
            if (drawn) {
                (*drawn)[k].push_back(piece.a);
                if (piece.segment)
                    (*drawn)[k].push_back(piece.b);
            }
        }
    // Only the pieces drawn this call are removed; the rest wait for the next call.
    for (BrushStrokeState& s : states)
        s.queued.erase(s.queued.begin(),
                       s.queued.begin() + static_cast<std::ptrdiff_t>(std::min(rounds, s.queued.size())));
}

BrushStrokeState renderBrushStrokeIncremental(BitmapView target, std::span<const BrushStrokePoint> points,
                                              const BrushStrokeState& state,
                                              const ResolvedBrushSettings& brush, const BrushImages& images,
                                              BrushRenderScratch& scratch,
                                              const IncrementalOptions& options) {
    // Fewer than two points draw nothing and return the state unchanged.
    if (points.size() < 2)
        return state;
    ResolvedBrushSettings live = incrementalBrush(brush);
    StrokeStrategy strategy = strokeStrategy(live, images);
    if (strategy == StrokeStrategy::GrainPath)
        return renderGrainPathIncremental(target, points, state, live, images, scratch, options);
    // Every queued piece is drawn at once in queue order, and the queue is then emptied.
    if (options.grainTint) {
        // Editor previews: texturized dabs cut into a tint surface, drawn run by run.
        std::shared_ptr<const Bitmap> keepAlive;
        DrawContext ctx = makeContext(live, images, scratch, keepAlive);
        ctx.dab.strokeSeed = state.strokeSeed;
        ctx.dab.strokeColorSeed = state.strokeColorSeed;
        ctx.dab.grainOffset = state.grainOffset;
        ctx.grainTint = options.grainTint;
        BrushStrokeState next = state;
        queueNewPieces(points, next, live, strategy, false);
        for (const QueuedDraw& piece : next.queued)
            drawQueued(target, piece, ctx, next.strokeColorSeed);
        next.queued.clear();
        return next;
    }
    // The single set goes through the multi-set path with the raw brush, which strips tapers
    // itself. With one set, the shortest queue is its own, so every queued piece is drawn.
    BrushStrokeState next = state;
    std::span<const BrushStrokePoint> set = points;
    renderBrushStrokesIncremental(target, std::span(&set, 1), std::span(&next, 1), brush, images, scratch,
                                  false);
    return next;
}

void renderBrushStroke(BitmapView target, std::span<const BrushStrokePoint> input,
                       const ResolvedBrushSettings& brush, const BrushImages& images,
                       const WholeStrokeOptions& options, BrushRenderScratch& scratch) {
    if (input.empty())
        return;
    // A whole stroke recomputes arc lengths and progress from the positions alone.
    std::vector<BrushStrokePoint> points = withArcLengths(input);
    std::shared_ptr<const Bitmap> keepAlive;
    DrawContext ctx = makeContext(brush, images, scratch, keepAlive);
    ctx.dab.strokeSeed = options.strokeSeed;
    ctx.dab.strokeColorSeed = options.strokeColorSeed;
    ctx.dab.grainOffset = options.grainOffset;
    ctx.grainTint = options.grainTint;
    StrokeStrategy strategy = strokeStrategy(brush, images);

    switch (strategy) {
    case StrokeStrategy::GrainPath: {
        GrainPathOptions grainOptions{true, options.grainOffset, options.strokeColorSeed};
        if (!renderGrainPath(target, points, brush, images.grain, PointF{points[0].x, points[0].y},
                             grainOptions, scratch.grain))
            drawPathRun(target, points, brush, options.strokeColorSeed);
        return;
    }
    case StrokeStrategy::ContinuousPath:
        drawPathRun(target, points, brush, options.strokeColorSeed);
        return;
    case StrokeStrategy::TaperMask:
        // TaperMask with a single point falls through to the dab path.
        if (points.size() > 1) {
            renderTaperMaskStroke(target, points, brush, options.strokeColorSeed, scratch);
            return;
        }
        break;
    case StrokeStrategy::Dabs:
        break;
    }
    // A single point is one dab turned along the caller's fallback tangent.
    if (points.size() == 1) {
        drawDabRun(target, points, std::nullopt, options.fallbackTangent, ctx);
        return;
    }
    Vec2 fallback = unitOr(points[1].x - points[0].x, points[1].y - points[0].y, {1, 0});
    // Dabs for the whole stroke are placed at once, then drawn as one run with neighbour-based
    // directions.
    std::vector<BrushStrokePoint> dabs = placeWholeStroke(brush, points);
    drawDabRun(target, dabs, std::nullopt, fallback, ctx);
}

raster::FloatRect brushStrokeBounds(std::span<const BrushStrokePoint> points,
                                    const ResolvedBrushSettings& brush, double extraPadding) {
    if (points.empty())
        return {};
    // Padding is based on a size of at least 1 so tiny brushes still get a margin.
    double n = std::max(1.0, brush.size);
    double pad = softnessBlur(brush, n) * 3 + 2;
    if (brush.jitter > 0)
        pad += n * brush.jitter / 100;
    if (brush.tipShape == "flat" || brush.tipShape == "square")
        pad += 0.75 * n;
    // Rows are clamped to 1..7. Three rows at size 20 with row spacing 50 add 10 pixels plus half
    // the base spacing.
    int rows = std::clamp(static_cast<int>(std::lround(brush.stampRows)), 1, 7);
    if (rows > 1)
        pad += (rows - 1) / 2.0 * n * brush.rowSpacing / 100 + baseSpacing(brush) / 2;
    // A further quarter of the size and the caller's extra padding are added on every side.
    pad += 0.25 * n + extraPadding;
    double l = std::numeric_limits<double>::infinity(), t = l, r = -l, b = -l;
    for (const auto& p : points) {
        double h = dabDiameter(brush, p.pressure, p) / 2 + pad;
        l = std::min(l, p.x - h);
        t = std::min(t, p.y - h);
        r = std::max(r, p.x + h);
        b = std::max(b, p.y + h);
    }
    // Points are non-empty, so the bounds are finite and span each padded dab.
    return {l, t, r - l, b - t};
}

} // namespace pm::brush
