/*
 * Checks image drawing through affine maps, pattern tiling, radial gradient lookup and colour
 * filter chains, comparing exact 8-bit pixels read back from small bitmaps.
 */
#include "raster/Filters.h"
#include "raster/Gradient.h"
#include "raster/ImageDraw.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace pm::raster;

TEST(ImageDraw, IdentityCopiesAndQuarterTurnMovesCorners) {
    Bitmap src(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.setPixel(x, y, {static_cast<uint8_t>(x * 80), static_cast<uint8_t>(y * 200), 7, 255});
    Bitmap copy(3, 2);
    drawImage(copy.view(), src, {}, 1.0f);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(copy.pixel(x, y), src.pixel(x, y));

    // Turned clockwise about the origin and moved back into view: (x, y) -> (1 - y, x).
    Bitmap turned(2, 3);
    // The rotation acts before the shift: source centre (2.5, 0.5) turns to (-0.5, 2.5) and shifts
    // to (1.5, 2.5), inside target pixel (1, 2).
    drawImage(turned.view(), src, Affine::translation(2, 0).rotated(std::numbers::pi / 2), 1.0f);
    EXPECT_EQ(turned.pixel(1, 0), src.pixel(0, 0));
    EXPECT_EQ(turned.pixel(1, 2), src.pixel(2, 0));
    EXPECT_EQ(turned.pixel(0, 2), src.pixel(2, 1));
}

TEST(ImageDraw, BilinearScalingInterpolatesAndPatternsWrap) {
    Bitmap src(2, 1);
    src.setPixel(0, 0, {0, 0, 0, 255});
    src.setPixel(1, 0, {200, 200, 200, 255});
    Bitmap big(4, 1);
    drawImage(big.view(), src, Affine::scaling(2, 1), 1.0f);
    // Target centre 1.5 maps back to source x 0.75, a quarter past the first centre at 0.5, so
    // 0.25 × 200 = 50; centre 2.5 maps to 1.25, giving 150.
    EXPECT_EQ(big.pixel(1, 0).r, 50); // a quarter of the way between the two centres
    EXPECT_EQ(big.pixel(2, 0).r, 150);

    Bitmap tiled(6, 1);
    fillPattern(tiled.view(), tiled.rect(), src, {}, 1.0f);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(tiled.pixel(x, 0), src.pixel(x % 2, 0)) << x;
}

TEST(Gradient, RadialStopsAndPadding) {
    RadialGradient g{{10, 10}, 0, 10, {{0, {0, 0, 0, 1}}, {0.5, {1, 1, 1, 1}}, {1, {1, 0, 0, 1}}}};
    EXPECT_EQ(toRgba8(g.colorAt(10, 10)), (Rgba8{0, 0, 0, 255}));
    // Distance 2.5 gives t = 0.25, halfway from the black stop at 0 to the white one at 0.5, so
    // 127.5 rounds to 128.
    EXPECT_EQ(toRgba8(g.colorAt(12.5, 10)), (Rgba8{128, 128, 128, 255}));
    EXPECT_EQ(toRgba8(g.colorAt(15, 10)), (Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(toRgba8(g.colorAt(40, 10)), (Rgba8{255, 0, 0, 255}));
    // A transparent stop does not drag the colour toward black.
    RadialGradient fade{{0, 0}, 0, 10, {{0, {1, 0, 0, 0}}, {1, {1, 0, 0, 1}}}};
    // Alpha 127.5 rounds to 128 while red stays 255.
    EXPECT_EQ(toRgba8(fade.colorAt(5, 0)), (Rgba8{255, 0, 0, 128}));
}

TEST(Filters, BrightnessContrastInvert) {
    struct Case {
        FilterChain chain;
        uint8_t in, out;
    };
    // The expected values fit a contrast pivot of 127.5: (100 − 127.5) × 3 + 127.5 = 45, and
    // factor 0 puts every value at 127.5, rounded to 128; the last case halves 200 to 100 before
    // inverting to 155, so a chain runs in order.
    const Case cases[] = {
        {{{ColorFilter::Kind::Brightness, 0.5}}, 200, 100},
        {{{ColorFilter::Kind::Brightness, 2}}, 200, 255},
        {{{ColorFilter::Kind::Contrast, 3}}, 100, 45},
        {{{ColorFilter::Kind::Contrast, 0}}, 10, 128},
        {{{ColorFilter::Kind::Invert, 1}}, 10, 245},
        {{{ColorFilter::Kind::Brightness, 0.5}, {ColorFilter::Kind::Invert, 1}}, 200, 155},
    };
    for (const Case& c : cases) {
        Bitmap b(1, 1);
        b.setPixel(0, 0, {c.in, c.in, c.in, 77});
        applyFilters(b.view(), c.chain);
        EXPECT_EQ(b.pixel(0, 0), (Rgba8{c.out, c.out, c.out, 77})) << int(c.in);
    }
}
