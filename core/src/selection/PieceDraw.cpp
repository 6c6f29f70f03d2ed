#include "selection/PieceDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace pm::selection {

namespace {

double normalizedTurn(double degrees) {
    if (!std::isfinite(degrees))
        return 0;
    double r = std::fmod(degrees, 360.0);
    return r < 0 ? r + 360.0 : r;
}

// Piece pixels -> document pixels.
raster::Affine placement(int w, int h, SelectionGeometry const& box) {
    double cx = box.centerX(), cy = box.centerY();
    double t = normalizedTurn(box.rotation) * std::numbers::pi / 180.0;
    raster::Affine m = raster::Affine::translation(cx, cy).rotated(t);
    // Whole quarter turns: keep the matrix free of cos(90°) residue so pixel centres map exactly.
    double turn = normalizedTurn(box.rotation);
    if (turn == 0 || turn == 90 || turn == 180 || turn == 270) {
        int q = static_cast<int>(turn / 90);
        static constexpr double cs[4] = {1, 0, -1, 0};
        static constexpr double sn[4] = {0, 1, 0, -1};
        m = raster::Affine{cs[q], sn[q], -sn[q], cs[q], cx, cy};
    }
    return m.translated(-box.width() / 2, -box.height() / 2).scaled(box.width() / w, box.height() / h);
}

bool isWholePixelMove(int w, int h, SelectionGeometry const& box) {
    return normalizedTurn(box.rotation) == 0 && box.width() == w && box.height() == h;
}

inline std::uint32_t mul255(std::uint32_t a, std::uint32_t b) {
    std::uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

} // namespace

void sourceOverPixel(std::uint8_t* d, std::uint8_t const* s) {
    std::uint32_t sa = s[3];
    if (sa == 0)
        return;
    std::uint32_t da = d[3];
    if (sa == 255 || da == 0) {
        std::memcpy(d, s, 4);
        return;
    }
    std::uint32_t keep = mul255(da, 255 - sa); // what of the target shows through
    std::uint32_t oa = sa + keep;
    for (int k = 0; k < 3; ++k)
        d[k] = static_cast<std::uint8_t>((s[k] * sa + d[k] * keep + oa / 2) / oa);
    d[3] = static_cast<std::uint8_t>(oa);
}

void flipBitmap(raster::BitmapView pixels, bool horizontal) {
    int w = pixels.width(), h = pixels.height();
    if (horizontal) {
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels.row(y));
            std::reverse(row, row + w);
        }
        return;
    }
    std::vector<std::uint8_t> tmp(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h / 2; ++y) {
        std::uint8_t* a = pixels.row(y);
        std::uint8_t* b = pixels.row(h - 1 - y);
        std::memcpy(tmp.data(), a, tmp.size());
        std::memcpy(a, b, tmp.size());
        std::memcpy(b, tmp.data(), tmp.size());
    }
}

raster::IntRect PieceDrawer::bounds(int w, int h, SelectionGeometry const& box) {
    if (w <= 0 || h <= 0)
        return {};
    if (isWholePixelMove(w, h, box)) {
        int x = static_cast<int>(std::lround(box.x1)), y = static_cast<int>(std::lround(box.y1));
        return {x, y, w, h};
    }
    raster::Affine m = placement(w, h, box);
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (raster::PointF c : {raster::PointF{0, 0}, raster::PointF{double(w), 0}, raster::PointF{0, double(h)},
                             raster::PointF{double(w), double(h)}}) {
        raster::PointF p = m.map(c);
        l = std::min(l, p.x);
        r = std::max(r, p.x);
        t = std::min(t, p.y);
        b = std::max(b, p.y);
    }
    if (!(std::isfinite(l) && std::isfinite(r) && std::isfinite(t) && std::isfinite(b)))
        return {};
    // Bilinear edges fade over one more pixel; clamp far-off boxes before converting.
    auto clampCoord = [](double v) { return std::clamp(v, -1e8, 1e8); };
    return raster::IntRect::enclosing(clampCoord(l - 1), clampCoord(t - 1), clampCoord(r + 1),
                                      clampCoord(b + 1));
}

