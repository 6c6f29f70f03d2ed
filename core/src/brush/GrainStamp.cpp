/*
 * Paints grain-textured brush dabs and whole stroke paths. For a single dab, drawGrainStamp draws
 * a white coverage mask for the tip shape. composeGrainedStamp then fills a tint surface with the
 * stroke colour, keeps it only where that mask has alpha, and multiplies in a grain surface. That
 * grain surface is tiled from the source (tileGrain), smeared sideways (smearGrain), masked, and
 * cut into depth bands (applyDepthJitterBands). renderGrainPath builds one mask for the whole path
 * from segments (drawMaskSegment) and composes it once. Every step reuses the bitmaps in one
 * GrainScratch, so the view composeGrainedStamp returns lives in scratch.tint and is overwritten
 * by the next call with that scratch.
 */
#include "brush/GrainStamp.h"

#include "brush/BrushDynamics.h"
#include "brush/ColorDynamics.h"
#include "brush/ColorText.h"
#include "brush/DabAlpha.h"

#include "raster/Blur.h"
#include "raster/Composite.h"
#include "raster/ImageDraw.h"
#include "raster/Rasterizer.h"
#include "raster/SoftShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace pm::brush {

using namespace pm::raster;

namespace {

// Turns the degree angles passed to tileGrain into the radians Affine::rotated gets.
constexpr double Degrees = std::numbers::pi / 180;

// Channels are clamped to 0..255 before scaling, so an out-of-range 300 becomes 1.0; alpha is
// always 1 whatever the text says.
ColorF colorOf(const std::string& text) {
    ColorRgb c = parseColor(text);
    return {static_cast<float>(std::clamp(c.r, 0.0, 255.0) / 255),
            static_cast<float>(std::clamp(c.g, 0.0, 255.0) / 255),
            static_cast<float>(std::clamp(c.b, 0.0, 255.0) / 255), 1.0f};
}

// `!(l > 1e-12)` is also true for NaN, so zero, tiny and NaN vectors all give the fallback (+x by
// default).
Vec2 unit(Vec2 v, Vec2 fallback = {1, 0}) {
    double l = std::hypot(v.x, v.y);
    if (!(l > 1e-12) || !std::isfinite(l))
        return fallback;
    return {v.x / l, v.y / l};
}

// A surface of the right size is cleared and reused; only a size change goes through resize.
void ensureSize(Bitmap& b, int w, int h) {
    if (b.width() != w || b.height() != h)
        b.resize(w, h);
    else
        b.clear();
}

// byteFromUnit(unitFromByte(a) * unitFromByte(m)) for every pair of bytes: the masking of
// every dab's grain and tint, looked up instead of converted pixel by pixel.
struct AlphaProducts {
    // 256 x 256 bytes, indexed by the target alpha byte first and the mask alpha byte second.
    uint8_t of[256][256];
    AlphaProducts() {
        for (int a = 0; a < 256; ++a)
            for (int m = 0; m < 256; ++m)
                of[a][m] = byteFromUnit(unitFromByte(static_cast<uint8_t>(a)) *
                                        unitFromByte(static_cast<uint8_t>(m)));
    }
};

// A function-local static, so the table is built once on first use; C++ makes that initialisation
// happen only once even across threads.
const AlphaProducts& alphaProducts() {
    static const AlphaProducts table;
    return table;
}

// Keeps the target's alpha where `mask` has alpha (a canvas destination-in of the mask
// stretched over the whole target).
void keepWhereMasked(BitmapView target, ConstBitmapView mask) {
    // Same-size case: pixel x of the target pairs with pixel x of the mask, and only the alpha
    // byte changes; RGB bytes are left as they are.
    if (mask.width() == target.width() && mask.height() == target.height()) {
        const AlphaProducts& products = alphaProducts();
        for (int y = 0; y < target.height(); ++y) {
            uint8_t* p = target.row(y);
            const uint8_t* m = mask.row(y);
            for (int x = 0; x < target.width(); ++x)
                p[x * 4 + 3] = products.of[p[x * 4 + 3]][m[x * 4 + 3]];
        }
        return;
    }
    // Different sizes: each target pixel centre is scaled into mask space. For example, a 64-wide
    // mask over a 32-wide target gives sx = 2, so target x = 0 samples the mask at 1.0. The max(1,
    // …) keeps an empty target from dividing by zero.
    double sx = static_cast<double>(mask.width()) / std::max(1, target.width());
    double sy = static_cast<double>(mask.height()) / std::max(1, target.height());
    for (int y = 0; y < target.height(); ++y) {
        uint8_t* p = target.row(y);
        for (int x = 0; x < target.width(); ++x, p += 4) {
            // Non-repeating bilinear sample; only its alpha is used.
            float m = sampleBilinear(mask, (x + 0.5) * sx, (y + 0.5) * sy, false).a;
            p[3] = byteFromUnit(unitFromByte(p[3]) * m);
        }
    }
}

// Copies `src` into `dst`, keeping dst's pixels when the size holds: the dab-by-dab copies
// would otherwise allocate a surface each time.
void copyInto(Bitmap& dst, ConstBitmapView src) {
    // Each row copies exactly width * 4 bytes, so only pixel bytes move, row by row.
    if (dst.width() != src.width() || dst.height() != src.height())
        dst.resize(src.width(), src.height());
    BitmapView out = dst.view();
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(out.row(y), src.row(y), static_cast<std::size_t>(src.width()) * 4);
}

// The bilinear sample of a repeating source, as sampleBilinear(src, u, v, true) computes
// it, with the four wrapped indices found from one remainder per axis.
ColorF sampleWrapped(ConstBitmapView src, double u, double v) {
    // Non-finite coordinates return a fully transparent colour instead of reaching the integer
    // casts below.
    if (!std::isfinite(u) || !std::isfinite(v))
        return {};
    // Shifting by half a pixel puts texel centres on whole coordinates. For example, u = 3.5 gives
    // x0 = 3 and wx = 0, which is texel 3 alone.
    double fx = u - 0.5, fy = v - 0.5;
    double flx = std::floor(fx), fly = std::floor(fy);
    long long x0 = static_cast<long long>(flx), y0 = static_cast<long long>(fly);
    float wx = static_cast<float>(fx - flx), wy = static_cast<float>(fy - fly);
    int w = src.width(), h = src.height();
    // C++ `%` truncates toward zero, so a negative remainder is raised by the size. With w = 256
    // and x0 = -1, rx = -1 becomes 255, and its neighbour wraps to 0.
    long long rx = x0 % w, ry = y0 % h;
    int xs[2], ys[2];
    xs[0] = static_cast<int>(rx < 0 ? rx + w : rx);
    ys[0] = static_cast<int>(ry < 0 ? ry + h : ry);
    // The right or bottom neighbour wraps to 0 at the edge rather than taking a second remainder.
    xs[1] = xs[0] + 1 == w ? 0 : xs[0] + 1;
    ys[1] = ys[0] + 1 == h ? 0 : ys[0] + 1;
    float acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        const uint8_t* row = src.row(ys[j]);
        for (int i = 0; i < 2; ++i) {
            float wt = (i ? wx : 1 - wx) * (j ? wy : 1 - wy);
            const uint8_t* q = row + xs[i] * 4;
            // Colour is weighted by alpha times weight, so transparent texels add no colour. The
            // sums are divided by total alpha, and that alpha is capped at 1.
            float a = unitFromByte(q[3]) * wt;
            acc[0] += unitFromByte(q[0]) * a;
            acc[1] += unitFromByte(q[1]) * a;
            acc[2] += unitFromByte(q[2]) * a;
            acc[3] += a;
        }
    }
    // A sample whose alpha is practically zero returns all zeros rather than dividing by it.
    if (acc[3] <= 1e-7f)
        return {};
    return {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], std::min(1.0f, acc[3])};
}

