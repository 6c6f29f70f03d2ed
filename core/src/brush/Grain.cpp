/*
 * Procedural paper grain and the numbers that place it under a stroke. grainNoise is deterministic
 * per-pixel noise that applyGrainNoise uses to remove or thin pixel alpha. proceduralGrainTexture
 * builds a radial-gradient texture with that noise and caches the latest one by a key of grain
 * scale and texture amount. The offset, rotation and depth functions map brush settings and stroke
 * state to where and how strongly grain is sampled. grainFilter builds a brightness, contrast and
 * invert chain, which grainFilterText also writes as filter text.
 */
#include "brush/Grain.h"

#include "raster/Composite.h"
#include "raster/Gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace pm::brush {

using namespace pm::raster;

double grainNoise(int x, int y) {
    double a = fract(std::sin(127.1 * x + 311.7 * y) * 43758.5453);
    // The second term uses halved coordinates, so it changes only every 2 px. This mixes fine and
    // coarse noise 60/40.
    double b = fract(std::sin(63.7 * (x >> 1) + 157.3 * (y >> 1)) * 21341.8);
    return 0.6 * a + 0.4 * b;
}

void applyGrainNoise(BitmapView pixels, int originX, int originY, double strength) {
    double k = std::clamp(strength, 0.0, 1.0);
    if (!(k > 0))
        return;
    for (int r = 0; r < pixels.height(); ++r) {
        uint8_t* p = pixels.row(r);
        for (int c = 0; c < pixels.width(); ++c, p += 4) {
            if (p[3] == 0)
                continue;
            double n = grainNoise(originX + c, originY + r);
            // Darkness is computed from the luma weights: 0 for white and 1 for black.
            double darkness = (255 - (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2])) / 255;
            // Lighter pixels are more likely to be cut. With k=1 the threshold is 0.84 for white
            // and 0.06 for black. Surviving pixels lose 12%*(1-darkness)*k of their alpha.
            if (n < (0.06 + (1 - darkness) * 0.78) * k)
                p[3] = 0;
            else
                p[3] = static_cast<uint8_t>(std::floor(p[3] * (1 - (1 - (0.88 + 0.12 * darkness)) * k)));
        }
    }
}