raster::ConstBitmapView PieceDrawer::level(raster::ConstBitmapView piece, int index) {
    while (static_cast<int>(m_levels.size()) <= index) {
        raster::ConstBitmapView from = m_levels.empty() ? piece : m_levels.back().view();
        int w = std::max(1, (from.width() + 1) / 2), h = std::max(1, (from.height() + 1) / 2);
        raster::Bitmap next(w, h);
        raster::BitmapView to = next.view();
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = to.row(y);
            for (int x = 0; x < w; ++x, out += 4) {
                // Alpha-weighted average so transparent pixels lend the colour no weight.
                std::uint32_t acc[4] = {0, 0, 0, 0};
                for (int j = 0; j < 2; ++j) {
                    int sy = std::min(from.height() - 1, 2 * y + j);
                    for (int i = 0; i < 2; ++i) {
                        int sx = std::min(from.width() - 1, 2 * x + i);
                        std::uint8_t const* p = from.row(sy) + sx * 4;
                        acc[0] += p[0] * p[3];
                        acc[1] += p[1] * p[3];
                        acc[2] += p[2] * p[3];
                        acc[3] += p[3];
                    }
                }
                out[3] = static_cast<std::uint8_t>((acc[3] + 2) / 4);
                for (int k = 0; k < 3; ++k)
                    out[k] = acc[3] ? static_cast<std::uint8_t>((acc[k] + acc[3] / 2) / acc[3]) : 0;
            }
        }
        m_levels.push_back(std::move(next));
    }
    return m_levels[static_cast<size_t>(index)].view();
}

void PieceDrawer::draw(raster::BitmapView target, raster::ConstBitmapView piece, SelectionGeometry const& box,
                       raster::IntRect clip) {
    raster::ConstBitmapView under{target.row(0), target.width(), target.height(), target.stride()};
    drawOver(target, under, piece, box, clip);
}

namespace {

void copyPixels(std::uint8_t* to, std::uint8_t const* from, int count) {
    if (to != from && count > 0)
        std::memcpy(to, from, static_cast<size_t>(count) * 4);
}

// to = piece sample over background, for a row of `count` pixels. Opaque and empty
// samples (almost all of them on real layers) come in runs that are copied whole.
void overRow(std::uint8_t* to, std::uint8_t const* under, std::uint8_t const* samples, int count) {
    int i = 0;
    while (i < count) {
        std::uint8_t sa = samples[i * 4 + 3];
        if (sa == 255 || sa == 0) {
            int end = i + 1;
            while (end < count && samples[end * 4 + 3] == sa)
                ++end;
            if (sa == 255)
                std::memcpy(to + i * 4, samples + i * 4, static_cast<size_t>(end - i) * 4);
            else
                copyPixels(to + i * 4, under + i * 4, end - i);
            i = end;
            continue;
        }
        std::uint8_t px[4];
        std::memcpy(px, under + i * 4, 4);
        sourceOverPixel(px, samples + i * 4);
        std::memcpy(to + i * 4, px, 4);
        ++i;
    }
}

constexpr int Shift = 16;
constexpr std::uint32_t FullAlpha = 255u * 128u * 128u; // a weighted sum over opaque taps

// The sample from premultiplied weighted sums: colour sums c (colour * alpha * weight)
// and the alpha sum a, weights summing to 128 * 128.
inline void resolve(std::uint8_t* out, std::uint32_t const c[3], std::uint32_t a) {
    if (a == 0) {
        out[3] = 0;
        return;
    }
    if (a == FullAlpha) { // a constant divisor: no division instruction
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<std::uint8_t>((c[k] + FullAlpha / 2) / FullAlpha);
        out[3] = 255;
        return;
    }
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c[k] + a / 2) / a));
    out[3] = static_cast<std::uint8_t>((a + (1u << 13)) >> 14);
}

} // namespace

void PieceDrawer::drawOver(raster::BitmapView target, raster::ConstBitmapView background,
                           raster::ConstBitmapView piece, SelectionGeometry const& box,
                           raster::IntRect clip) {
    clip = clip.intersected(target.rect()).intersected(background.rect());
    if (clip.empty())
        return;
    int w = piece.width(), h = piece.height();
    bool drawable = w > 0 && h > 0 && box.width() != 0 && box.height() != 0;
    raster::IntRect area = drawable ? clip.intersected(bounds(w, h, box)) : raster::IntRect{};
    // Background wherever the piece cannot reach.
    for (int y = clip.y; y < clip.bottom(); ++y) {
        std::uint8_t* to = target.row(y);
        std::uint8_t const* from = background.row(y);
        if (area.empty() || y < area.y || y >= area.bottom()) {
            copyPixels(to + clip.x * 4, from + clip.x * 4, clip.width);
            continue;
        }
        copyPixels(to + clip.x * 4, from + clip.x * 4, area.x - clip.x);
        copyPixels(to + area.right() * 4, from + area.right() * 4, clip.right() - area.right());
    }
    if (area.empty())
        return;

    if (isWholePixelMove(w, h, box)) {
        int ox = static_cast<int>(std::lround(box.x1)), oy = static_cast<int>(std::lround(box.y1));
        for (int y = area.y; y < area.bottom(); ++y)
            overRow(target.row(y) + area.x * 4, background.row(y) + area.x * 4,
                    piece.row(y - oy) + (area.x - ox) * 4, area.width);
        return;
    }

    // Pick the sampled copy: halve while the piece would still be drawn below half size.
    double scale = std::min(std::abs(box.width() / w), std::abs(box.height() / h));
    int levelIndex = 0;
    while (scale < 0.5 && levelIndex < 16) {
        scale *= 2;
        ++levelIndex;
    }
    raster::ConstBitmapView src = piece;
    if (levelIndex > 0)
        src = level(piece, levelIndex - 1);
    // Target pixel centre -> source position, pixel centres at .5.
    raster::Affine m = placement(w, h, box).scaled(double(w) / src.width(), double(h) / src.height());
    if (!m.invertible()) {
        for (int y = area.y; y < area.bottom(); ++y)
            copyPixels(target.row(y) + area.x * 4, background.row(y) + area.x * 4, area.width);
        return;
    }
    raster::Affine inv = m.inverted();
    m_samples.resize(static_cast<size_t>(area.width) * 4);
    if (inv.b == 0 && inv.c == 0)
        sampleScaled(target, background, src, inv, area);
    else
        sampleTurned(target, background, src, inv, area);
}