// fillPattern(surface, area, src, transform, 1, source-over), with the wrapped sampling above.
void fillRepeating(BitmapView dst, IntRect area, ConstBitmapView src, const Affine& transform) {
    // An empty source or a transform that cannot be inverted draws nothing.
    if (src.empty() || !transform.invertible())
        return;
    // Only pixels inside both area and dst are visited; each pixel centre is mapped back through
    // the inverse into source coordinates.
    IntRect box = area.intersected(dst.rect());
    Affine inv = transform.inverted();
    for (int y = box.y; y < box.bottom(); ++y) {
        uint8_t* p = dst.row(y) + box.x * 4;
        for (int x = box.x; x < box.right(); ++x, p += 4) {
            PointF at = inv.map({x + 0.5, y + 0.5});
            ColorF c = sampleWrapped(src, at.x, at.y);
            // Transparent samples are skipped, which leaves the pixel as it is under source-over.
            if (c.a <= 0)
                continue;
            compositeOntoBytes(p, CompositeOp::SourceOver, {c.r, c.g, c.b, c.a * 1.0f});
        }
    }
}

// drawImage(dst, src, identity, alpha, op) for two surfaces of the same size: every pixel
// centre falls on a source pixel, so the bilinear sample is that pixel alone.
void drawInPlace(BitmapView dst, ConstBitmapView src, float alpha, CompositeOp op) {
    // The loop runs over dst's size and reads src at the same indices.
    for (int y = 0; y < dst.height(); ++y) {
        uint8_t* p = dst.row(y);
        const uint8_t* q = src.row(y);
        for (int x = 0; x < dst.width(); ++x, p += 4, q += 4) {
            float a = unitFromByte(q[3]) * 1.0f;
            ColorF c{};
            // The colour is rebuilt the way sampleWrapped does it for one texel, so a transparent
            // source pixel gives an all-zero colour.
            if (a > 1e-7f) {
                float r = 0 + unitFromByte(q[0]) * a, g = 0 + unitFromByte(q[1]) * a,
                      b = 0 + unitFromByte(q[2]) * a, t = 0 + a;
                c = {r / t, g / t, b / t, std::min(1.0f, t)};
            }
            // Zero-alpha pixels are skipped only for SourceOver and Lighter; Multiply and the
            // other ops still pass them to compositeOntoBytes.
            if (c.a <= 0 && (op == CompositeOp::SourceOver || op == CompositeOp::Lighter))
                continue;
            compositeOntoBytes(p, op, {c.r, c.g, c.b, c.a * alpha});
        }
    }
}

