#include "raster/Liquify.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The dab runs in two passes per row. The first works out every pixel's source
// position and weight from plain float arithmetic with no calls and no branches
// (selects only, sine and cosine as polynomials), so the compiler turns it into
// vector code (SSE natively, SIMD128 in wasm). The second resamples, which reads
// scattered pixels and stays scalar. Each mode, with and without jitter, gets its
// own copy of the first pass so the inner loop holds only that mode's arithmetic.

#if defined(__GNUC__) && !defined(__clang__)
// GCC only if-converts and vectorises the source pass when square roots need not set
// errno and selects may evaluate both sides; nothing here reads either.
#pragma GCC optimize("no-math-errno", "no-trapping-math")
#endif

namespace pm::raster {

namespace {

constexpr float Pi = 3.14159265358979f;
constexpr float HalfPi = 1.57079632679490f;
constexpr double PiD = 3.14159265358979323846;
constexpr double TwoPiD = 2 * PiD;

double clamp01(double v) {
    return v > 0 ? (v < 1 ? v : 1) : 0; // NaN reads as 0
}

// sin on [-pi, pi], folded onto [-pi/2, pi/2] where a short odd series is exact to float.
inline float sinF(float x) {
    x = x > HalfPi ? Pi - x : x;
    x = x < -HalfPi ? -Pi - x : x;
    float x2 = x * x;
    return x * (1.f +
                x2 * (-1.f / 6 +
                      x2 * (1.f / 120 + x2 * (-1.f / 5040 + x2 * (1.f / 362880 + x2 * (-1.f / 39916800))))));
}

// cos on [-pi, pi].
inline float cosF(float x) {
    float y = HalfPi - x; // in [-pi/2, 3pi/2]
    y = y > Pi ? y - 2 * Pi : y;
    return sinF(y);
}

// Round to nearest by the 1.5 x 2^52 trick: plain additions, so it vectorises where a
// floor would be a library call (x86 before SSE4.1). Exact for |x| < 2^51.
inline double roundNear(double x) {
    constexpr double Magic = 6755399441055744.0;
    return (x + Magic) - Magic;
}

// fract(sin(127.1 a + 311.7 b) * 43758.5453), the jitter noise. The argument runs
// to hundreds of thousands, so it is reduced in double; the series after it too,
// since the product magnifies its error 40000 times.
inline float noise(float a, float b) {
    double t = 127.1 * double(a) + 311.7 * double(b);
    double r = t - TwoPiD * roundNear(t * (1 / TwoPiD));
    r = r > PiD / 2 ? PiD - r : r;
    r = r < -PiD / 2 ? -PiD - r : r;
    double r2 = r * r;
    double s =
        r *
        (1 + r2 * (-1. / 6 +
                   r2 * (1. / 120 +
                         r2 * (-1. / 5040 + r2 * (1. / 362880 + r2 * (-1. / 39916800 +
                                                                      r2 * (1. / 6227020800 +
                                                                            r2 * (-1. / 1307674368000))))))));
    double h = s * 43758.5453;
    return static_cast<float>(h - roundNear(h - 0.5)); // fract, as 1 rather than 0 at exact integers
}

struct RowInput {
    float cx, cy, radius, strength, distortion;
    float ux, uy; // unit stroke direction
    float v;      // the row, region-local
    int u0, count;
};

// Fills sx, sy and weight for `count` pixels from u0; weight 0 marks a pixel the dab leaves alone.
template <LiquifyMode M, bool Jitter>
void sourceRow(RowInput const& in, float* __restrict sx, float* __restrict sy, float* __restrict weight) {
    float const cx = in.cx, cy = in.cy, R = in.radius, invR = 1.f / in.radius;
    float const v = in.v, dy = v - cy, dist = in.distortion;
    float const ux = in.ux, uy = in.uy, px = -uy, py = ux;
    for (int i = 0; i < in.count; ++i) {
        float const u = static_cast<float>(in.u0 + i);
        float const dx = u - cx;
        float const m = std::sqrt(dx * dx + dy * dy);
        float const t = 1.f - std::min(1.f, m * invR);
        float const k = t * t * (3.f - 2.f * t) * in.strength;
        float const inside = (m <= R && k > 0.f) ? 1.f : 0.f;

        float g = 0.f, cphi = 0.f, sphi = 0.f;
        if constexpr (Jitter && M != LiquifyMode::Crystals && M != LiquifyMode::Reconstruct) {
            g = (noise(u, v) - 0.5f) * dist * R;
            float const phi = noise(u + 13.f, v - 9.f) * (2 * Pi) - Pi; // shifted to [-pi, pi)
            cphi = -cosF(phi);                                          // cos(phi + pi) = -cos(phi)
            sphi = -sinF(phi);
        }

        float x = u, y = v, w = k;
        if constexpr (M == LiquifyMode::Push) {
            float const shift = k * R * 0.22f;
            x = u - ux * shift + cphi * g * k;
            y = v - uy * shift + sphi * g * k;
        } else if constexpr (M == LiquifyMode::TwirlLeft || M == LiquifyMode::TwirlRight) {
            float const a = (M == LiquifyMode::TwirlLeft ? -1.f : 1.f) * k * (0.1f + 0.35f * dist);
            float const ca = cosF(a), sa = sinF(a);
            x = cx + dx * ca - dy * sa + cphi * g * 0.15f;
            y = cy + dx * sa + dy * ca + sphi * g * 0.15f;
        } else if constexpr (M == LiquifyMode::Pinch || M == LiquifyMode::Expand) {
            float const f = M == LiquifyMode::Pinch ? 1.f + k * (0.07f + 0.05f * dist)
                                                    : std::max(0.05f, 1.f - k * (0.07f + 0.04f * dist));
            x = cx + dx * f + cphi * g * k;
            y = cy + dy * f + sphi * g * k;
        } else if constexpr (M == LiquifyMode::Crystals) {
            // The nearest of the eight 45-degree directions, by comparing the sides
            // against tan(22.5 degrees) instead of rounding an angle.
            constexpr float Tan225 = 0.414213562f, Diag = 0.707106781f;
            float const adx = std::fabs(dx), ady = std::fabs(dy);
            float const sx0 = dx < 0.f ? -1.f : 1.f, sy0 = dy < 0.f ? -1.f : 1.f;
            bool const horizontal = ady < Tan225 * adx, vertical = adx < Tan225 * ady;
            float cb = horizontal ? sx0 : (vertical ? 0.f : sx0 * Diag);
            float sb = horizontal ? 0.f : (vertical ? sy0 : sy0 * Diag);
            if constexpr (Jitter) {
                float const j = (noise(static_cast<float>(static_cast<int>(u * 0.25f + 0.5f)),
                                       static_cast<float>(static_cast<int>(v * 0.25f + 0.5f))) -
                                 0.5f) *
                                dist * 0.9f;
                float const cj = cosF(j), sj = sinF(j);
                float const c2 = cb * cj - sb * sj;
                sb = sb * cj + cb * sj;
                cb = c2;
            }
            float const tx = cx + cb * m, ty = cy + sb * m;
            x = u + (tx - u) * k * 0.5f;
            y = v + (ty - v) * k * 0.5f;
        } else if constexpr (M == LiquifyMode::Edge) {
            float const e = (dx * px + dy * py) * k * (0.35f + 0.25f * dist);
            x = u + px * e + ux * g * k * 0.1f;
            y = v + py * e + uy * g * k * 0.1f;
        } else {
            w = std::min(1.f, 1.6f * k); // Reconstruct: how far back towards the baseline
        }
        sx[i] = x;
        sy[i] = y;
        weight[i] = w * inside;
    }
}

using RowFn = void (*)(RowInput const&, float*, float*, float*);

template <LiquifyMode M> RowFn rowFor(bool jitter) {
    return jitter ? &sourceRow<M, true> : &sourceRow<M, false>;
}

RowFn rowFunction(LiquifyMode mode, bool jitter) {
    switch (mode) {
    case LiquifyMode::Push:
        return rowFor<LiquifyMode::Push>(jitter);
    case LiquifyMode::TwirlLeft:
        return rowFor<LiquifyMode::TwirlLeft>(jitter);
    case LiquifyMode::TwirlRight:
        return rowFor<LiquifyMode::TwirlRight>(jitter);
    case LiquifyMode::Pinch:
        return rowFor<LiquifyMode::Pinch>(jitter);
    case LiquifyMode::Expand:
        return rowFor<LiquifyMode::Expand>(jitter);
    case LiquifyMode::Crystals:
        return rowFor<LiquifyMode::Crystals>(jitter);
    case LiquifyMode::Edge:
        return rowFor<LiquifyMode::Edge>(jitter);
    case LiquifyMode::Reconstruct:
        break;
    }
    return rowFor<LiquifyMode::Reconstruct>(false);
}

// The source copy has one pixel of border on the left and top and two on the
// right and bottom, so a position clamped to [-1, w] x [-1, h] always finds its
// four neighbours without a bounds test.
constexpr int PadBefore = 1;
constexpr int PadAfter = 2;

// Copies the region with its border. Beyond a side that lies on the canvas edge
// the border repeats the edge pixels: pushing along an opaque layer's border then
// drags its own edge along instead of pulling in transparency and eating holes.
// Beyond a side inside the canvas the border is transparent black.
void copySource(ConstBitmapView layer, IntRect region, std::vector<std::uint8_t>& out) {
    int const w = region.width, h = region.height;
    int const pw = w + PadBefore + PadAfter, ph = h + PadBefore + PadAfter;
    out.resize(static_cast<size_t>(pw) * static_cast<size_t>(ph) * 4);
    bool const edgeLeft = region.x == 0, edgeTop = region.y == 0;
    bool const edgeRight = region.right() == layer.width(), edgeBottom = region.bottom() == layer.height();
    size_t const rowBytes = static_cast<size_t>(pw) * 4;
    for (int py = 0; py < ph; ++py) {
        std::uint8_t* dst = out.data() + static_cast<size_t>(py) * rowBytes;
        int y = py - PadBefore;
        if (y < 0)
            y = edgeTop ? 0 : -1;
        else if (y >= h)
            y = edgeBottom ? h - 1 : -1;
        if (y < 0) {
            std::memset(dst, 0, rowBytes);
            continue;
        }
        std::uint8_t const* src = layer.row(region.y + y) + static_cast<size_t>(region.x) * 4;
        std::memcpy(dst + PadBefore * 4, src, static_cast<size_t>(w) * 4);
        for (int i = 0; i < PadBefore; ++i) {
            if (edgeLeft)
                std::memcpy(dst + i * 4, src, 4);
            else
                std::memset(dst + i * 4, 0, 4);
        }
        for (int i = 0; i < PadAfter; ++i) {
            std::uint8_t* p = dst + static_cast<size_t>(PadBefore + w + i) * 4;
            if (edgeRight)
                std::memcpy(p, src + static_cast<size_t>(w - 1) * 4, 4);
            else
                std::memset(p, 0, 4);
        }
    }
}

inline std::uint8_t roundByte(float v) {
    return static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
}

} // namespace

std::optional<LiquifyMode> liquifyModeFromName(std::string_view name) {
    static constexpr std::pair<std::string_view, LiquifyMode> names[] = {
        {"push", LiquifyMode::Push},
        {"twirl-left", LiquifyMode::TwirlLeft},
        {"twirl-right", LiquifyMode::TwirlRight},
        {"pinch", LiquifyMode::Pinch},
        {"expand", LiquifyMode::Expand},
        {"crystals", LiquifyMode::Crystals},
        {"edge", LiquifyMode::Edge},
        {"reconstruct", LiquifyMode::Reconstruct},
    };
    for (auto const& [text, mode] : names)
        if (text == name)
            return mode;
    return std::nullopt;
}

double liquifyStrength(LiquifyParams const& p) {
    double const pressure = clamp01(p.pressure);
    return clamp01(clamp01(p.pointerPressure) * pressure + (1 - pressure)) * clamp01(p.amount);
}

namespace {

// Past this the dab is far bigger than any brush the panel offers; the cap keeps
// the int conversions below in range for any input.
constexpr double MaxRadius = 16384;

double dabRadius(double radius) {
    return std::isfinite(radius) ? std::clamp(radius, 1.0, MaxRadius) : 1.0;
}

} // namespace

IntRect liquifyRegion(double x, double y, double radius, int width, int height) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return {};
    double const R = dabRadius(radius);
    double const lim = 1e9;
    double const l = std::max(0.0, std::floor(std::clamp(x - R - 1, -lim, lim)));
    double const t = std::max(0.0, std::floor(std::clamp(y - R - 1, -lim, lim)));
    double const r = std::min(double(width), std::ceil(std::clamp(x + R + 2, -lim, lim)));
    double const b = std::min(double(height), std::ceil(std::clamp(y + R + 2, -lim, lim)));
    if (r <= l || b <= t)
        return {};
    return {static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t)};
}

