#include "selection/PieceDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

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

// Background wherever the piece cannot reach: inside `clip`, outside `area`.
void copyAround(raster::BitmapView target, raster::ConstBitmapView background, raster::IntRect clip,
                raster::IntRect area) {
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
    copyAround(target, background, clip, area);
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

int PieceDrawer::draftStep(raster::IntRect area) {
    // About a 1080p screen: more samples than that cannot be told apart on any display.
    constexpr double Budget = 1920.0 * 1080.0;
    if (area.empty())
        return 1;
    double pixels = double(area.width) * double(area.height);
    return std::clamp(static_cast<int>(std::ceil(std::sqrt(pixels / Budget) - 1e-9)), 1, 64);
}

void PieceDrawer::drawOverCoarse(raster::BitmapView target, raster::ConstBitmapView background,
                                 raster::ConstBitmapView piece, SelectionGeometry const& box,
                                 raster::IntRect clip, int step) {
    int w = piece.width(), h = piece.height();
    if (step <= 1 || isWholePixelMove(w, h, box)) {
        drawOver(target, background, piece, box, clip);
        return;
    }
    clip = clip.intersected(target.rect()).intersected(background.rect());
    if (clip.empty())
        return;
    bool drawable = w > 0 && h > 0 && box.width() != 0 && box.height() != 0;
    raster::IntRect area = drawable ? clip.intersected(bounds(w, h, box)) : raster::IntRect{};
    copyAround(target, background, clip, area);
    if (area.empty())
        return;

    // The same placement on a grid `step` times coarser, origin at the area's corner:
    // a uniform scale commutes with the turn, so only the box's corners change.
    double k = 1.0 / step;
    SelectionGeometry small = box;
    small.x1 = (box.x1 - area.x) * k;
    small.y1 = (box.y1 - area.y) * k;
    small.x2 = (box.x2 - area.x) * k;
    small.y2 = (box.y2 - area.y) * k;
    int cw = (area.width + step - 1) / step, ch = (area.height + step - 1) / step;
    // Kept at its largest: the grid's size changes with every frame of a scale.
    size_t bytes = static_cast<size_t>(cw) * static_cast<size_t>(ch) * 4;
    if (m_coarse.size() < bytes)
        m_coarse.resize(bytes);
    std::memset(m_coarse.data(), 0, bytes);
    raster::BitmapView grid{m_coarse.data(), cw, ch, cw * 4};
    draw(grid, piece, small, grid.rect());

    m_samples.resize(static_cast<size_t>(area.width) * 4);
    int spread = -1; // the grid row m_samples holds
    for (int y = area.y; y < area.bottom(); ++y) {
        int gy = (y - area.y) / step;
        if (gy != spread) {
            std::uint8_t const* cells = grid.row(gy);
            std::uint8_t* out = m_samples.data();
            for (int x = 0; x < area.width; cells += 4) {
                int end = std::min(area.width, x + step);
                for (; x < end; ++x)
                    std::memcpy(out + x * 4, cells, 4);
            }
            spread = gy;
        }
        overRow(target.row(y) + area.x * 4, background.row(y) + area.x * 4, m_samples.data(), area.width);
    }
}

namespace {

// Samples are taken 0.5 px in: u - 0.5 is the left texel's position, in 16.16 fixed point.
std::int64_t fixedPoint(double v) {
    return static_cast<std::int64_t>(std::llround(v * double(1 << Shift)));
}

} // namespace

namespace {

using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
using U16x4 = std::uint16_t __attribute__((vector_size(8)));
using U8x4 = std::uint8_t __attribute__((vector_size(4)));

// Four pixels, each a vector of its channels (0..255), as 16 bytes: transposed so
// that each channel is one vector, then shifted into place. Narrowing lane by lane
// has no vector form on the oldest x86 targets; this does.
inline void storePixels(std::uint8_t* out, U32x4 p0, U32x4 p1, U32x4 p2, U32x4 p3) {
    U32x4 t0 = __builtin_shufflevector(p0, p1, 0, 4, 1, 5); // r0 r1 g0 g1
    U32x4 t1 = __builtin_shufflevector(p2, p3, 0, 4, 1, 5); // r2 r3 g2 g3
    U32x4 t2 = __builtin_shufflevector(p0, p1, 2, 6, 3, 7); // b0 b1 a0 a1
    U32x4 t3 = __builtin_shufflevector(p2, p3, 2, 6, 3, 7); // b2 b3 a2 a3
    U32x4 red = __builtin_shufflevector(t0, t1, 0, 1, 4, 5),
          green = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    U32x4 blue = __builtin_shufflevector(t2, t3, 0, 1, 4, 5),
          alpha = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    U32x4 packed = red | (green << 8) | (blue << 16) | (alpha << 24);
    std::memcpy(out, &packed, 16);
}

// Where lo <= f0 + x * d < hi for x in [0, n): that set is one interval, found exactly
// in integers so the span below never reads outside the source.
std::pair<int, int> spanWhere(std::int64_t f0, std::int64_t d, std::int64_t lo, std::int64_t hi, int n) {
    auto floorDiv = [](std::int64_t a, std::int64_t b) { // b > 0
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    };
    std::int64_t first = 0, end = n;
    if (d == 0) {
        if (f0 < lo || f0 >= hi)
            return {0, 0};
    } else if (d > 0) {
        first = floorDiv(lo - f0 + d - 1, d);
        end = floorDiv(hi - f0 + d - 1, d);
    } else {
        first = floorDiv(f0 - hi, -d) + 1;
        end = floorDiv(f0 - lo, -d) + 1;
    }
    first = std::clamp<std::int64_t>(first, 0, n);
    end = std::clamp<std::int64_t>(end, first, n);
    return {static_cast<int>(first), static_cast<int>(end)};
}

// One pixel of the general filter: alpha-weighted, any taps outside the source transparent.
void sampleOne(std::uint8_t* out, raster::ConstBitmapView src, std::int64_t u, std::int64_t v) {
    int sw = src.width(), sh = src.height();
    std::int64_t x0 = u >> Shift, y0 = v >> Shift;
    out[3] = 0;
    if (x0 < -1 || y0 < -1 || x0 >= sw || y0 >= sh)
        return;
    auto fx = static_cast<std::uint32_t>((u >> (Shift - 7)) & 127);
    auto fy = static_cast<std::uint32_t>((v >> (Shift - 7)) & 127);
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

// Four pixels whose taps all lie inside the source. Where all sixteen taps are opaque
// the colour needs no division: each channel is the weights' sum in 32-bit lanes,
// the same numbers the general filter gives. Anything else goes one pixel at a time.
inline void sampleFour(std::uint8_t* out, raster::ConstBitmapView src, I32x4 u, I32x4 v) {
    I32x4 x0 = u >> Shift, y0 = v >> Shift;
    std::uint32_t t[4][4]; // [tap][lane]: top-left, top-right, bottom-left, bottom-right
    for (int k = 0; k < 4; ++k) {
        std::uint8_t const* row0 = src.row(y0[k]) + x0[k] * 4;
        std::uint8_t const* row1 = src.row(y0[k] + 1) + x0[k] * 4;
        std::memcpy(&t[0][k], row0, 4);
        std::memcpy(&t[1][k], row0 + 4, 4);
        std::memcpy(&t[2][k], row1, 4);
        std::memcpy(&t[3][k], row1 + 4, 4);
    }
    U32x4 p00, p10, p01, p11;
    std::memcpy(&p00, t[0], 16);
    std::memcpy(&p10, t[1], 16);
    std::memcpy(&p01, t[2], 16);
    std::memcpy(&p11, t[3], 16);
    U32x4 opaque = (p00 & p10 & p01 & p11) >> 24;
    if ((opaque[0] & opaque[1] & opaque[2] & opaque[3]) != 255) {
        for (int k = 0; k < 4; ++k)
            sampleOne(out + k * 4, src, u[k], v[k]);
        return;
    }
    auto fx = __builtin_convertvector((u >> (Shift - 7)) & 127, U32x4);
    auto fy = __builtin_convertvector((v >> (Shift - 7)) & 127, U32x4);
    U32x4 gx = 128 - fx, gy = 128 - fy;
    U32x4 result = U32x4{} + 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        U32x4 top = gx * ((p00 >> shift) & 255) + fx * ((p10 >> shift) & 255);
        U32x4 bottom = gx * ((p01 >> shift) & 255) + fx * ((p11 >> shift) & 255);
        result |= ((gy * top + fy * bottom + 8192) >> 14) << shift;
    }
    std::memcpy(out, &result, 16);
}

} // namespace

namespace {

// 255 when every pixel of the row span is opaque.
std::uint8_t rowAlphaAnd(std::uint8_t const* row, int count) {
    std::uint8_t acc = 255;
    for (int i = 0; i < count; ++i)
        acc &= row[i * 4 + 3];
    return acc;
}

} // namespace

// Unturned: the source rows and columns a target row reads are the same all along it,
// so a row is two passes: the two source rows blended into one (over every column the
// row needs), then each target pixel from two neighbours of that. Rows whose two
// source rows are opaque blend plain 16-bit colours with no alpha to divide out, in
// loops the compiler turns into vector code; the rest weigh by alpha one pixel at a time.
void PieceDrawer::sampleScaled(raster::BitmapView target, raster::ConstBitmapView background,
                               raster::ConstBitmapView src, raster::Affine const& inv, raster::IntRect area) {
    int sw = src.width(), sh = src.height();
    std::int64_t du = fixedPoint(inv.a);
    // Column table: padded source column (0 and sw + 1 are the transparent outside) and weight.
    m_columns.resize(static_cast<size_t>(area.width));
    m_columnWeights.resize(static_cast<size_t>(area.width));
    m_edgeColumns.clear();
    std::int64_t uStart = fixedPoint(inv.map({area.x + 0.5, area.y + 0.5}).x - 0.5);
    std::int64_t u = uStart;
    int firstColumn = sw + 2, lastColumn = -1;
    for (int x = 0; x < area.width; ++x, u += du) {
        std::int64_t x0 = u >> Shift;
        if (x0 < -1 || x0 >= sw) {
            m_columns[static_cast<size_t>(x)] = -1;
            m_columnWeights[static_cast<size_t>(x)] = 0;
            continue;
        }
        int j = static_cast<int>(x0) + 1;
        m_columns[static_cast<size_t>(x)] = j;
        m_columnWeights[static_cast<size_t>(x)] = static_cast<std::uint8_t>((u >> (Shift - 7)) & 127);
        if (j == 0 || j == sw)
            m_edgeColumns.push_back(x); // half of it reads the transparent outside
        firstColumn = std::min(firstColumn, j);
        lastColumn = std::max(lastColumn, j + 1);
    }
    m_blend.assign(static_cast<size_t>(sw + 2) * 4, 0);
    m_plain.assign(static_cast<size_t>(sw + 2) * 4, 0);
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
        int c0 = std::max(1, firstColumn), c1 = std::min(sw, lastColumn);
        std::uint8_t* out = m_samples.data();
        bool opaque = y0 >= 0 && y0 + 1 < sh && c1 >= c0 &&
                      (rowAlphaAnd(top + (c0 - 1) * 4, c1 - c0 + 1) &
                       rowAlphaAnd(bottom + (c0 - 1) * 4, c1 - c0 + 1)) == 255;
        if (opaque) {
            // Weighted colours stay below 255 * 128, so 16 bits hold them; the horizontal
            // weights then bring the sum to the same 2^14 scale as the general filter.
            auto w0 = static_cast<std::uint16_t>(wTop), w1 = static_cast<std::uint16_t>(wBottom);
            std::uint16_t* plain = m_plain.data() + c0 * 4;
            std::uint8_t const* p = top + (c0 - 1) * 4;
            std::uint8_t const* q = bottom + (c0 - 1) * 4;
            int n = (c1 - c0 + 1) * 4;
            for (int i = 0; i < n; ++i)
                plain[i] = static_cast<std::uint16_t>(p[i] * w0 + q[i] * w1);
            std::uint16_t const* row = m_plain.data();
            int const* columns = m_columns.data();
            std::uint8_t const* weights = m_columnWeights.data();
            // Outside columns read the zero padding with no weight on its neighbour.
            auto column = [&](int x) {
                int j = std::max(columns[x], 0);
                std::uint32_t fx = weights[x], gx = 128 - fx;
                U16x4 l, r;
                std::memcpy(&l, row + j * 4, 8);
                std::memcpy(&r, row + j * 4 + 4, 8);
                U32x4 sum = gx * __builtin_convertvector(l, U32x4) + fx * __builtin_convertvector(r, U32x4);
                return (sum + 8192) >> 14;
            };
            int x = 0;
            for (; x + 4 <= area.width; x += 4)
                storePixels(out + x * 4, column(x), column(x + 1), column(x + 2), column(x + 3));
            for (; x < area.width; ++x) {
                U8x4 px = __builtin_convertvector(column(x), U8x4);
                std::memcpy(out + x * 4, &px, 4);
            }
            for (int edge : m_edgeColumns)
                sampleOne(out + edge * 4, src, uStart + edge * du, v);
            overRow(to, under, out, area.width);
            continue;
        }
        // Vertical pass over the source columns this row reads (padding stays zero).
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
        for (int x = 0; x < area.width; ++x) {
            int j = m_columns[static_cast<size_t>(x)];
            std::uint8_t* o = out + x * 4;
            if (j < 0) {
                o[3] = 0;
                continue;
            }
            std::uint32_t fx = m_columnWeights[static_cast<size_t>(x)], gx = 128 - fx;
            std::uint32_t const* l = blend + j * 4;
            std::uint32_t const* r = l + 4;
            std::uint32_t c[3] = {gx * l[0] + fx * r[0], gx * l[1] + fx * r[1], gx * l[2] + fx * r[2]};
            resolve(o, c, gx * l[3] + fx * r[3]);
        }
        overRow(to, under, out, area.width);
    }
}