// An empty filter returns the source untouched. Otherwise the filtered copy in scratch is reused
// while the source's first-row address, its size and the filter text all match. The key uses
// %.17g, so distinct amounts give distinct keys. The returned view points into scratch.filtered.
ConstBitmapView filteredSource(ConstBitmapView source, const FilterChain& filter, GrainScratch& scratch) {
    if (filter.empty())
        return source;
    std::string key;
    for (const ColorFilter& f : filter) {
        char part[64];
        std::snprintf(part, sizeof part, "%d:%.17g;", static_cast<int>(f.kind), f.amount);
        key.append(part);
    }
    bool sameSource = scratch.filteredFrom == source.row(0) && scratch.filtered.width() == source.width() &&
                      scratch.filtered.height() == source.height();
    if (!sameSource || scratch.filteredWith != key) {
        scratch.filtered = Bitmap::copyOf(source);
        applyFilters(scratch.filtered.view(), filter);
        scratch.filteredFrom = source.row(0);
        scratch.filteredWith = key;
    }
    return scratch.filtered.view();
}

} // namespace

// Returns false, so the caller skips the grain, when there is no source or the scale is not
// positive and finite. The phase is the offset modulo the tile size, moved into [0, tile). For
// example, u = -10 with a 256-px tile gives 246.
bool tileGrain(BitmapView surface, ConstBitmapView source, int w, int h, double u, double v, double scale,
               double angle, const FilterChain& filter, GrainScratch& scratch) {
    if (source.empty() || !(scale > 0) || !std::isfinite(scale))
        return false;
    double tileW = source.width() * scale, tileH = source.height() * scale;
    double phaseX = std::fmod(u, tileW), phaseY = std::fmod(v, tileH);
    if (phaseX < 0)
        phaseX += tileW;
    if (phaseY < 0)
        phaseY += tileH;
    // Offsets too large for fmod to give a finite result fall back to phase zero.
    if (!std::isfinite(phaseX) || !std::isfinite(phaseY))
        phaseX = phaseY = 0;
    // The angle is in degrees and turns the grain about the surface centre (w/2, h/2); the phase
    // shift and scale follow in the composed transform.
    Affine t;
    if (angle != 0)
        t = Affine::translation(w / 2.0, h / 2.0).rotated(angle * Degrees).translated(-w / 2.0, -h / 2.0);
    t = t.translated(-phaseX, -phaseY).scaled(scale, scale);
    // A repeating fill covers every pixel, also the corners a turned grid of tiles would miss.
    fillRepeating(surface, {0, 0, w, h}, filteredSource(source, filter, scratch), t);
    return true;
}

