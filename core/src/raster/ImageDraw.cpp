/*
 * Draws a bitmap under an affine transform, or tiles it as a pattern, by inverse mapping. Each
 * target pixel centre is mapped back into the source, sampled bilinearly and composited through
 * the local put. sampleBilinear weights its four taps by alpha, so transparent pixels add no
 * colour. Taps outside the source count as transparent, or wrap around for patterns.
 */
#include "raster/ImageDraw.h"

#include <algorithm>
#include <cmath>

namespace pm::raster {

namespace {

int wrapIndex(long long i, int n) {
    // The % operator truncates toward zero, so a negative remainder is moved up by n: i = -1 with
    // n = 4 gives 3.
    long long r = i % n;
    return static_cast<int>(r < 0 ? r + n : r);
}

void put(uint8_t* p, CompositeOp op, ColorF s, float alpha) {
    // A transparent source leaves the pixel as it was under source-over and lighter, so the read
    // and write are skipped for those two. Operators such as destination-in must still run.
    if (s.a <= 0 && (op == CompositeOp::SourceOver || op == CompositeOp::Lighter))
        return;
    ColorF d{unitFromByte(p[0]), unitFromByte(p[1]), unitFromByte(p[2]), unitFromByte(p[3])};
    ColorF o = compositePixel(op, {s.r, s.g, s.b, s.a * alpha}, d);
    p[0] = byteFromUnit(o.r);
    p[1] = byteFromUnit(o.g);
    p[2] = byteFromUnit(o.b);
    p[3] = byteFromUnit(o.a);
}

} // namespace

ColorF sampleBilinear(ConstBitmapView src, double u, double v, bool wrap) {
    if (src.empty() || !std::isfinite(u) || !std::isfinite(v))
        return {};
    // Pixel centres sit at half coordinates, so u = 1.5 lands exactly on column 1 and gives its
    // neighbour weight 0.
    double fx = u - 0.5, fy = v - 0.5;
    double flx = std::floor(fx), fly = std::floor(fy);
    // Beyond this range none of the four taps falls inside the image, so the result is transparent
    // without sampling.
    if (!wrap && (flx < -2 || fly < -2 || flx > src.width() + 1 || fly > src.height() + 1))
        return {};
    long long x0 = static_cast<long long>(flx), y0 = static_cast<long long>(fly);
    float wx = static_cast<float>(fx - flx), wy = static_cast<float>(fy - fly);
    float acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            long long xi = x0 + i, yj = y0 + j;
            int x, y;
            if (wrap) {
                x = wrapIndex(xi, src.width());
                y = wrapIndex(yj, src.height());
            } else {
                if (xi < 0 || yj < 0 || xi >= src.width() || yj >= src.height())
                    continue;
                x = static_cast<int>(xi);
                y = static_cast<int>(yj);
            }
            float w = (i ? wx : 1 - wx) * (j ? wy : 1 - wy);
            const uint8_t* p = src.row(y) + x * 4;
            float a = unitFromByte(p[3]) * w;
            acc[0] += unitFromByte(p[0]) * a;
            acc[1] += unitFromByte(p[1]) * a;
            acc[2] += unitFromByte(p[2]) * a;
            acc[3] += a;
        }
    }
    // Dividing by the summed alpha undoes the premultiplying: an opaque red tap and a transparent
    // tap at equal weight give (1, 0, 0, 0.5). Near-zero alpha returns transparent instead of
    // dividing.
    if (acc[3] <= 1e-7f)
        return {};
    return {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], std::min(1.0f, acc[3])};
}

void drawImage(BitmapView dst, ConstBitmapView src, const Affine& transform, float alpha, CompositeOp op) {
    if (src.empty() || !transform.invertible() || !(alpha > 0))
        return;
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (PointF c : {PointF{0, 0}, PointF{static_cast<double>(src.width()), 0},
                     PointF{0, static_cast<double>(src.height())},
                     PointF{static_cast<double>(src.width()), static_cast<double>(src.height())}}) {
        PointF m = transform.map(c);
        l = std::min(l, m.x);
        t = std::min(t, m.y);
        r = std::max(r, m.x);
        b = std::max(b, m.y);
    }
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b))
        return;
    constexpr double Limit = 1 << 28;
    // The box spans the four mapped corners, widened by one pixel for the bilinear spread. It is
    // clamped to ±2^28 so the conversion to int stays in range.
    IntRect box = IntRect::enclosing(std::clamp(l - 1, -Limit, Limit), std::clamp(t - 1, -Limit, Limit),
                                     std::clamp(r + 1, -Limit, Limit), std::clamp(b + 1, -Limit, Limit))
                      .intersected(dst.rect());
    Affine inv = transform.inverted();
    for (int y = box.y; y < box.bottom(); ++y) {
        uint8_t* p = dst.row(y) + box.x * 4;
        for (int x = box.x; x < box.right(); ++x, p += 4) {
            // Pixels in the box that fall outside the image sample as transparent. Only operators
            // that change the backdrop under an empty source affect them.
            PointF s = inv.map({x + 0.5, y + 0.5});
            put(p, op, sampleBilinear(src, s.x, s.y, false), alpha);
        }
    }
}

void fillPattern(BitmapView dst, IntRect area, ConstBitmapView src, const Affine& transform, float alpha,
                 CompositeOp op) {
    if (src.empty() || !transform.invertible() || !(alpha > 0))
        return;
    // The pattern covers the whole given area, with the source repeating in both directions.
    IntRect box = area.intersected(dst.rect());
    Affine inv = transform.inverted();
    for (int y = box.y; y < box.bottom(); ++y) {
        uint8_t* p = dst.row(y) + box.x * 4;
        for (int x = box.x; x < box.right(); ++x, p += 4) {
            PointF s = inv.map({x + 0.5, y + 0.5});
            put(p, op, sampleBilinear(src, s.x, s.y, true), alpha);
        }
    }
}

} // namespace pm::raster
