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
    int w = piece.width(), h = piece.height();
    if (w <= 0 || h <= 0 || box.width() == 0 || box.height() == 0)
        return;
    clip = clip.intersected(target.rect()).intersected(bounds(w, h, box));
    if (clip.empty())
        return;

    if (isWholePixelMove(w, h, box)) {
        int ox = static_cast<int>(std::lround(box.x1)), oy = static_cast<int>(std::lround(box.y1));
        for (int y = clip.y; y < clip.bottom(); ++y) {
            std::uint8_t* d = target.row(y) + clip.x * 4;
            std::uint8_t const* s = piece.row(y - oy) + (clip.x - ox) * 4;
            for (int x = 0; x < clip.width; ++x, d += 4, s += 4)
                sourceOverPixel(d, s);
        }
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
    int sw = src.width(), sh = src.height();
    // Target pixel centre -> source position, pixel centres at .5.
    raster::Affine m = placement(w, h, box).scaled(double(w) / sw, double(h) / sh);
    if (!m.invertible())
        return;
    raster::Affine inv = m.inverted();

    constexpr int Shift = 16;
    constexpr double One = 1 << Shift;
    // Samples are taken 0.5 px in: u - 0.5 is the left texel's position.
    auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * One)); };
    std::int64_t du = fixed(inv.a), dv = fixed(inv.b);
    for (int y = clip.y; y < clip.bottom(); ++y) {
        raster::PointF start = inv.map({clip.x + 0.5, y + 0.5});
        std::int64_t u = fixed(start.x - 0.5), v = fixed(start.y - 0.5);
        std::uint8_t* d = target.row(y) + clip.x * 4;
        for (int x = 0; x < clip.width; ++x, d += 4, u += du, v += dv) {
            // Texel (x0, y0) and its right and lower neighbours; outside the piece is transparent.
            std::int64_t x0 = u >> Shift, y0 = v >> Shift;
            if (x0 < -1 || y0 < -1 || x0 >= sw || y0 >= sh)
                continue;
            auto fx = static_cast<std::uint32_t>((u >> (Shift - 7)) & 127);
            auto fy = static_cast<std::uint32_t>((v >> (Shift - 7)) & 127);
            std::uint32_t weights[4] = {(128 - fx) * (128 - fy), fx * (128 - fy), (128 - fx) * fy, fx * fy};
            std::uint64_t acc[3] = {0, 0, 0};
            std::uint32_t alpha = 0;
            for (int k = 0; k < 4; ++k) {
                std::int64_t tx = x0 + (k & 1), ty = y0 + (k >> 1);
                if (weights[k] == 0 || tx < 0 || ty < 0 || tx >= sw || ty >= sh)
                    continue;
                std::uint8_t const* p = src.row(static_cast<int>(ty)) + tx * 4;
                std::uint32_t aw = p[3] * weights[k]; // at most 255 * 16384
                alpha += aw;
                acc[0] += std::uint64_t{p[0]} * aw;
                acc[1] += std::uint64_t{p[1]} * aw;
                acc[2] += std::uint64_t{p[2]} * aw;
            }
            if (alpha == 0)
                continue;
            std::uint8_t s[4];
            for (int k = 0; k < 3; ++k)
                s[k] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (acc[k] + alpha / 2) / alpha));
            s[3] = static_cast<std::uint8_t>((alpha + (1u << 13)) >> 14);
            sourceOverPixel(d, s);
        }
    }
}

} // namespace pm::selection