// grainRotation is a percentage clamped to [-1, 1]. Its sign picks the side of the tangent the
// grain smears toward; its size c sets the reach and strength, and below 0.001 nothing happens.
// For example, c = 0.5 gives reach 27 px, 15 steps, and y = 0.4.
void smearGrain(BitmapView surface, const BrushSettings& brush, Vec2 tangent, GrainScratch& scratch) {
    double r = std::clamp(brush.grainRotation / 100, -1.0, 1.0);
    double c = std::abs(r);
    if (c < 0.001)
        return;
    Vec2 t = unit(tangent);
    double sigma = r > 0 ? 1 : -1;
    Vec2 dir{-t.y * sigma, t.x * sigma};
    double reach = (12 + 84 * c) * c;
    int steps = std::max(5, static_cast<int>(std::ceil(6 + 18 * c)));
    // total is the sum of the step weights. With 15 steps it is 15 - 0.65 * 8 = 9.8, so the
    // weighted copies together add up to exactly y.
    double total = 0;
    for (int i = 1; i <= steps; ++i)
        total += 1 - 0.65 * i / steps;
    double y = 0.8 * c;
    // surface is both source and destination, so it is copied first, then cleared and rebuilt
    // additively: the original at 1 - y, plus copies shifted up to reach that fade from about 0.96
    // to 0.35 weight.
    copyInto(scratch.smear, surface);
    surface.clear();
    drawImage(surface, scratch.smear, {}, static_cast<float>(1 - y), CompositeOp::Lighter);
    for (int i = 1; i <= steps; ++i) {
        double w = 1 - 0.65 * i / steps;
        double k = reach * i / steps;
        drawImage(surface, scratch.smear, Affine::translation(dir.x * k, dir.y * k),
                  static_cast<float>(y * w / total), CompositeOp::Lighter);
    }
}

// Cuts the grain into bands that run across the stroke, each band spanning `period` canvas pixels
// along the tangent. Each band's alpha comes from a hash of its index e: p + (lo + h(p - lo) - p)
// * j. For example, p = 0.8, lo = 0.2, h = 0.5 and j = 1 give 0.5. The grain alpha is then
// multiplied by the band surface.
void applyDepthJitterBands(BitmapView grain, const ResolvedBrushSettings& brush, double x0, double y0,
                           double scale, Vec2 tangent, PointF origin, GrainScratch& scratch) {
    double j = std::clamp(brush.grainDepthJitter / 100, 0.0, 1.0);
    if (j <= 0)
        return;
    int w = grain.width(), h = grain.height();
    double p = std::clamp(brush.grainDepth / 100, 0.0, 1.0);
    double lo = std::min(std::clamp(brush.grainDepthMinimum / 100, 0.0, 1.0), p);
    // scratch.depth is cleared, so bands from an earlier dab do not linger.
    ensureSize(scratch.depth, w, h);
    // For example, brush size 30 at scale 1 gives a period of 60 px, a band of 60 and a blur of
    // round(16.8) = 17.
    double period = std::max(36.0, 2 * brush.size);
    double band = std::max(6.0, std::round(period * scale));
    double blur = std::max(1.0, std::round(0.28 * band));
    Vec2 t = unit(tangent);
    Vec2 perp{-t.y, t.x};
    double cx = w / 2.0, cy = h / 2.0;
    double reach = std::hypot(w, h) + 4 * band;
    // s is the distance from the stroke origin to the surface centre, measured along the tangent
    // in canvas pixels. Band indices are counted from that origin, so neighbouring dabs agree on
    // which band covers a spot.
    double s = ((x0 + w / 2.0 / scale) - origin.x) * t.x + ((y0 + h / 2.0 / scale) - origin.y) * t.y;
    double angle = std::atan2(t.y, t.x);
    // The band range covers reach on both sides, with one extra band each way; more than 100000
    // bands skips the jitter entirely.
    long long first = static_cast<long long>(std::floor((s - reach / scale) / period)) - 1;
    long long last = static_cast<long long>(std::ceil((s + reach / scale) / period)) + 1;
    if (last - first > 100000)
        return;
    for (long long e = first; e <= last; ++e) {
        double alpha = p + (lo + hashPoint01(static_cast<double>(e), 0, 18) * (p - lo) - p) * j;
        // n is band e's offset from the surface centre in surface pixels. Each band is widened by
        // blur on each side so its soft edges overlap its neighbours.
        double n = static_cast<double>(e) * band - s * scale;
        Affine placement =
            Affine::translation(cx + t.x * n - perp.x * reach / 2, cy + t.y * n - perp.y * reach / 2)
                .rotated(angle);
        Mask m = softRectMask(placement, -band / 2 - blur, -reach, band / 2 + blur, reach, blur,
                              scratch.depth.rect());
        fillMask(scratch.depth.view(), m, {1, 1, 1, 1}, static_cast<float>(alpha), CompositeOp::SourceOver);
    }
    keepWhereMasked(grain, scratch.depth.view());
}

