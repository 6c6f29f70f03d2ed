/*
 * Applies the canvas composite operators to single pixels and to whole byte bitmaps.
 * compositePixel works in non-premultiplied floats. Porter-Duff operators are written out, while
 * blend modes go through separable or nonSeparable and are then weighted like source-over.
 * Premultiplied sums are divided back by fromPremultiplied. fillMask, fillRect and drawBitmap clip
 * to the target and pass each pixel to compositeAt. compositeAt sends source-over to the byte
 * routine of SourceOver.h with the shared reciprocal table, and every other operator through
 * compositeOntoBytes.
 */
#include "raster/Composite.h"

#include "raster/SourceOver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace pm::raster {

namespace {

struct Named {
    std::string_view name;
    CompositeOp op;
};

// Both lookups scan this table linearly and stop at the first match, so a name and its operator
// map one to one only while each appears once.
constexpr std::array<Named, 20> Names{{
    {"source-over", CompositeOp::SourceOver},
    {"source-in", CompositeOp::SourceIn},
    {"destination-in", CompositeOp::DestinationIn},
    {"destination-out", CompositeOp::DestinationOut},
    {"lighter", CompositeOp::Lighter},
    {"multiply", CompositeOp::Multiply},
    {"screen", CompositeOp::Screen},
    {"overlay", CompositeOp::Overlay},
    {"darken", CompositeOp::Darken},
    {"lighten", CompositeOp::Lighten},
    {"color-dodge", CompositeOp::ColorDodge},
    {"color-burn", CompositeOp::ColorBurn},
    {"hard-light", CompositeOp::HardLight},
    {"soft-light", CompositeOp::SoftLight},
    {"difference", CompositeOp::Difference},
    {"exclusion", CompositeOp::Exclusion},
    {"hue", CompositeOp::Hue},
    {"saturation", CompositeOp::Saturation},
    {"color", CompositeOp::Color},
    {"luminosity", CompositeOp::Luminosity},
}};

struct Rgb {
    float r, g, b;
};

float multiply(float cb, float cs) {
    return cb * cs;
}
float screen(float cb, float cs) {
    return cb + cs - cb * cs;
}
float hardLight(float cb, float cs) {
    // A dark source multiplies and a light one screens, each on a doubled range: cs 0.75 gives
    // screen(cb, 0.5).
    return cs <= 0.5f ? multiply(cb, 2 * cs) : screen(cb, 2 * cs - 1);
}
// Example: cb 0.5 and cs 0.75 give 0.5 / 0.25 = 2, capped to 1. The early returns keep black black
// and stop 1 - cs from reaching zero.
float colorDodge(float cb, float cs) {
    if (cb <= 0)
        return 0;
    if (cs >= 1)
        return 1;
    return std::min(1.0f, cb / (1 - cs));
}
// This mirrors colorDodge: white stays white, and cs at or below 0 returns before it could be
// divided by.
float colorBurn(float cb, float cs) {
    if (cb >= 1)
        return 1;
    if (cs <= 0)
        return 0;
    return 1 - std::min(1.0f, (1 - cb) / cs);
}
// A dark source darkens along a parabola. A light source moves cb toward d, which is a cubic below
// 0.25 and a square root above it.
float softLight(float cb, float cs) {
    if (cs <= 0.5f)
        return cb - (1 - 2 * cs) * cb * (1 - cb);
    float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    return cb + (2 * cs - 1) * (d - cb);
}

float separable(CompositeOp op, float cb, float cs) {
    switch (op) {
    case CompositeOp::Multiply:
        return multiply(cb, cs);
    case CompositeOp::Screen:
        return screen(cb, cs);
    case CompositeOp::Overlay:
        // Overlay is hard-light with its arguments swapped, so the backdrop, not the source,
        // chooses between multiply and screen.
        return hardLight(cs, cb);
    case CompositeOp::Darken:
        return std::min(cb, cs);
    case CompositeOp::Lighten:
        return std::max(cb, cs);
    case CompositeOp::ColorDodge:
        return colorDodge(cb, cs);
    case CompositeOp::ColorBurn:
        return colorBurn(cb, cs);
    case CompositeOp::HardLight:
        return hardLight(cb, cs);
    case CompositeOp::SoftLight:
        return softLight(cb, cs);
    case CompositeOp::Difference:
        return std::abs(cb - cs);
    case CompositeOp::Exclusion:
        return cb + cs - 2 * cb * cs;
    // Any other operator yields the source channel unchanged.
    default:
        return cs;
    }
}

float lum(Rgb c) {
    // This is a weighted sum of the channels, so pure green (0, 1, 0) has luminance 0.59.
    return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}

// Scales every channel toward the luminance l, which keeps l, until the lowest channel is 0 or the
// highest is 1. The 1e-7 margins skip the scaling when all channels sit at l, where the divisor
// would be near zero.
Rgb clipColor(Rgb c) {
    float l = lum(c);
    float n = std::min({c.r, c.g, c.b});
    float x = std::max({c.r, c.g, c.b});
    if (n < 0 && l - n > 1e-7f) {
        c = {l + (c.r - l) * l / (l - n), l + (c.g - l) * l / (l - n), l + (c.b - l) * l / (l - n)};
    }
    if (x > 1 && x - l > 1e-7f) {
        c = {l + (c.r - l) * (1 - l) / (x - l), l + (c.g - l) * (1 - l) / (x - l),
             l + (c.b - l) * (1 - l) / (x - l)};
    }
    return c;
}

Rgb setLum(Rgb c, float l) {
    float d = l - lum(c);
    return clipColor({c.r + d, c.g + d, c.b + d});
}

float sat(Rgb c) {
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}

// Example: c = (0.2, 0.8, 0.5) with s = 0.3 sorts to min r, mid b, max g and becomes (0, 0.3,
// 0.15).
Rgb setSat(Rgb c, float s) {
    // Sorting pointers rather than values lets the writes below land on the channel each value
    // came from.
    float* ch[3] = {&c.r, &c.g, &c.b};
    std::sort(ch, ch + 3, [](float* p, float* q) { return *p < *q; });
    float& mn = *ch[0];
    float& md = *ch[1];
    float& mx = *ch[2];
    if (mx > mn) {
        md = (md - mn) * s / (mx - mn);
        mx = s;
    } else {
        // A grey input has no hue to stretch, so it turns black before setLum gives it a
        // luminance.
        md = mx = 0;
    }
    mn = 0;
    return c;
}

Rgb nonSeparable(CompositeOp op, Rgb cb, Rgb cs) {
    switch (op) {
    case CompositeOp::Hue:
        // Each mode takes one property from the source and the rest from the backdrop. Hue, for
        // example, keeps the source's hue with the backdrop's saturation and luminosity.
        return setLum(setSat(cs, sat(cb)), lum(cb));
    case CompositeOp::Saturation:
        return setLum(setSat(cb, sat(cs)), lum(cb));
    case CompositeOp::Color:
        return setLum(cs, lum(cb));
    case CompositeOp::Luminosity:
        return setLum(cb, lum(cs));
    default:
        return cs;
    }
}

// Zero or negative alpha gives transparent black. Otherwise alpha is capped at 1, and each channel
// is divided by it and clamped to 0..1.
ColorF fromPremultiplied(float r, float g, float b, float a) {
    if (a <= 0)
        return {0, 0, 0, 0};
    a = std::min(a, 1.0f);
    return {std::clamp(r / a, 0.0f, 1.0f), std::clamp(g / a, 0.0f, 1.0f), std::clamp(b / a, 0.0f, 1.0f), a};
}

} // namespace

