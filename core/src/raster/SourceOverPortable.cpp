#include "raster/SourceOver.h"

#include <algorithm>
#include <cstring>

namespace pm::raster {

// The span kernels in plain four-lane vectors (the compiler's vector extension): SIMD128
// in the wasm build, SSE2 natively, where the tests hold them to the per-pixel code. The
// lanes handle what a stroke mostly meets, opaque pixels and pixels already in the brush's
// colour or empty, without a division; a group with any other pixel goes pixel by pixel.

namespace {

using U32x4 = uint32_t __attribute__((vector_size(16)));

struct Solid {
    U32x4 r, g, b, colour;

    explicit Solid(const int rgb[3]) {
        auto lanes = [](int v) {
            auto u = static_cast<uint32_t>(v);
            return U32x4{u, u, u, u};
        };
        r = lanes(rgb[0]);
        g = lanes(rgb[1]);
        b = lanes(rgb[2]);
        colour = lanes(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
    }
};

bool allLanes(U32x4 m) {
    uint64_t w[2];
    std::memcpy(w, &m, sizeof w);
    return (w[0] & w[1]) == ~uint64_t{0};
}

bool noLanes(U32x4 m) {
    uint64_t w[2];
    std::memcpy(w, &m, sizeof w);
    return (w[0] | w[1]) == 0;
}

// Four pixels at p with alphas `sa`; false (and nothing written) when a pixel needs the
// general formula.
bool blend4(uint8_t* p, U32x4 sa, const Solid& s) {
    U32x4 px;
    std::memcpy(&px, p, sizeof px);
    U32x4 da = px >> 24;
    auto opaque = static_cast<U32x4>(da == 255);
    auto own = static_cast<U32x4>(((px & 0xffffff) == s.colour) | (da == 0));
    if (!allLanes(opaque | own))
        return false;
    U32x4 inverse = 255 - sa;
    // (x + 127) / 255 as (x + 127) * 0x8081 >> 23, exact for x up to 255 * 255.
    auto over = [&](U32x4 src, U32x4 dst) { return ((src * sa + dst * inverse + 127) * 0x8081) >> 23; };
    auto keep = static_cast<U32x4>(sa == 0);
    U32x4 ownOut = (s.colour | over(U32x4{255, 255, 255, 255}, da) << 24);
    ownOut = (keep & px) | (~keep & ownOut);
    U32x4 opaqueOut = over(s.r, px & 255) | over(s.g, (px >> 8) & 255) << 8 |
                      over(s.b, (px >> 16) & 255) << 16 | 0xff000000u;
    U32x4 out = (opaque & opaqueOut) | (~opaque & ownOut);
    std::memcpy(p, &out, sizeof out);
    return true;
}

template <typename AlphaAt> void blendSpan(uint8_t* p, const int rgb[3], int count, AlphaAt alphaAt) {
    Solid s(rgb);
    const uint32_t* reciprocal = reciprocalTable();
    int i = 0;
    for (; i + 4 <= count; i += 4, p += 16) {
        U32x4 sa{alphaAt(i), alphaAt(i + 1), alphaAt(i + 2), alphaAt(i + 3)};
        if (noLanes(sa) || blend4(p, sa, s))
            continue;
        for (int j = 0; j < 4; ++j)
            sourceOverSolid(p + j * 4, rgb, static_cast<int>(sa[j]), reciprocal);
    }
    for (; i < count; ++i, p += 4)
        sourceOverSolid(p, rgb, static_cast<int>(alphaAt(i)), reciprocal);
}

} // namespace

uint16_t radialAlpha(const RadialRow& r, int i) {
    float dx = r.firstDx + static_cast<float>(i);
    float q = (dx * dx + r.dy2) * r.scale;
    float f = q < r.last ? q : r.last;
    int k = static_cast<int>(f);
    float w = f - static_cast<float>(k);
    float cov = r.table[k] + (r.table[k + 1] - r.table[k]) * w;
    int a = std::min(static_cast<int>(cov * r.gain + 0.5f), 255);
    return static_cast<uint16_t>(r.alpha < 255 ? mulDiv255(a, r.alpha) : a);
}

void sourceOverSolidRadialPortable(uint8_t* p, const int rgb[3], const RadialRow& row, int count) {
    // The alphas of a chunk first, in a plain loop the compiler vectorises up to the
    // table reads, then the chunk's blend.
    constexpr int Chunk = 64;
    uint16_t alphas[Chunk];
    for (int from = 0; from < count; from += Chunk) {
        int n = std::min(Chunk, count - from);
        for (int i = 0; i < n; ++i)
            alphas[i] = radialAlpha(row, from + i);
        sourceOverSolidSpanPortable(p + from * 4, rgb, alphas, n);
    }
}

void sourceOverSolidSpanPortable(uint8_t* p, const int rgb[3], const uint16_t* alphas, int count) {
    blendSpan(p, rgb, count, [alphas](int i) { return uint32_t{alphas[i]}; });
}

void sourceOverSolidFillPortable(uint8_t* p, const int rgb[3], int sa, int count) {
    auto a = static_cast<uint32_t>(sa);
    blendSpan(p, rgb, count, [a](int) { return a; });
}

void sourceOverSolidMaskPortable(uint8_t* p, const int rgb[3], const uint8_t* coverage, int alpha,
                                 int count) {
    blendSpan(p, rgb, count,
              [coverage, alpha](int i) { return static_cast<uint32_t>(mulDiv255(coverage[i], alpha)); });
}

} // namespace pm::raster