// The depth is read at the stroke's seed point. U and V are the mask size times scale, at least 1.
// When scale is not 1, keepWhereMasked stretches the mask over these surfaces.
BitmapView composeGrainedStamp(ConstBitmapView mask, const GrainStamp& stamp, double scale, double x0,
                               double y0, GrainScratch& scratch) {
    const ResolvedBrushSettings& brush = *stamp.settings;
    double depth = grainDepthAt(brush, {stamp.seedX, stamp.seedY});
    bool jitter = brush.grainDepthJitter > 0;
    int U = std::max(1, static_cast<int>(std::ceil(mask.width() * scale)));
    int V = std::max(1, static_cast<int>(std::ceil(mask.height() * scale)));
    Vec2 tangent{stamp.tangentX, stamp.tangentY};
    bool drawn = false;
    if (depth > 0 && stamp.grainSource) {
        ensureSize(scratch.grain, U, V);
        GrainSampleInput in;
        in.diameter = stamp.stampDiameter;
        in.arcLength = stamp.arcLength;
        in.x = stamp.x;
        in.y = stamp.y;
        in.strokeProgress = stamp.strokeProgress;
        in.tangent = tangent;
        in.offset = stamp.grainOffset;
        GrainOffset at = grainSampleOffset(brush, in);
        std::optional<Vec2> prev;
        // A zero previous tangent means there is no previous direction.
        if (stamp.prevTangentX != 0 || stamp.prevTangentY != 0)
            prev = Vec2{stamp.prevTangentX, stamp.prevTangentY};
        // Offsets and grain scale are multiplied by scale so they are in surface pixels.
        drawn = tileGrain(scratch.grain.view(), *stamp.grainSource, U, V, at.u * scale, at.v * scale,
                          grainScaleFactor(brush, stamp.stampDiameter) * scale,
                          grainRotationAngle(brush, tangent, prev), grainFilter(brush), scratch);
        if (drawn) {
            smearGrain(scratch.grain.view(), brush, tangent, scratch);
            keepWhereMasked(scratch.grain.view(), mask);
            if (jitter)
                applyDepthJitterBands(scratch.grain.view(), brush, x0, y0, scale, tangent,
                                      {stamp.strokeOriginX, stamp.strokeOriginY}, scratch);
        }
    }
    // The tint is the stroke colour, kept only where the dab mask covers it.
    ensureSize(scratch.tint, U, V);
    BitmapView tint = scratch.tint.view();
    tint.fill(toRgba8(colorOf(stamp.strokeColor)));
    keepWhereMasked(tint, mask);
    if (drawn && depth > 0) {
        // scratch.depth also holds the jitter bands, so the plain copy is made only when jitter is
        // off. For a depth below 1, the unmultiplied tint is laid back over at 1 - depth; for
        // example, depth 0.7 puts the plain colour back at 0.3.
        bool copy = !jitter && depth < 1;
        if (copy)
            copyInto(scratch.depth, tint);
        drawInPlace(tint, scratch.grain.view(), 1.0f, CompositeOp::Multiply);
        float plain = static_cast<float>(1 - depth);
        if (copy && plain > 0)
            drawInPlace(tint, scratch.depth.view(), plain, CompositeOp::SourceOver);
    }
    return tint;
}

void drawGrainStamp(BitmapView target, const GrainStamp& stamp, GrainScratch& scratch,
                    std::optional<BitmapView> maskErase) {
    // A non-positive or NaN alpha or diameter, or missing settings, draws nothing.
    if (!(stamp.stampAlpha > 0) || !stamp.settings || !(stamp.stampDiameter > 0))
        return;
    double d = stamp.stampDiameter;
    // A blur at or below BlurThreshold is replaced by 2% of the diameter as margin. For example, d
    // = 40 gives 0.8 and a mask size of ceil(2 * 22.8) = 46.
    double blur = stamp.blurPx > BlurThreshold ? stamp.blurPx : 0.02 * d;
    int size = static_cast<int>(std::ceil(2 * (d / 2 + blur + 2)));
    if (size <= 0 || size > 16384)
        return;
    ensureSize(scratch.stamp, size, size);
    BitmapView mask = scratch.stamp.view();
    double half = size / 2.0;
    // The 2% fallback also becomes the real blur whenever it exceeds BlurThreshold.
    double sigma = blur > BlurThreshold ? blur : 0;
    // The tip is centred in the mask, rotated, squashed along x, then mirrored by the flips.
    Affine place = Affine::translation(half, half).rotated(stamp.rotation);
    if (stamp.squash < 0.999)
        place = place.scaled(stamp.squash, 1);
    place = place.scaled(stamp.flipX ? -1 : 1, stamp.flipY ? -1 : 1);
    ColorF white{1, 1, 1, 1};
    // Image tips are stretched to d x d around the centre and the whole mask is blurred
    // afterwards.
    if (stamp.tipShape == "image" && stamp.imageTexture && !stamp.imageTexture->empty()) {
        const ConstBitmapView& image = *stamp.imageTexture;
        drawImage(mask, image, place.translated(-d / 2, -d / 2).scaled(d / image.width(), d / image.height()),
                  1.0f);
        if (sigma > 0)
            blurBitmap(mask, sigma);
    } else if (stamp.tipShape != "square" && stamp.tipShape != "flat" && stamp.squash >= 0.999) {
        fillMask(mask, softDiscMask({half, half}, d / 2, sigma, mask.rect()), white, 1.0f,
                 CompositeOp::SourceOver);
    } else {
        Path p;
        // The flat tip is a 1.5d by 0.4d rectangle. A squashed round tip falls to the ellipse, and
        // the result is rasterised and then blurred.
        if (stamp.tipShape == "square")
            p.addRect(-d / 2, -d / 2, d, d, place);
        else if (stamp.tipShape == "flat")
            p.addRect(-0.75 * d, -0.2 * d, 1.5 * d, 0.4 * d, place);
        else
            p.addEllipse(0, 0, d / 2, d / 2, place);
        Mask m = rasterizePath(p, FillRule::NonZero, mask.rect());
        fillMask(mask, sigma > 0 ? blurMask(m, sigma) : m, white, 1.0f, CompositeOp::SourceOver);
    }
    // The mask's top-left corner in canvas pixels, half the mask size from the dab centre.
    double left = stamp.x - half, top = stamp.y - half;
    BitmapView tinted = composeGrainedStamp(mask, stamp, 1, left, top, scratch);
    float alpha = static_cast<float>(std::min(1.0, stamp.stampAlpha));
    drawImage(target, tinted, Affine::translation(left, top), alpha, CompositeOp::SourceOver);
    // When maskErase is given, the same tinted pixels are cut out of it with destination-out at
    // the same alpha.
    if (maskErase)
        drawImage(*maskErase, tinted, Affine::translation(left, top), alpha, CompositeOp::DestinationOut);
}