// Entry n holds 2^32 / n rounded up, for n from 1 to 65025, and entry 0 stays zero. The table is a
// function static built on the first call, so the returned pointer stays valid for the rest of the
// program.
const uint32_t* reciprocalTable() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65026, 0);
        for (std::size_t n = 1; n < t.size(); ++n)
            t[n] = static_cast<uint32_t>(((uint64_t{1} << 32) + n - 1) / n);
        return t;
    }();
    return table.data();
}

std::optional<CompositeOp> compositeOpFromName(std::string_view name) {
    for (const Named& n : Names)
        if (n.name == name)
            return n.op;
    return std::nullopt;
}

std::string_view compositeOpName(CompositeOp op) {
    for (const Named& n : Names)
        if (n.op == op)
            return n.name;
    // This is reached only for a value that is not in Names.
    return "source-over";
}

ColorF compositePixel(CompositeOp op, ColorF s, ColorF d) {
    // Alphas are clamped to 0..1, but colours are used as given.
    float as = std::clamp(s.a, 0.0f, 1.0f), ab = std::clamp(d.a, 0.0f, 1.0f);
    switch (op) {
    case CompositeOp::SourceOver: {
        // Example: red at alpha 0.5 over opaque blue gives ao = 1 and k = 0.5, so the result is
        // (0.5, 0, 0.5, 1).
        float ao = as + ab * (1 - as);
        float k = ab * (1 - as);
        return fromPremultiplied(s.r * as + d.r * k, s.g * as + d.g * k, s.b * as + d.b * k, ao);
    }
    case CompositeOp::SourceIn:
        // Source-in keeps the source colour only where both alphas exist. Destination-in and
        // destination-out keep the backdrop colour and change only its alpha.
        return {s.r, s.g, s.b, as * ab};
    case CompositeOp::DestinationIn:
        return {d.r, d.g, d.b, ab * as};
    case CompositeOp::DestinationOut:
        return {d.r, d.g, d.b, ab * (1 - as)};
    case CompositeOp::Lighter:
        // Premultiplied colours add and alpha saturates at 1. fromPremultiplied then clamps any
        // channel that comes back above 1.
        return fromPremultiplied(s.r * as + d.r * ab, s.g * as + d.g * ab, s.b * as + d.b * ab,
                                 std::min(1.0f, as + ab));
    case CompositeOp::Hue:
    case CompositeOp::Saturation:
    case CompositeOp::Color:
    case CompositeOp::Luminosity: {
        Rgb mixed = nonSeparable(op, {d.r, d.g, d.b}, {s.r, s.g, s.b});
        float ao = as + ab * (1 - as);
        auto ch = [&](float cs, float cb, float bl) {
            // The three terms are the source alone, the blend where both overlap, and the backdrop
            // alone. With both inputs opaque only the middle term remains, so the result is the
            // blend itself.
            return as * (1 - ab) * cs + as * ab * bl + (1 - as) * ab * cb;
        };
        return fromPremultiplied(ch(s.r, d.r, mixed.r), ch(s.g, d.g, mixed.g), ch(s.b, d.b, mixed.b), ao);
    }
    default: {
        float ao = as + ab * (1 - as);
        auto ch = [&](float cs, float cb) {
            return as * (1 - ab) * cs + as * ab * separable(op, cb, cs) + (1 - as) * ab * cb;
        };
        return fromPremultiplied(ch(s.r, d.r), ch(s.g, d.g), ch(s.b, d.b), ao);
    }
    }
}

