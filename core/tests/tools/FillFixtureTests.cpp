// The fill's acceptance rules on busy line art, pinned byte for byte: any change in
// how the fill walks the picture must land on exactly the same pixels.
#include "document/SketchCore.h"
#include "tools/FloodFill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace pm;
using namespace pm::tools;

namespace {

// next advances a 32-bit state that wraps modulo 2^32, keeps its top 24 bits and divides by 2^24,
// giving a value in [0, 1). The same seed always replays the same sequence, and the pinned digests
// depend on that.
struct Lcg {
    uint32_t h;
    double next() {
        h = h * 1664525u + 1013904223u;
        return static_cast<double>(h >> 8) / (1 << 24);
    }
};

// Blends an anti-aliased line segment of colour c into the picture.
void line(raster::Bitmap& b, double x0, double y0, double x1, double y1, double halfWidth, raster::Rgba8 c) {
    // Each pixel centre is projected onto the segment, with t clamped to its ends, and d is the
    // distance to that nearest point. Coverage is full when d ≤ halfWidth − 0.5 and zero when d ≥
    // halfWidth + 0.5, so halfWidth 1 at d = 1 gives 0.5, scaled by the ink's alpha.
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            double px = x + 0.5 - x0, py = y + 0.5 - y0;
            double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
            double d = std::hypot(px - t * dx, py - t * dy);
            double cover = std::clamp(halfWidth + 0.5 - d, 0.0, 1.0) * c.a / 255.0;
            if (cover <= 0)
                continue;
            uint8_t* p = b.view().row(y) + x * 4;
            // Source-over on unpremultiplied colour: each channel is weighted by its alpha and
            // divided by the new alpha. For example, opaque black at cover 0.5 over white gives a
            // = 1 and channel 127.5, which rounds to 128.
            double a0 = p[3] / 255.0, a = cover + a0 * (1 - cover);
            auto mix = [&](int i, uint8_t v) {
                return static_cast<uint8_t>(std::lround((v * cover + p[i] * a0 * (1 - cover)) / a));
            };
            p[0] = mix(0, c.r);
            p[1] = mix(1, c.g);
            p[2] = mix(2, c.b);
            p[3] = static_cast<uint8_t>(std::lround(a * 255));
        }
}

// Strokes of black, grey, saturated and pale ink, some half transparent, over paper
// (opaque white) or over nothing.
raster::Bitmap scribbles(uint32_t seed, bool paper) {
    // The picture is 160 × 120 and stays fully transparent unless paper is requested.
    raster::Bitmap b(160, 120);
    if (paper)
        b.fill({255, 255, 255, 255});
    Lcg rng{seed};
    const raster::Rgba8 inks[] = {{0, 0, 0, 255},     {40, 40, 40, 255},   {128, 128, 128, 255},
                                  {200, 20, 30, 255}, {20, 40, 190, 255},  {230, 230, 230, 255},
                                  {0, 0, 0, 140},     {250, 180, 40, 255}, {10, 10, 10, 220}};
    // Fourteen random straight strokes; the ink cycles through the nine entries by stroke index,
    // including the half-transparent ones.
    for (int i = 0; i < 14; ++i) {
        double x0 = rng.next() * 160, y0 = rng.next() * 120;
        double x1 = x0 + (rng.next() - 0.5) * 140, y1 = y0 + (rng.next() - 0.5) * 110;
        line(b, x0, y0, x1, y1, 0.4 + rng.next() * 2, inks[i % 9]);
    }
    // Closed outlines, so fills meet walls on every side.
    for (int i = 0; i < 6; ++i) {
        // Ellipse centres and radii are kept inside the picture; each outline is 24 segments of
        // π/12, so it closes on itself.
        double cx = 20 + rng.next() * 120, cy = 15 + rng.next() * 90, rx = 8 + rng.next() * 40,
               ry = 6 + rng.next() * 30;
        double w = 0.5 + rng.next() * 1.5;
        // The ink of the closed outlines also depends on the seed, so different seeds wall the
        // fills with different inks.
        auto ink = inks[(i * 4 + seed) % 9];
        for (int k = 0; k < 24; ++k) {
            double a0 = k * 3.14159265 / 12, a1 = (k + 1) * 3.14159265 / 12;
            line(b, cx + rx * std::cos(a0), cy + ry * std::sin(a0), cx + rx * std::cos(a1),
                 cy + ry * std::sin(a1), w, ink);
        }
    }
    return b;
}

// Starts from a fixed value, then for each byte xors it in and multiplies by a fixed constant,
// modulo 2^64. Order matters, so a single changed byte almost surely changes the result; it reads
// exactly width × 4 bytes of each row.
uint64_t digest(raster::ConstBitmapView v) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < v.height(); ++y)
        for (int x = 0; x < v.width() * 4; ++x)
            h = (h ^ v.row(y)[x]) * 1099511628211ull;
    return h;
}

} // namespace

TEST(FloodFillFixtures, SameResultAsTheReferenceFill) {
    struct Case {
        uint32_t seed;
        bool paper;
        int x, y;
        bool selection;
        uint64_t expected;
    } const cases[] = {
        {1, true, 80, 60, false, 0x83fc9d6789265295ull},   {2, true, 10, 10, false, 0x57e3854949aea1d8ull},
        {3, true, 150, 110, false, 0xb7f55f0f469501f2ull}, {4, true, 81, 60, true, 0x26b8f1c8a41a8fb5ull},
        {5, false, 80, 60, false, 0x9cb21a8f41ca935aull},  {6, false, 5, 115, false, 0xc5b065decaa4455dull},
        {7, false, 81, 60, true, 0x9277e0d9a760d4f8ull},   {8, true, 40, 90, false, 0x14925754b743a899ull},
        {9, true, 120, 30, false, 0x87fa996ac9721a9aull},  {10, false, 120, 30, false, 0x87cef5aff71b47deull},
    };
    // The mask matches the picture's size; inside x 20..139, y 15..99 it is 255, except where (x +
    // y) is a multiple of 7, which gets a partial 100, making diagonal stripes.
    SelectionMask mask;
    mask.width = 160;
    mask.height = 120;
    mask.coverage.assign(160 * 120, 0);
    for (int y = 15; y < 100; ++y)
        for (int x = 20; x < 140; ++x)
            mask.coverage[static_cast<size_t>(y) * 160 + x] = static_cast<uint8_t>((x + y) % 7 ? 255 : 100);

    FloodFill fill; // one for all, as the tool keeps it: its buffers carry over between fills
    for (auto const& c : cases) {
        auto picture = scribbles(c.seed, c.paper);
        // When plan finds nothing to do, apply is skipped and the untouched picture must still
        // hash to the pinned value.
        if (fill.plan(picture.view(), c.x, c.y, {90, 200, 120}, c.paper, c.selection ? &mask : nullptr))
            fill.apply(picture.view());
        uint64_t got = digest(picture.view());
        EXPECT_EQ(got, c.expected) << "seed " << c.seed;
    }
}