// The segment is split into pieces so each piece moves at most 10% of the thinner diameter and
// changes diameter by at most 8% of it. Opacity change also adds pieces, at most 1/32 of opacity
// per piece. For example, 20 px at a constant diameter of 10 gives 20 pieces; the count is capped
// at 100000.
void drawMaskSegment(BitmapView mask, const BrushStrokePoint& a, const BrushStrokePoint& b,
                     const ResolvedBrushSettings& brush, PointF offset, bool flatStart) {
    double da = dabDiameter(brush, a.pressure, a), db = dabDiameter(brush, b.pressure, b);
    double oa = brushDynamics(brush, a).opacityScale, ob = brushDynamics(brush, b).opacityScale;
    double length = std::hypot(b.x - a.x, b.y - a.y);
    double m = std::max(0.35, std::min(da, db));
    double pieces =
        std::max({1.0, std::ceil(length / std::max(0.15, m * 0.1)), std::ceil(std::abs(oa - ob) * 32),
                  std::ceil(std::abs(da - db) / std::max(0.15, m * 0.08))});
    int n = static_cast<int>(std::min(pieces, 100000.0));
    ColorF white{1, 1, 1, 1};
    auto lerp = [](double p, double q, double t) { return p + (q - p) * t; };
    for (int i = 0; i < n; ++i) {
        double t0 = static_cast<double>(i) / n, t1 = static_cast<double>(i + 1) / n;
        // offset turns canvas coordinates into mask coordinates.
        PointF u{lerp(a.x, b.x, t0) - offset.x, lerp(a.y, b.y, t0) - offset.y};
        PointF w{lerp(a.x, b.x, t1) - offset.x, lerp(a.y, b.y, t1) - offset.y};
        // Width is the average of the two end diameters; pressure, and so the squash, is taken at
        // the middle of the piece.
        double width = (lerp(da, db, t0) + lerp(da, db, t1)) / 2;
        double pressure = lerp(a.pressure, b.pressure, (t0 + t1) / 2);
        double blur = softnessBlur(brush, width);
        double sigma = blur > BlurThreshold ? blur : 0;
        double squash = pressureSquash(brush, pressure);
        double pieceLength = std::hypot(w.x - u.x, w.y - u.y);
        bool flat = flatStart && i == 0;
        // Pieces shorter than half a pixel become a disc at their start, which is also how a
        // repeated point gets drawn.
        if (pieceLength < 0.5) {
            fillMask(mask, softDiscMask(u, width / 2, sigma, mask.rect()), white, 1.0f,
                     CompositeOp::SourceOver);
            continue;
        }
        double angle = std::atan2(w.y - u.y, w.x - u.x);
        // A flat start is a rectangle beginning exactly at u, with no cap behind it, plus a round
        // cap at w.
        if (flat) {
            Affine place = Affine::translation(u.x, u.y).rotated(angle);
            fillMask(mask, softRectMask(place, 0, -width / 2, pieceLength, width / 2, sigma, mask.rect()),
                     white, 1.0f, CompositeOp::SourceOver);
            fillMask(mask, softDiscMask(w, width / 2, sigma, mask.rect()), white, 1.0f,
                     CompositeOp::SourceOver);
        } else if (squash >= 0.999) {
            fillMask(mask, softCapsuleMask(u, w, width / 2, sigma, mask.rect()), white, 1.0f,
                     CompositeOp::SourceOver);
        } else {
            // Squashed along the piece: the caps flatten, the end still lands on w.
            Affine place = Affine::translation(u.x, u.y).rotated(angle).scaled(squash, 1);
            Path p;
            p.addCapsule({0, 0}, {pieceLength / squash, 0}, width / 2, place);
            Mask piece = rasterizePath(p, FillRule::NonZero, mask.rect());
            fillMask(mask, sigma > 0 ? blurMask(piece, sigma) : piece, white, 1.0f, CompositeOp::SourceOver);
        }
    }
}