IntRect liquifyDab(BitmapView layer, ConstBitmapView baseline, double x, double y, LiquifyParams const& p,
                   LiquifyScratch& scratch) {
    IntRect const region = liquifyRegion(x, y, p.radius, layer.width(), layer.height());
    if (region.empty())
        return {};
    double const strength = liquifyStrength(p);
    if (!(strength > 0))
        return {};
    bool const reconstruct = p.mode == LiquifyMode::Reconstruct;
    bool const withBaseline =
        !baseline.empty() && baseline.width() == layer.width() && baseline.height() == layer.height();
    if (reconstruct && !withBaseline)
        return {}; // each pixel would be resampled at its own position

    double const R = dabRadius(p.radius);
    double const cx = x - region.x, cy = y - region.y;
    int const w = region.width, h = region.height;
    int const u0 = std::max(0, static_cast<int>(std::floor(cx - R)));
    int const u1 = std::min(w - 1, static_cast<int>(std::ceil(cx + R)));
    int const v0 = std::max(0, static_cast<int>(std::floor(cy - R)));
    int const v1 = std::min(h - 1, static_cast<int>(std::ceil(cy + R)));
    if (u1 < u0 || v1 < v0)
        return {};

    double dirX = std::isfinite(p.dirX) ? p.dirX : 0, dirY = std::isfinite(p.dirY) ? p.dirY : 0;
    double const len = std::hypot(dirX, dirY);
    if (len > 0 && std::isfinite(len)) {
        dirX /= len;
        dirY /= len;
    } else {
        dirX = dirY = 0;
    }
    double const distortion = clamp01(p.distortion);

    copySource(layer, region, scratch.source);
    int const count = u1 - u0 + 1;
    scratch.sx.resize(static_cast<size_t>(count));
    scratch.sy.resize(static_cast<size_t>(count));
    scratch.weight.resize(static_cast<size_t>(count));
    RowFn const row = rowFunction(p.mode, distortion > 0);
    RowInput in{static_cast<float>(cx),
                static_cast<float>(cy),
                static_cast<float>(R),
                static_cast<float>(strength),
                static_cast<float>(distortion),
                static_cast<float>(dirX),
                static_cast<float>(dirY),
                0.f,
                u0,
                count};

    size_t const srcStride = static_cast<size_t>(w + PadBefore + PadAfter) * 4;
    std::uint8_t const* src = scratch.source.data();
    float const maxX = static_cast<float>(w), maxY = static_cast<float>(h);
    for (int v = v0; v <= v1; ++v) {
        in.v = static_cast<float>(v);
        row(in, scratch.sx.data(), scratch.sy.data(), scratch.weight.data());
        std::uint8_t* out = layer.row(region.y + v) + static_cast<size_t>(region.x) * 4;
        if (reconstruct) {
            std::uint8_t const* s = src + static_cast<size_t>(v + PadBefore) * srcStride + PadBefore * 4;
            std::uint8_t const* b = baseline.row(region.y + v) + static_cast<size_t>(region.x) * 4;
            for (int i = 0; i < count; ++i) {
                float const k = scratch.weight[static_cast<size_t>(i)];
                if (k <= 0.f)
                    continue;
                size_t const o = static_cast<size_t>(u0 + i) * 4;
                for (size_t c = 0; c < 4; ++c)
                    out[o + c] = roundByte(float(s[o + c]) * (1.f - k) + float(b[o + c]) * k);
            }
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (scratch.weight[static_cast<size_t>(i)] <= 0.f)
                continue;
            float const fx = std::clamp(scratch.sx[static_cast<size_t>(i)], -1.f, maxX);
            float const fy = std::clamp(scratch.sy[static_cast<size_t>(i)], -1.f, maxY);
            // Both are at least -1, so truncating after a shift of one is a floor.
            int const ix = static_cast<int>(fx + 1.f) - 1, iy = static_cast<int>(fy + 1.f) - 1;
            float const ax = fx - static_cast<float>(ix), ay = fy - static_cast<float>(iy);
            int const x0 = ix + PadBefore, y0 = iy + PadBefore;
            std::uint8_t const* p00 = src + static_cast<size_t>(y0) * srcStride + static_cast<size_t>(x0) * 4;
            std::uint8_t const* p01 = p00 + srcStride;
            size_t const o = static_cast<size_t>(u0 + i) * 4;
            for (size_t c = 0; c < 4; ++c) {
                float const top = float(p00[c]) + (float(p00[c + 4]) - float(p00[c])) * ax;
                float const bottom = float(p01[c]) + (float(p01[c + 4]) - float(p01[c])) * ax;
                out[o + c] = roundByte(top + (bottom - top) * ay);
            }
        }
    }
    return {region.x + u0, region.y + v0, count, v1 - v0 + 1};
}

} // namespace pm::raster
