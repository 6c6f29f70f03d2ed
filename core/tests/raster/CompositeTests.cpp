/*
 * Checks the compositing code pixel by pixel. Named blend operators are looked up, applied to one
 * source and one destination colour, and compared with hand-worked results. Names are mapped back
 * and forth, the integer source-over path of fillMask is held to the general formula, and
 * drawBitmap is checked for clipping. Every colour comparison allows one level of rounding per
 * channel, because values pass through float colours and back to 8 bits.
 */
#include "raster/Composite.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pm::raster;

namespace {

// One blend check: the operator's name, the source and destination pixels, and the pixel the
// operator must produce.
struct BlendCase {
    const char* op;
    Rgba8 src;
    Rgba8 dst;
    Rgba8 expected;
};

// Expected values worked out by hand from the W3C compositing formulas.
const BlendCase Cases[] = {
    {"source-over", {255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},
    {"source-over", {255, 0, 0, 128}, {0, 0, 0, 0}, {255, 0, 0, 128}},
    {"source-in", {1, 2, 3, 128}, {9, 9, 9, 200}, {1, 2, 3, 100}},
    {"destination-in", {0, 0, 0, 128}, {10, 20, 30, 200}, {10, 20, 30, 100}},
    {"destination-out", {0, 0, 0, 64}, {10, 20, 30, 255}, {10, 20, 30, 191}},
    {"destination-out", {0, 0, 0, 255}, {10, 20, 30, 255}, {10, 20, 30, 0}},
    {"lighter", {100, 100, 100, 128}, {100, 100, 100, 128}, {100, 100, 100, 255}},
    {"lighter", {200, 0, 0, 255}, {200, 0, 0, 255}, {255, 0, 0, 255}},
    {"multiply", {255, 128, 0, 255}, {128, 255, 255, 255}, {128, 128, 0, 255}},
    {"multiply", {255, 0, 0, 128}, {0, 0, 255, 255}, {0, 0, 127, 255}},
    {"multiply", {255, 0, 0, 128}, {0, 0, 0, 0}, {255, 0, 0, 128}},
    {"screen", {255, 0, 128, 255}, {0, 0, 128, 255}, {255, 0, 192, 255}},
    {"darken", {100, 200, 50, 255}, {150, 100, 50, 255}, {100, 100, 50, 255}},
    {"lighten", {100, 200, 50, 255}, {150, 100, 50, 255}, {150, 200, 50, 255}},
    {"difference", {200, 50, 0, 255}, {50, 200, 255, 255}, {150, 150, 255, 255}},
    {"exclusion", {255, 255, 0, 255}, {0, 255, 128, 255}, {255, 0, 128, 255}},
    {"hard-light", {64, 64, 64, 255}, {200, 200, 200, 255}, {100, 100, 100, 255}},
    {"overlay", {200, 200, 200, 255}, {64, 64, 64, 255}, {100, 100, 100, 255}},
    {"overlay", {64, 64, 64, 255}, {200, 200, 200, 255}, {173, 173, 173, 255}},
    {"color-dodge", {128, 128, 0, 255}, {128, 0, 64, 255}, {255, 0, 64, 255}},
    {"color-burn", {128, 0, 255, 255}, {128, 255, 10, 255}, {2, 255, 10, 255}},
    {"soft-light", {255, 0, 0, 255}, {64, 128, 0, 255}, {128, 64, 0, 255}},
    {"luminosity", {255, 255, 255, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}},
    {"color", {255, 0, 0, 255}, {128, 128, 128, 255}, {255, 74, 74, 255}},
    {"hue", {0, 0, 255, 255}, {255, 0, 0, 255}, {54, 54, 255, 255}},
    {"saturation", {128, 128, 128, 255}, {255, 0, 0, 255}, {77, 77, 77, 255}},
};

} // namespace

// The name must resolve before the pixel is blended. For example, half-alpha red (alpha 128, about
// 0.502) over opaque blue gives red 255 × 0.502 ≈ 128 and blue 255 × 0.498 ≈ 127 at full alpha.
TEST(Composite, BlendModesMatchHandComputedPixels) {
    for (const BlendCase& c : Cases) {
        SCOPED_TRACE(c.op);
        auto op = compositeOpFromName(c.op);
        ASSERT_TRUE(op.has_value());
        Rgba8 out = toRgba8(compositePixel(*op, toColorF(c.src), toColorF(c.dst)));
        EXPECT_LE(std::abs(out.r - c.expected.r), 1) << int(out.r);
        EXPECT_LE(std::abs(out.g - c.expected.g), 1) << int(out.g);
        EXPECT_LE(std::abs(out.b - c.expected.b), 1) << int(out.b);
        EXPECT_LE(std::abs(out.a - c.expected.a), 1) << int(out.a);
    }
}

TEST(Composite, NamesRoundTripAndUnknownNamesAreRejected) {
    for (const char* name : {"source-over", "hard-light", "luminosity", "destination-out", "lighter"})
        EXPECT_EQ(compositeOpName(*compositeOpFromName(name)), name);
    // An unknown operator name and the empty name both yield no operator rather than a default.
    EXPECT_FALSE(compositeOpFromName("hard-mix").has_value());
    EXPECT_FALSE(compositeOpFromName("").has_value());
}

TEST(Composite, FastSourceOverAgreesWithTheGeneralFormula) {
    // fillMask takes an integer shortcut for source-over; it must land where compositePixel does.
    Bitmap bmp(4, 1);
    // The destinations span empty, opaque, partly covered and almost empty pixels, and each takes
    // the blend through a different case.
    Rgba8 dsts[4] = {{0, 0, 0, 0}, {200, 10, 90, 255}, {30, 240, 60, 77}, {255, 255, 255, 1}};
    for (int x = 0; x < 4; ++x)
        bmp.setPixel(x, 0, dsts[x]);
    Mask m({0, 0, 4, 1});
    for (float& c : m.coverage)
        c = 0.6f;
    ColorF color = toColorF({12, 150, 250, 255});
    fillMask(bmp.view(), m, color, 0.7f, CompositeOp::SourceOver);
    for (int x = 0; x < 4; ++x) {
        ColorF s = color;
        // The reference uses coverage times opacity as the source alpha: 0.6 × 0.7 = 0.42.
        s.a = 0.6f * 0.7f;
        Rgba8 want = toRgba8(compositePixel(CompositeOp::SourceOver, s, toColorF(dsts[x])));
        Rgba8 got = bmp.pixel(x, 0);
        EXPECT_LE(std::abs(got.r - want.r), 1);
        EXPECT_LE(std::abs(got.g - want.g), 1);
        EXPECT_LE(std::abs(got.b - want.b), 1);
        EXPECT_LE(std::abs(got.a - want.a), 1);
    }
}

TEST(Composite, DrawBitmapClipsAtTheTargetEdges) {
    Bitmap dst(4, 4);
    Bitmap src(3, 3);
    src.fill({10, 20, 30, 255});
    // The 3×3 source placed at x −2, y 2 spans columns −2 to 0 and rows 2 to 4. Only column 0 of
    // rows 2 and 3 lands on the 4×4 target, and the rest of the target stays empty.
    drawBitmap(dst.view(), src, -2, 2, 1.0f, CompositeOp::SourceOver);
    EXPECT_EQ(dst.pixel(0, 2), (Rgba8{10, 20, 30, 255}));
    EXPECT_EQ(dst.pixel(0, 3), (Rgba8{10, 20, 30, 255}));
    EXPECT_EQ(dst.pixel(1, 2), (Rgba8{}));
    EXPECT_EQ(dst.pixel(0, 1), (Rgba8{}));
}