// A non-empty grain picture comes first; the "smooth" texture has no grain. Otherwise the
// generated texture is used, and keepAlive holds it so the returned view stays valid.
std::optional<ConstBitmapView> grainSourceFor(const ResolvedBrushSettings& brush,
                                              std::optional<ConstBitmapView> grainImage,
                                              std::shared_ptr<const Bitmap>& keepAlive) {
    if (grainImage && !grainImage->empty())
        return grainImage;
    if (brush.texture == "smooth")
        return std::nullopt;
    keepAlive = proceduralGrainTexture(brush);
    return keepAlive->view();
}

bool renderGrainPath(BitmapView target, std::span<const BrushStrokePoint> input,
                     const ResolvedBrushSettings& brush, std::optional<ConstBitmapView> grainImage,
                     std::optional<PointF> origin, const GrainPathOptions& options, GrainScratch& scratch) {
    // An empty input counts as drawn; false is returned only when there is no grain source.
    if (input.empty())
        return true;
    std::shared_ptr<const Bitmap> keepAlive;
    std::optional<ConstBitmapView> source = grainSourceFor(brush, grainImage, keepAlive);
    if (!source)
        return false;

    std::vector<BrushStrokePoint> points(input.begin(), input.end());
    // A single point is doubled into a zero-length segment, which drawMaskSegment draws as one
    // disc.
    if (points.size() == 1)
        points.push_back(points[0]);
    bool missing = std::any_of(points.begin(), points.end(),
                               [](const BrushStrokePoint& p) { return !p.strokeProgress; });
    // If any point lacks progress, arc length and progress are recomputed for every point. The
    // max(total, 0.0001) keeps coincident points from dividing by zero.
    if (missing) {
        double total = 0;
        points[0].arcLength = 0;
        for (std::size_t i = 1; i < points.size(); ++i) {
            total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
            points[i].arcLength = total;
        }
        for (BrushStrokePoint& p : points)
            p.strokeProgress = input.size() == 1 ? 0 : p.arcLength / std::max(total, 0.0001);
    }
    PointF start = origin.value_or(PointF{points[0].x, points[0].y});

    // One pass finds the largest diameter (at least 1), the mean pressure, the mean opacity
    // pressure (falling back to pressure) and the mean opacity scale, and the box that encloses
    // every dab.
    double largest = 1, pressure = 0, opacityPressure = 0, opacityScale = 0;
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (const BrushStrokePoint& p : points) {
        double d = dabDiameter(brush, p.pressure, p);
        largest = std::max(largest, d);
        pressure += p.pressure;
        opacityPressure += p.opacityPressure.value_or(p.pressure);
        opacityScale += brushDynamics(brush, p).opacityScale;
        l = std::min(l, p.x - d / 2);
        t = std::min(t, p.y - d / 2);
        r = std::max(r, p.x + d / 2);
        b = std::max(b, p.y + d / 2);
    }
    double count = static_cast<double>(points.size());
    pressure /= count;
    opacityPressure /= count;
    opacityScale /= count;
    double pad = softnessBlur(brush, largest) + 2;
    // Clamping to ±2^28 keeps the enclosing box in int range. A box over 2^26 pixels, such as 8192
    // x 8192, is skipped and still returns true.
    constexpr double Limit = 1 << 28;
    IntRect box = IntRect::enclosing(std::clamp(l - pad, -Limit, Limit), std::clamp(t - pad, -Limit, Limit),
                                     std::clamp(r + pad, -Limit, Limit), std::clamp(b + pad, -Limit, Limit));
    if (box.empty() || static_cast<long long>(box.width) * box.height > (1LL << 26))
        return true;

    Bitmap mask(box.width, box.height);
    PointF corner{static_cast<double>(box.x), static_cast<double>(box.y)};
    // Only the first segment may start flat, and only when no start cap is requested.
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        drawMaskSegment(mask.view(), points[i], points[i + 1], brush, corner, i == 0 && !options.startCap);

    // With two points, the middle is their interpolated midpoint. Progress is always set by now,
    // so the dereference is valid.
    const BrushStrokePoint& middle = points.size() == 2 ? points[0] : points[points.size() / 2];
    BrushStrokePoint mid = middle;
    if (points.size() == 2) {
        mid.x = (points[0].x + points[1].x) / 2;
        mid.y = (points[0].y + points[1].y) / 2;
        mid.arcLength = (points[0].arcLength + points[1].arcLength) / 2;
        mid.strokeProgress = (*points[0].strokeProgress + *points[1].strokeProgress) / 2;
    }
    // Pressure sets the colour effect between 0.05 and 1; without pressure sensitivity it is
    // always 1.
    double e = 0.05 + 0.95 * (brush.pressureSensitivity ? pressure : 1);

    GrainStamp stamp;
    DabColorOptions colorOptions;
    colorOptions.stampColorJitter = false;
    colorOptions.strokeColorSeed = options.strokeColorSeed;
    colorOptions.penPressure = pressure;
    stamp.strokeColor = grainStrokeColor(brush, e, colorOptions);
    stamp.stampDiameter = largest;
    stamp.arcLength = mid.arcLength;
    stamp.strokeProgress = mid.strokeProgress;
    // The grain is tiled from the mask's corner, so its canvas-anchored part is sampled at
    // that corner (in grain units): at movement 100 every run, of this stroke or another,
    // then shows the grain of the canvas position it covers, rather than a phase taken
    // from its own middle point.
    double grainUnit = grainScaleFactor(brush, largest);
    stamp.x = box.x / grainUnit;
    stamp.y = box.y / grainUnit;
    // The chord from the first point to the last serves as one tangent for the whole path.
    stamp.tangentX = points.back().x - points.front().x;
    stamp.tangentY = points.back().y - points.front().y;
    // The depth seed and the band origin both sit at the stroke start, so every run of one stroke
    // shares them.
    stamp.strokeOriginX = stamp.seedX = start.x;
    stamp.strokeOriginY = stamp.seedY = start.y;
    stamp.pressure = e;
    stamp.grainOffset = options.grainOffset;
    stamp.settings = &brush;
    stamp.grainSource = source;
    stamp.stampAlpha = pathAlphaBoost(dabAlpha(brush, opacityPressure, 1, opacityScale));

    // Composed at scale 1 so grain pixels line up with canvas pixels, then drawn at the box corner
    // with the path alpha.
    BitmapView tinted = composeGrainedStamp(mask.view(), stamp, 1, box.x, box.y, scratch);
    drawBitmap(target, tinted, box.x, box.y, static_cast<float>(stamp.stampAlpha), CompositeOp::SourceOver);
    return true;
}