namespace {

// Samples are taken 0.5 px in: u - 0.5 is the left texel's position, in 16.16 fixed point.
std::int64_t fixedPoint(double v) {
    return static_cast<std::int64_t>(std::llround(v * double(1 << Shift)));
}

} // namespace

// Unturned: the source rows and columns a target row reads are the same all along it,
// so a row is two passes: the two source rows blended into one (premultiplied, over
// every column the row needs), then each target pixel from two neighbours of that.
void PieceDrawer::sampleScaled(raster::BitmapView target, raster::ConstBitmapView background,
                               raster::ConstBitmapView src, raster::Affine const& inv, raster::IntRect area) {
    int sw = src.width(), sh = src.height();
    std::int64_t du = fixedPoint(inv.a);
    // Column table: padded source column (0 and sw + 1 are the transparent outside) and weight.
    m_columns.resize(static_cast<size_t>(area.width));
    m_columnWeights.resize(static_cast<size_t>(area.width));
    std::int64_t u = fixedPoint(inv.map({area.x + 0.5, area.y + 0.5}).x - 0.5);
    int firstColumn = sw + 2, lastColumn = -1;
    for (int x = 0; x < area.width; ++x, u += du) {
        std::int64_t x0 = u >> Shift;
        if (x0 < -1 || x0 >= sw) {
            m_columns[static_cast<size_t>(x)] = -1;
            continue;
        }
        int j = static_cast<int>(x0) + 1;
        m_columns[static_cast<size_t>(x)] = j;
        m_columnWeights[static_cast<size_t>(x)] = static_cast<std::uint8_t>((u >> (Shift - 7)) & 127);
        firstColumn = std::min(firstColumn, j);
        lastColumn = std::max(lastColumn, j + 1);
    }
    m_blend.assign(static_cast<size_t>(sw + 2) * 4, 0);
    for (int y = area.y; y < area.bottom(); ++y) {
        std::uint8_t* to = target.row(y) + area.x * 4;
        std::uint8_t const* under = background.row(y) + area.x * 4;
        std::int64_t v = fixedPoint(inv.map({area.x + 0.5, y + 0.5}).y - 0.5);
        std::int64_t y0 = v >> Shift;
        if (y0 < -1 || y0 >= sh || lastColumn < 0) {
            copyPixels(to, under, area.width);
            continue;
        }
        auto fy = static_cast<std::uint32_t>((v >> (Shift - 7)) & 127);
        std::uint32_t wTop = y0 >= 0 ? 128 - fy : 0, wBottom = y0 + 1 < sh ? fy : 0;
        std::uint8_t const* top = src.row(static_cast<int>(std::max<std::int64_t>(y0, 0)));
        std::uint8_t const* bottom = src.row(static_cast<int>(std::min<std::int64_t>(y0 + 1, sh - 1)));
        // Vertical pass over the source columns this row reads (padding stays zero).
        int c0 = std::max(1, firstColumn), c1 = std::min(sw, lastColumn);
        std::uint32_t* blend = m_blend.data();
        for (int j = c0; j <= c1; ++j) {
            std::uint8_t const* p = top + (j - 1) * 4;
            std::uint8_t const* q = bottom + (j - 1) * 4;
            std::uint32_t ap = p[3] * wTop, aq = q[3] * wBottom;
            std::uint32_t* b = blend + j * 4;
            b[0] = p[0] * ap + q[0] * aq;
            b[1] = p[1] * ap + q[1] * aq;
            b[2] = p[2] * ap + q[2] * aq;
            b[3] = ap + aq;
        }
        std::uint8_t* out = m_samples.data();
        for (int x = 0; x < area.width; ++x, out += 4) {
            int j = m_columns[static_cast<size_t>(x)];
            if (j < 0) {
                out[3] = 0;
                continue;
            }
            std::uint32_t fx = m_columnWeights[static_cast<size_t>(x)], gx = 128 - fx;
            std::uint32_t const* l = blend + j * 4;
            std::uint32_t const* r = l + 4;
            std::uint32_t c[3] = {gx * l[0] + fx * r[0], gx * l[1] + fx * r[1], gx * l[2] + fx * r[2]};
            resolve(out, c, gx * l[3] + fx * r[3]);
        }
        overRow(to, under, m_samples.data(), area.width);
    }
}

