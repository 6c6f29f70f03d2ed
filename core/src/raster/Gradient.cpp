/*
 * Evaluates a concentric radial gradient and composites it into a byte bitmap. colorAt turns
 * distance from the centre into an offset and interpolates between the surrounding stops. Both
 * fill functions sample it at pixel centres and pass it to compositePixel, with the colour's alpha
 * scaled by global alpha and, for masks, by coverage.
 */
#include "raster/Gradient.h"

#include <algorithm>
#include <cmath>

namespace pm::raster {

ColorF RadialGradient::colorAt(double x, double y) const {
    if (stops.empty())
        return {};
    double span = outerRadius - innerRadius;
    double d = std::hypot(x - centre.x, y - centre.y);
    // With a zero or negative span the gradient becomes a step: offset 1 from outerRadius outward,
    // 0 inside it.
    double t = span > 0 ? (d - innerRadius) / span : (d >= outerRadius ? 1.0 : 0.0);
    if (t <= stops.front().offset)
        return stops.front().color;
    if (t >= stops.back().offset)
        return stops.back().color;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const GradientStop& s0 = stops[i];
        const GradientStop& s1 = stops[i + 1];
        if (t > s1.offset)
            continue;
        // Stops with equal offsets give w = 1, a hard jump to the later stop.
        double w = s1.offset > s0.offset ? (t - s0.offset) / (s1.offset - s0.offset) : 1.0;
        float fw = static_cast<float>(w);
        ColorF a = s0.color, b = s1.color;
        float alpha = a.a + (b.a - a.a) * fw;
        if (alpha <= 0)
            return {0, 0, 0, 0};
        // Colours are mixed premultiplied and then divided back. At the midpoint between opaque
        // red and transparent blue this gives (1, 0, 0, 0.5), with no blue mixed in.
        auto ch = [&](float ca, float cb) { return (ca * a.a + (cb * b.a - ca * a.a) * fw) / alpha; };
        return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), alpha};
    }
    return stops.back().color;
}

static void put(uint8_t* p, CompositeOp op, ColorF c, float alpha) {
    ColorF d{unitFromByte(p[0]), unitFromByte(p[1]), unitFromByte(p[2]), unitFromByte(p[3])};
    ColorF o = compositePixel(op, {c.r, c.g, c.b, c.a * alpha}, d);
    p[0] = byteFromUnit(o.r);
    p[1] = byteFromUnit(o.g);
    p[2] = byteFromUnit(o.b);
    p[3] = byteFromUnit(o.a);
}

void fillRectWithGradient(BitmapView dst, IntRect rect, const RadialGradient& g, float alpha,
                          CompositeOp op) {
    IntRect r = rect.intersected(dst.rect());
    for (int y = r.y; y < r.bottom(); ++y) {
        uint8_t* p = dst.row(y) + r.x * 4;
        for (int x = r.x; x < r.right(); ++x, p += 4)
            put(p, op, g.colorAt(x + 0.5, y + 0.5), alpha);
    }
}

void fillMaskWithGradient(BitmapView dst, const Mask& mask, const RadialGradient& g, float alpha,
                          CompositeOp op) {
    IntRect r = mask.bounds.intersected(dst.rect());
    for (int y = r.y; y < r.bottom(); ++y) {
        uint8_t* p = dst.row(y) + r.x * 4;
        const float* m = mask.row(y);
        for (int x = r.x; x < r.right(); ++x, p += 4)
            put(p, op, g.colorAt(x + 0.5, y + 0.5), alpha * m[x - mask.bounds.x]);
    }
}

} // namespace pm::raster