void fillGrainPattern(BitmapView pattern, ConstBitmapView source, const BrushSettings& brush,
                      GrainScratch& scratch) {
    // grainScale is a percentage with a floor of 0.05; for example, 50 tiles the source at half
    // size.
    double scale = std::max(0.05, brush.grainScale / 100);
    fillPattern(pattern, pattern.rect(), filteredSource(source, grainFilter(brush), scratch),
                Affine::scaling(scale, scale), 1.0f, CompositeOp::SourceOver);
}

// With no pattern the target is just the background. Otherwise the pattern is drawn first and the
// brush colour goes over it at 1 - grainDepth%; for example, depth 60 gives 0.4. The optional tint
// and then the cover are drawn on top.
void composeTexturizedPreview(BitmapView target, std::optional<ConstBitmapView> pattern,
                              ConstBitmapView cover, const ResolvedBrushSettings& brush,
                              std::optional<ConstBitmapView> tint, ColorF background) {
    target.clear();
    if (!pattern || pattern->empty()) {
        target.fill(toRgba8(background));
        return;
    }
    drawBitmap(target, *pattern, 0, 0, 1.0f, CompositeOp::SourceOver);
    if (brush.grainDepth < 100)
        fillRect(target, target.rect(), colorOf(brush.color), static_cast<float>(1 - brush.grainDepth / 100),
                 CompositeOp::SourceOver);
    if (tint)
        drawBitmap(target, *tint, 0, 0, 1.0f, CompositeOp::SourceOver);
    drawBitmap(target, cover, 0, 0, 1.0f, CompositeOp::SourceOver);
}

} // namespace pm::brush
