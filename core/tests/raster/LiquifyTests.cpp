#include "raster/Liquify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace pm::raster;

namespace {

// Red grows with x and green with y (6 per pixel), so a resampled pixel's colour
// reads back as the position it was taken from.
Bitmap ramp(int size) {
    Bitmap b(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            b.setPixel(x, y, {static_cast<uint8_t>(6 * x), static_cast<uint8_t>(6 * y), 50, 255});
    return b;
}

LiquifyParams params(LiquifyMode mode, double radius = 10, double dirX = 1, double dirY = 0) {
    LiquifyParams p;
    p.mode = mode;
    p.radius = radius;
    p.pressure = 0; // strength 1 whatever the pen does
    p.dirX = dirX;
    p.dirY = dirY;
    return p;
}

bool samePixel(Rgba8 a, Rgba8 b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

} // namespace

TEST(Liquify, StrengthWeighsPenPressureByThePressureSetting) {
    struct Case {
        double pressure, pen, amount, expected;
    } const cases[] = {
        {0, 0.05, 1, 1},      {0, 1, 1, 1}, {1, 0.05, 1, 0.05}, {0.5, 0.2, 1, 0.6},
        {0.5, 1, 0.25, 0.25}, {1, 0, 1, 0}, {2, -1, 3, 0},      {NAN, 0.5, 1, 1},
    };
    for (auto const& c : cases) {
        LiquifyParams p;
        p.pressure = c.pressure;
        p.pointerPressure = c.pen;
        p.amount = c.amount;
        EXPECT_NEAR(liquifyStrength(p), c.expected, 1e-9) << c.pressure << " " << c.pen << " " << c.amount;
    }
}

TEST(Liquify, ModeNamesAsThePanelOffersThem) {
    char const* names[] = {"push",   "twirl-left", "twirl-right", "pinch",
                           "expand", "crystals",   "edge",        "reconstruct"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(liquifyModeFromName(names[i]), static_cast<LiquifyMode>(i));
    EXPECT_FALSE(liquifyModeFromName("Push"));
}

// Each mode at one probe pixel of a dab of radius 10 centred at (20, 20), on the
// ramp: the colour there says where its source was.
TEST(Liquify, EachModeMovesPixelsItsOwnWay) {
    struct Case {
        std::string name;
        LiquifyMode mode;
        int px, py;     // probe, canvas pixels
        int minR, maxR; // its red afterwards (6 x source x)
        int minG, maxG; // its green afterwards (6 x source y)
    } const cases[] = {
        // Content moves with the stroke: the centre shows the point 2.2 pixels behind it.
        {"push right", LiquifyMode::Push, 20, 20, 107, 107, 120, 120},
        // Left of centre, a twirl to the right takes from below, to the left from above.
        {"twirl right", LiquifyMode::TwirlRight, 25, 20, 145, 150, 121, 135},
        {"twirl left", LiquifyMode::TwirlLeft, 25, 20, 145, 150, 105, 119},
        // Pinch draws content towards the centre, so a pixel shows what lay further out.
        {"pinch", LiquifyMode::Pinch, 25, 20, 151, 160, 120, 120},
        {"expand", LiquifyMode::Expand, 25, 20, 140, 149, 120, 120},
        // At about 22 degrees the nearest facet is horizontal: the source swings towards the centre row.
        {"crystals", LiquifyMode::Crystals, 25, 22, 150, 160, 121, 131},
        // Across the stroke direction, away from the centre line.
        {"edge below", LiquifyMode::Edge, 20, 25, 120, 120, 151, 170},
        {"edge above", LiquifyMode::Edge, 20, 15, 120, 120, 70, 89},
    };
    for (auto const& c : cases) {
        Bitmap layer = ramp(41);
        Bitmap const before = layer;
        LiquifyScratch scratch;
        auto changed = liquifyDab(layer.view(), {}, 20, 20, params(c.mode), scratch);
        EXPECT_FALSE(changed.empty()) << c.name;
        auto p = layer.pixel(c.px, c.py);
        EXPECT_GE(p.r, c.minR) << c.name;
        EXPECT_LE(p.r, c.maxR) << c.name;
        EXPECT_GE(p.g, c.minG) << c.name;
        EXPECT_LE(p.g, c.maxG) << c.name;
        EXPECT_EQ(p.b, 50) << c.name;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x) {
                bool outside = std::hypot(x - 20, y - 20) > 10;
                bool beyond = !changed.contains(x, y);
                if (outside || beyond) {
                    ASSERT_TRUE(samePixel(layer.pixel(x, y), before.pixel(x, y)))
                        << c.name << " changed " << x << "," << y;
                }
            }
    }
}

TEST(Liquify, NothingChangesAtStrengthZeroOrOffTheCanvas) {
    for (int m = 0; m < 8; ++m) {
        Bitmap layer = ramp(41);
        Bitmap const before = layer;
        Bitmap const baseline(41, 41);
        LiquifyScratch scratch;
        auto still = params(static_cast<LiquifyMode>(m));
        still.amount = 0;
        EXPECT_TRUE(liquifyDab(layer.view(), baseline.view(), 20, 20, still, scratch).empty());
        still = params(static_cast<LiquifyMode>(m));
        still.pressure = 1;
        still.pointerPressure = 0;
        EXPECT_TRUE(liquifyDab(layer.view(), baseline.view(), 20, 20, still, scratch).empty());
        EXPECT_TRUE(
            liquifyDab(layer.view(), baseline.view(), -30, 20, params(static_cast<LiquifyMode>(m)), scratch)
                .empty());
        EXPECT_TRUE(
            liquifyDab(layer.view(), baseline.view(), NAN, 20, params(static_cast<LiquifyMode>(m)), scratch)
                .empty());
        EXPECT_TRUE(std::equal(layer.pixels().begin(), layer.pixels().end(), before.pixels().begin())) << m;
    }
}

TEST(Liquify, WithoutDistortionNothingJitters) {
    // Pushing along x moves nothing along y unless the distortion jitters sources.
    auto greenMoved = [](double distortion) {
        Bitmap layer = ramp(41);
        LiquifyScratch scratch;
        auto p = params(LiquifyMode::Push);
        p.distortion = distortion;
        liquifyDab(layer.view(), {}, 20, 20, p, scratch);
        int moved = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x)
                moved += layer.pixel(x, y).g != 6 * y;
        return moved;
    };
    EXPECT_EQ(greenMoved(0), 0);
    EXPECT_GT(greenMoved(1), 20);
}

TEST(Liquify, ReconstructBlendsBackTowardsTheBaseline) {
    Bitmap const baseline = ramp(41);
    Bitmap layer(41, 41);
    layer.fill({200, 10, 10, 128});
    LiquifyScratch scratch;
    liquifyDab(layer.view(), baseline.view(), 20, 20, params(LiquifyMode::Reconstruct), scratch);
    // Full strength at the centre: the baseline itself; part way further out.
    EXPECT_TRUE(samePixel(layer.pixel(20, 20), baseline.pixel(20, 20)));
    auto mid = layer.pixel(27, 20);
    EXPECT_GT(mid.r, 162);
    EXPECT_LT(mid.r, 200);
    EXPECT_TRUE(samePixel(layer.pixel(31, 20), {200, 10, 10, 128}));
    for (int i = 0; i < 40; ++i)
        liquifyDab(layer.view(), baseline.view(), 20, 20, params(LiquifyMode::Reconstruct), scratch);
    for (int x = 14; x <= 26; ++x)
        EXPECT_TRUE(samePixel(layer.pixel(x, 20), baseline.pixel(x, 20))) << x;

    // No baseline: nothing to return to, nothing changes.
    Bitmap alone = ramp(41);
    Bitmap const before = alone;
    EXPECT_TRUE(liquifyDab(alone.view(), {}, 20, 20, params(LiquifyMode::Reconstruct), scratch).empty());
    EXPECT_TRUE(std::equal(alone.pixels().begin(), alone.pixels().end(), before.pixels().begin()));
}

TEST(Liquify, SourcesBeyondTheCanvasEdgeRepeatTheEdgeAndElsewhereAreTransparent) {
    // An opaque layer expanded and pushed at its corner keeps every pixel opaque:
    // the edge is dragged along instead of transparency being pulled in.
    for (auto mode : {LiquifyMode::Expand, LiquifyMode::Push, LiquifyMode::TwirlRight}) {
        Bitmap layer = ramp(41);
        LiquifyScratch scratch;
        auto p = params(mode, 12, -1, -1);
        p.distortion = 1;
        liquifyDab(layer.view(), {}, 1.5, 0.5, p, scratch);
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x)
                ASSERT_EQ(layer.pixel(x, y).a, 255) << static_cast<int>(mode) << " at " << x << "," << y;
    }
    // Inside the canvas the region's own border stays transparent: a twirl's
    // jitter is not scaled down at the rim, so full distortion on a large dab
    // reaches past the margin there and brings in some transparency.
    Bitmap layer = ramp(121);
    LiquifyScratch scratch;
    auto p = params(LiquifyMode::TwirlRight, 50);
    p.distortion = 1;
    liquifyDab(layer.view(), {}, 60, 60, p, scratch);
    int holes = 0;
    for (int y = 0; y < 121; ++y)
        for (int x = 0; x < 121; ++x)
            holes += layer.pixel(x, y).a < 255;
    EXPECT_GT(holes, 0);
}

TEST(Liquify, RegionIsTheDabSquareWithAMarginCutToTheCanvas) {
    EXPECT_EQ(liquifyRegion(20, 20, 10, 100, 100), (IntRect{9, 9, 23, 23}));
    EXPECT_EQ(liquifyRegion(20.5, 3.2, 10, 25, 100), (IntRect{9, 0, 16, 16}));
    EXPECT_EQ(liquifyRegion(5, 5, 0.2, 100, 100), (IntRect{3, 3, 5, 5})); // radius at least 1
    EXPECT_TRUE(liquifyRegion(-20, 5, 10, 100, 100).empty());
    EXPECT_TRUE(liquifyRegion(5, 1e300, 10, 100, 100).empty());
}