namespace {

// The shortest text that reads back as the same number (floating-point to_chars is
// missing from the wasm toolchain's library).
std::string numberText(double v) {
    if (std::isnan(v))
        return "NaN";
    char buf[32];
    // Whole numbers below 1e15 are printed without an exponent.
    if (std::abs(v) < 1e15 && v == std::floor(v)) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    // Precision rises until the text parses back to the same value. At 17 significant digits any
    // double round-trips.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

ColorF hex(uint8_t r, uint8_t g, uint8_t b) {
    return toColorF({r, g, b, 255});
}

} // namespace

std::string proceduralGrainKey(const BrushSettings& brush) {
    return numberText(brush.grainScale) + "-" + numberText(brush.textureAmount);
}

std::shared_ptr<const Bitmap> proceduralGrainTexture(const BrushSettings& brush) {
    // The one cache the brush engine keeps: the generated texture for the last key.
    static std::string cachedKey;
    static std::shared_ptr<const Bitmap> cached;
    std::string key = proceduralGrainKey(brush);
    // There is only one cache slot, so alternating keys regenerate the texture each time.
    if (cached && key == cachedKey)
        return cached;
    auto texture = std::make_shared<Bitmap>(ProceduralGrainSize, ProceduralGrainSize);
    texture->fill({0xd8, 0xd8, 0xd8, 255});
    // The gradient runs from dark at the centre to light at 0.72 of the texture size.
    RadialGradient g{{128, 128},
                     0,
                     0.72 * ProceduralGrainSize,
                     {{0, hex(0x2a, 0x2a, 0x2a)}, {0.45, hex(0x8a, 0x8a, 0x8a)}, {1, hex(0xec, 0xec, 0xec)}}};
    fillRectWithGradient(texture->view(), texture->rect(), g, 1.0f, CompositeOp::SourceOver);
    // Noise strength is at least 0.65, whatever the texture amount.
    applyGrainNoise(texture->view(), 0, 0, std::max(0.65, brush.textureAmount / 100));
    cachedKey = key;
    cached = texture;
    return cached;
}

double grainScaleFactor(const BrushSettings& brush, double d) {
    double z = std::clamp(brush.grainZoom / 100, 0.0, 1.0);
    // At zoom 0 the scale grows with diameter/48; at zoom 1 it is fixed. Example: grainScale 100,
    // zoom 0, d=96 gives 2.
    return std::max(0.05, brush.grainScale / 100) * ((1 - z) * std::max(1.0, d) / 48 + z);
}

std::optional<GrainOffset> grainOffsetForStroke(const BrushSettings& brush, double size,
                                                std::optional<SourceSize> source, uint32_t seed) {
    if (!brush.grainOffsetJitter)
        return std::nullopt;
    double a = grainScaleFactor(brush, size);
    SourceSize s = source.value_or(SourceSize{});
    // The per-stroke offset falls within one scaled texture size, using seed hash channels 60 and
    // 61.
    return GrainOffset{seededHash01(seed, 0, 0, 60) * std::max(1.0, s.width * a),
                       seededHash01(seed, 0, 0, 61) * std::max(1.0, s.height * a)};
}

GrainOffset grainSampleOffset(const ResolvedBrushSettings& brush, const GrainSampleInput& in) {
    double f = std::clamp(brush.grainMovement / 100, 0.0, 1.0);
    double p = 1 - f;
    double m = grainScaleFactor(brush, in.diameter);
    double ax = in.x * m, ay = in.y * m;
    // Arc length is preferred. Otherwise progress times size*48 is used; otherwise 0.
    double length = in.arcLength        ? *in.arcLength
                    : in.strokeProgress ? *in.strokeProgress * brush.size * 48
                                        : 0;
    Vec2 t = in.tangent.value_or(Vec2{1, 0});
    double tl = std::hypot(t.x, t.y);
    double tx = tl > 0 ? t.x / tl : 1, ty = tl > 0 ? t.y / tl : 0;
    GrainOffset out{ax, ay};
    // Movement f blends the pure position offset with an offset dragged along the tangent. At f=1
    // the result is just ax, ay.
    if (p > 0.001) {
        double k = p * p * 0.55;
        double dx = tx * length * k * m, dy = ty * length * k * m;
        out = {dx * p + ax * f, dy * p + ay * f};
    }
    double g = std::clamp(brush.grainRotation / 100, -1.0, 1.0);
    // Grain rotation pushes the offset sideways, perpendicular to the tangent, in proportion to
    // the travelled length.
    if (std::abs(g) > 0.001) {
        double sigma = g > 0 ? 1 : -1;
        double reach = length * std::abs(g) * 2.5 * m;
        out.u += -ty * sigma * reach;
        out.v += tx * sigma * reach;
    }
    if (in.offset) {
        out.u += in.offset->u;
        out.v += in.offset->v;
    }
    return out;
}

double grainRotationAngle(const BrushSettings& brush, Vec2 tangent, std::optional<Vec2> previous) {
    double g = brush.grainRotation / 100;
    if (std::abs(g) < 0.001)
        return 0;
    double theta = std::atan2(tangent.y, tangent.x);
    // With a usable previous tangent, the angle becomes the turn from it, wrapped into -pi..pi.
    if (previous && std::hypot(previous->x, previous->y) > 0.001) {
        theta -= std::atan2(previous->y, previous->x);
        while (theta > std::numbers::pi)
            theta -= 2 * std::numbers::pi;
        while (theta < -std::numbers::pi)
            theta += 2 * std::numbers::pi;
    }
    double sign = g > 0 ? 1 : -1;
    // Example: g=0.5 and theta=0 give 90 degrees.
    return (theta * 180 / std::numbers::pi + 180 * sign) * std::abs(g);
}

double grainDepthAt(const BrushSettings& brush, HashPoint point) {
    double a = brush.grainDepth / 100, lo = brush.grainDepthMinimum / 100, s = a;
    double j = brush.grainDepthJitter / 100;
    if (j > 0) {
        // Jitter blends the depth toward a hashed value between the minimum and the full depth.
        double e = lo + hashPoint01(point.x, point.y, 8) * (a - lo);
        s += (e - s) * j;
    }
    return std::clamp(s, 0.0, 1.0);
}

FilterChain grainFilter(const BrushSettings& brush) {
    FilterChain chain;
    // Brightness and contrast are added together even when one of them is zero; a factor of 1
    // leaves it neutral.
    if (brush.grainBrightness != 0 || brush.grainContrast != 0) {
        chain.push_back({ColorFilter::Kind::Brightness, 1 + brush.grainBrightness / 100});
        chain.push_back({ColorFilter::Kind::Contrast, 1 + brush.grainContrast / 100});
    }
    if (brush.grainInvert)
        chain.push_back({ColorFilter::Kind::Invert, 1});
    return chain;
}

std::string grainFilterText(const BrushSettings& brush) {
    std::string out;
    for (const ColorFilter& f : grainFilter(brush)) {
        if (!out.empty())
            out += ' ';
        const char* name = f.kind == ColorFilter::Kind::Brightness ? "brightness"
                           : f.kind == ColorFilter::Kind::Contrast ? "contrast"
                                                                   : "invert";
        // Example output: "brightness(1.2) contrast(1)".
        out += std::string(name) + "(" + numberText(f.amount) + ")";
    }
    return out;
}

} // namespace pm::brush
