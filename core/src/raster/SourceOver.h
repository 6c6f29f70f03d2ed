#pragma once

#include <cstdint>

namespace pm::raster {

// 2^32 / n rounded up, for n in 1..65025: division of 24-bit numerators by a multiply and
// a shift (a quotient a hair below a whole number may round up to it; every build does
// the same).
const uint32_t* reciprocalTable();

// Source-over of a solid colour with 8-bit alpha `sa` onto one non-premultiplied pixel.
// The hot path of every dab and path piece: integer arithmetic only.
inline void sourceOverSolid(uint8_t* p, const int rgb[3], int sa, const uint32_t* reciprocal) {
    if (sa <= 0)
        return;
    if (sa >= 255) {
        p[0] = static_cast<uint8_t>(rgb[0]);
        p[1] = static_cast<uint8_t>(rgb[1]);
        p[2] = static_cast<uint8_t>(rgb[2]);
        p[3] = 255;
        return;
    }
    int da = p[3];
    if (da == 255) {
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>((rgb[c] * sa + p[c] * (255 - sa) + 127) / 255);
        return;
    }
    // An empty pixel, or one already in the source's colour, ends in exactly that colour:
    // only alpha needs working out. Most of a stroke's pixels on a new layer are these.
    if (da == 0 || (p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2])) {
        p[0] = static_cast<uint8_t>(rgb[0]);
        p[1] = static_cast<uint8_t>(rgb[1]);
        p[2] = static_cast<uint8_t>(rgb[2]);
        p[3] = static_cast<uint8_t>((sa * 255 + da * (255 - sa) + 127) / 255);
        return;
    }
    // Colours scaled by 255 * 255, so one exact division per channel rounds the result.
    int k = da * (255 - sa);
    int ao = sa * 255 + k;
    uint64_t r = reciprocal[ao];
    int src = sa * 255;
    for (int c = 0; c < 3; ++c) {
        uint64_t n = static_cast<uint64_t>(rgb[c] * src + p[c] * k + ao / 2);
        p[c] = static_cast<uint8_t>((n * r) >> 32);
    }
    p[3] = static_cast<uint8_t>((ao + 127) / 255);
}

// sourceOverSolid along a row of `count` pixels, pixel i taking alpha `alphas[i]`
// (0..255), with the same results; vectorised where the machine allows.
void sourceOverSolidSpan(uint8_t* p, const int rgb[3], const uint16_t* alphas, int count);
// The same with one alpha for the whole row: the solid interior of a dab.
void sourceOverSolidFill(uint8_t* p, const int rgb[3], int sa, int count);

// x / 255 rounded, for x in 0..65025.
inline int mulDiv255(int a, int b) {
    return ((a * b + 127) * 0x8081) >> 23;
}

// sourceOverSolid along a row through a prepared 8-bit mask: pixel i takes alpha
// mulDiv255(coverage[i], alpha), byte for byte what the per-pixel code gives. Up to 7
// bytes past the last coverage may be read (and ignored).
void sourceOverSolidMask(uint8_t* p, const int rgb[3], const uint8_t* coverage, int alpha, int count);

// A radially symmetric coverage along one row, read per pixel from a table indexed by
// squared distance from the centre (linear between samples): a soft dab of any size needs
// no prepared mask. Pixel i's alpha is min(round(coverage * gain), 255), then scaled by
// `alpha` as a mask's bytes are (mulDiv255) when that is below 255.
struct RadialRow {
    // table[0..last + 1], table[last] and table[last + 1] being zero; readable (not
    // necessarily set) up to table[last + 8], for vector loads near its end.
    const float* table{nullptr};
    float scale{0}; // table steps per squared pixel of distance
    float last{0};
    float dy2{0};     // the row's squared distance from the centre, vertically
    float firstDx{0}; // the first pixel centre's distance from the centre, horizontally
    float gain{255};
    int alpha{255};
};

// sourceOverSolid along a row with the alphas of `row`; pixels whose alpha is zero are
// left alone. The coverage is evaluated in vector lanes and blended in the same pass.
void sourceOverSolidRadial(uint8_t* p, const int rgb[3], const RadialRow& row, int count);
// Pixel i's alpha as above, in the float operations every build performs.
uint16_t radialAlpha(const RadialRow& row, int i);

// The portable forms of the kernels above (what the wasm build runs), with the same
// results; public so they are tested on every machine.
void sourceOverSolidSpanPortable(uint8_t* p, const int rgb[3], const uint16_t* alphas, int count);
void sourceOverSolidFillPortable(uint8_t* p, const int rgb[3], int sa, int count);
void sourceOverSolidMaskPortable(uint8_t* p, const int rgb[3], const uint8_t* coverage, int alpha, int count);
void sourceOverSolidRadialPortable(uint8_t* p, const int rgb[3], const RadialRow& row, int count);

} // namespace pm::raster