// Turned: each target pixel reads its own 2 x 2 source block. Where all four are
// opaque, the colour is the weights' sum over red and blue together (two 32-bit lanes
// of one 64-bit word) and green alone: the same numbers as the general path, without
// its divisions.
void PieceDrawer::sampleTurned(raster::BitmapView target, raster::ConstBitmapView background,
                               raster::ConstBitmapView src, raster::Affine const& inv, raster::IntRect area) {
    int sw = src.width(), sh = src.height();
    std::int64_t du = fixedPoint(inv.a), dv = fixedPoint(inv.b);
    auto redBlue = [](std::uint32_t p) -> std::uint64_t {
        return (p & 0xffu) | (std::uint64_t{p & 0xff0000u} << 16);
    };
    for (int y = area.y; y < area.bottom(); ++y) {
        raster::PointF start = inv.map({area.x + 0.5, y + 0.5});
        std::int64_t u = fixedPoint(start.x - 0.5), v = fixedPoint(start.y - 0.5);
        std::uint8_t* out = m_samples.data();
        for (int x = 0; x < area.width; ++x, out += 4, u += du, v += dv) {
            std::int64_t x0 = u >> Shift, y0 = v >> Shift;
            out[3] = 0;
            if (x0 < -1 || y0 < -1 || x0 >= sw || y0 >= sh)
                continue;
            auto fx = static_cast<std::uint32_t>((u >> (Shift - 7)) & 127);
            auto fy = static_cast<std::uint32_t>((v >> (Shift - 7)) & 127);
            if (x0 >= 0 && y0 >= 0 && x0 + 1 < sw && y0 + 1 < sh) {
                std::uint8_t const* row0 = src.row(static_cast<int>(y0)) + x0 * 4;
                std::uint8_t const* row1 = src.row(static_cast<int>(y0) + 1) + x0 * 4;
                std::uint32_t p00, p10, p01, p11;
                std::memcpy(&p00, row0, 4);
                std::memcpy(&p10, row0 + 4, 4);
                std::memcpy(&p01, row1, 4);
                std::memcpy(&p11, row1 + 4, 4);
                if (((p00 & p10 & p01 & p11) >> 24) == 255) {
                    std::uint32_t gx = 128 - fx, gy = 128 - fy;
                    std::uint64_t rb = gy * (gx * redBlue(p00) + fx * redBlue(p10)) +
                                       fy * (gx * redBlue(p01) + fx * redBlue(p11)) +
                                       (std::uint64_t{8192} | (std::uint64_t{8192} << 32));
                    auto green = [](std::uint32_t p) { return (p >> 8) & 0xffu; };
                    std::uint32_t g = gy * (gx * green(p00) + fx * green(p10)) +
                                      fy * (gx * green(p01) + fx * green(p11)) + 8192;
                    out[0] = static_cast<std::uint8_t>((rb >> 14) & 0xff);
                    out[1] = static_cast<std::uint8_t>(g >> 14);
                    out[2] = static_cast<std::uint8_t>((rb >> 46) & 0xff);
                    out[3] = 255;
                    continue;
                }
            }
            std::uint32_t weights[4] = {(128 - fx) * (128 - fy), fx * (128 - fy), (128 - fx) * fy, fx * fy};
            std::uint32_t c[3] = {0, 0, 0};
            std::uint32_t alpha = 0;
            for (int k = 0; k < 4; ++k) {
                std::int64_t tx = x0 + (k & 1), ty = y0 + (k >> 1);
                if (weights[k] == 0 || tx < 0 || ty < 0 || tx >= sw || ty >= sh)
                    continue;
                std::uint8_t const* p = src.row(static_cast<int>(ty)) + tx * 4;
                std::uint32_t aw = p[3] * weights[k]; // at most 255 * 16384
                alpha += aw;
                c[0] += p[0] * aw;
                c[1] += p[1] * aw;
                c[2] += p[2] * aw;
            }
            resolve(out, c, alpha);
        }
        overRow(target.row(y) + area.x * 4, background.row(y) + area.x * 4, m_samples.data(), area.width);
    }
}

} // namespace pm::selection