void compositeOntoBytes(uint8_t* p, CompositeOp op, ColorF src) {
    // The bytes go to floats and back, rounding each channel to the nearest level.
    ColorF d{unitFromByte(p[0]), unitFromByte(p[1]), unitFromByte(p[2]), unitFromByte(p[3])};
    ColorF o = compositePixel(op, src, d);
    p[0] = byteFromUnit(o.r);
    p[1] = byteFromUnit(o.g);
    p[2] = byteFromUnit(o.b);
    p[3] = byteFromUnit(o.a);
}

namespace {

inline void sourceOverSolid(uint8_t* p, const int rgb[3], float alpha) {
    // Alpha is rounded to a 0..255 level, so 0.5 becomes 128.
    raster::sourceOverSolid(p, rgb, static_cast<int>(alpha * 255.0f + 0.5f), reciprocalTable());
}

void compositeAt(uint8_t* p, CompositeOp op, ColorF color, float alpha) {
    // Source-over takes the byte path, with the colour rounded to bytes first. Other operators run
    // in floats through compositePixel.
    if (op == CompositeOp::SourceOver) {
        int rgb[3] = {byteFromUnit(color.r), byteFromUnit(color.g), byteFromUnit(color.b)};
        sourceOverSolid(p, rgb, alpha * color.a);
        return;
    }
    compositeOntoBytes(p, op, {color.r, color.g, color.b, color.a * alpha});
}

} // namespace

void fillMask(BitmapView dst, const Mask& mask, ColorF color, float alpha, CompositeOp op) {
    IntRect r = mask.bounds.intersected(dst.rect());
    // Nothing is drawn when the mask misses the target or when alpha is zero or negative.
    if (r.empty() || alpha <= 0)
        return;
    int rgb[3] = {byteFromUnit(color.r), byteFromUnit(color.g), byteFromUnit(color.b)};
    float a = alpha * color.a;
    for (int y = r.y; y < r.bottom(); ++y) {
        uint8_t* p = dst.row(y) + r.x * 4;
        // The mask row is indexed from the mask's own left edge, so the clipped start is offset by
        // the mask's x.
        const float* m = mask.row(y) + (r.x - mask.bounds.x);
        for (int x = 0; x < r.width; ++x, p += 4) {
            // Source-over skips uncovered pixels. Other operators run on every pixel inside the
            // bounds, because some of them change the backdrop where coverage is zero.
            if (op == CompositeOp::SourceOver) {
                if (m[x] > 0)
                    sourceOverSolid(p, rgb, m[x] * a);
            } else {
                compositeAt(p, op, color, m[x] * alpha);
            }
        }
    }
}

void fillRect(BitmapView dst, IntRect rect, ColorF color, float alpha, CompositeOp op) {
    IntRect r = rect.intersected(dst.rect());
    // An empty intersection has zero height, so neither loop runs.
    for (int y = r.y; y < r.bottom(); ++y) {
        uint8_t* p = dst.row(y) + r.x * 4;
        for (int x = 0; x < r.width; ++x, p += 4)
            compositeAt(p, op, color, alpha);
    }
}

void drawBitmap(BitmapView dst, ConstBitmapView src, int x, int y, float alpha, CompositeOp op) {
    IntRect r = IntRect{x, y, src.width(), src.height()}.intersected(dst.rect());
    for (int row = r.y; row < r.bottom(); ++row) {
        uint8_t* p = dst.row(row) + r.x * 4;
        // Source rows and columns are offset by the placement, so a clipped left or top edge
        // starts partway into the source.
        const uint8_t* s = src.row(row - y) + (r.x - x) * 4;
        for (int col = 0; col < r.width; ++col, p += 4, s += 4) {
            ColorF sc{unitFromByte(s[0]), unitFromByte(s[1]), unitFromByte(s[2]), unitFromByte(s[3])};
            // compositeAt multiplies each source pixel's own alpha by alpha.
            compositeAt(p, op, sc, alpha);
        }
    }
}

} // namespace pm::raster