// Turned: each target pixel reads its own 2 x 2 source block. Source positions step
// by a constant along a row, so the run of pixels whose taps are all inside the
// source is worked out once per row and sampled four at a time without bounds
// checks; only the few pixels at its ends take the checked path.
void PieceDrawer::sampleTurned(raster::BitmapView target, raster::ConstBitmapView background,
                               raster::ConstBitmapView src, raster::Affine const& inv, raster::IntRect area) {
    int sw = src.width(), sh = src.height();
    std::int64_t du = fixedPoint(inv.a), dv = fixedPoint(inv.b);
    // 32-bit lanes hold source positions in 16.16 only while the source is this small.
    bool lanes = sw < (1 << 15) && sh < (1 << 15) && std::abs(du) < (1 << 28) && std::abs(dv) < (1 << 28);
    for (int y = area.y; y < area.bottom(); ++y) {
        raster::PointF start = inv.map({area.x + 0.5, y + 0.5});
        std::int64_t u0 = fixedPoint(start.x - 0.5), v0 = fixedPoint(start.y - 0.5);
        std::uint8_t* out = m_samples.data();
        int first = 0, end = 0;
        if (lanes) {
            auto [ua, ub] = spanWhere(u0, du, 0, std::int64_t{sw - 1} << Shift, area.width);
            auto [va, vb] = spanWhere(v0, dv, 0, std::int64_t{sh - 1} << Shift, area.width);
            first = std::max(ua, va);
            end = std::max(first, std::min(ub, vb));
        }
        for (int x = 0; x < first; ++x)
            sampleOne(out + x * 4, src, u0 + x * du, v0 + x * dv);
        int x = first;
        if (end - first >= 4) {
            I32x4 steps{0, 1, 2, 3};
            auto du32 = static_cast<std::int32_t>(du), dv32 = static_cast<std::int32_t>(dv);
            for (; x + 4 <= end; x += 4) {
                I32x4 u = static_cast<std::int32_t>(u0 + x * du) + steps * du32;
                I32x4 v = static_cast<std::int32_t>(v0 + x * dv) + steps * dv32;
                sampleFour(out + x * 4, src, u, v);
            }
        }
        for (; x < area.width; ++x)
            sampleOne(out + x * 4, src, u0 + x * du, v0 + x * dv);
        overRow(target.row(y) + area.x * 4, background.row(y) + area.x * 4, m_samples.data(), area.width);
    }
}

} // namespace pm::selection
