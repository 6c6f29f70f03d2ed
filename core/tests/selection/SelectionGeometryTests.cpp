/*
 * Checks the selection geometry helpers. It covers point tests on a plain box, a rotated box and a
 * lasso, and the axis-aligned bounds of a rotated box. It compares the anti-aliased coverage bytes
 * with the general path rasteriser, which is fed selectionPath of the same geometry, and allows at
 * most one level of difference. The last test checks the single-pixel source-over blend used to
 * draw a piece, against an empty destination and an opaque one.
 */
#include "raster/Rasterizer.h"
#include "selection/PieceDraw.h"
#include "selection/SelectionGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace pm;
using namespace pm::selection;

TEST(SelectionGeometry, PointInSelectionAndRotatedBounds) {
    // The first four numbers are the corners (x1, y1) and (x2, y2), so this box spans x 10..50 and
    // y 20..40 with no rotation and no lasso points.
    SelectionGeometry box{10, 20, 50, 40, 0, {}};
    // The same corners turned a quarter turn about the centre (30, 30): the 40 × 20 box becomes 20
    // wide and 40 tall, spanning x 20..40 and y 10..50.
    SelectionGeometry turned{10, 20, 50, 40, 90, {}};
    // An L-shaped lasso: the box's top-right quarter is outside it.
    SelectionGeometry ell{0, 0, 100, 100, 0, {{0, 0}, {0.5, 0}, {0.5, 0.5}, {1, 0.5}, {1, 1}, {0, 1}}};
    struct Case {
        SelectionGeometry const* g;
        double x, y;
        bool inside;
    } cases[] = {
        {&box, 11, 21, true}, {&box, 51, 30, false}, {&turned, 30, 12, true}, {&turned, 12, 30, false},
        {&ell, 25, 25, true}, {&ell, 75, 25, false}, {&ell, 75, 75, true},    {&ell, 101, 75, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(pointInSelection(*c.g, c.x, c.y), c.inside) << c.x << "," << c.y;

    // The bounds are those of the turned box above, so the width and height swap about the centre
    // (30, 30).
    auto b = rotatedBounds(10, 20, 50, 40, 90);
    EXPECT_NEAR(b.minX, 20, 1e-9);
    EXPECT_NEAR(b.maxX, 40, 1e-9);
    EXPECT_NEAR(b.minY, 10, 1e-9);
    EXPECT_NEAR(b.maxY, 50, 1e-9);
    auto flat = rotatedBounds(10, 20, 10, 40, 45); // zero width: the box itself
    EXPECT_EQ(flat.minX, 10);
    EXPECT_EQ(flat.maxY, 40);
}

TEST(SelectionGeometry, CoverageIsAntiAliasedAndFollowsTheBox) {
    // A triangle lasso in the left half of a box that was moved and stretched.
    SelectionGeometry g{20, 10, 60, 50, 0, {{0, 0}, {1, 1}, {0, 1}}};
    // One byte per canvas pixel, row-major, so pixel (x, y) is at index y * 80 + x.
    auto cov = selectionCoverage(g, 80, 60);
    // Lasso points are fractions of the box (20,10)-(60,50), so the triangle is (20,10), (60,50),
    // (20,50) and its diagonal is y = x − 10; pixel (25,45) lies well below it, and (55,15) well
    // above.
    EXPECT_EQ(cov[45 * 80 + 25], 255);
    EXPECT_EQ(cov[15 * 80 + 55], 0);
    EXPECT_NEAR(cov[30 * 80 + 40], 128, 3); // the diagonal crosses this pixel through its centre
}

// The coverage comes from the scanline fill; the general rasteriser samples the same
// sub-scanlines, so the two may differ only by float rounding: at most one level.
TEST(SelectionGeometry, CoverageMatchesTheGeneralRasteriser) {
    // Both outlines are 400 points in unit coordinates, later stretched over each case's box; the
    // wavy radius swings 0.35 ± 0.08 with 23 lobes.
    std::vector<raster::PointF> wavy, loop;
    for (int i = 0; i < 400; ++i) {
        double a = 2 * 3.14159265358979 * i / 400, r = 0.35 + 0.08 * std::sin(a * 23);
        wavy.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
        loop.push_back({0.5 + 0.45 * std::sin(2 * a), 0.5 + 0.45 * std::sin(a)}); // crosses itself
    }
    struct Case {
        char const* name;
        SelectionGeometry g;
    } cases[] = {
        {"box off the pixel grid", {10.3, 7.6, 90.2, 61.9, 0, {}}},
        {"turned box, partly off the canvas", {-20, 15, 100, 70, 33, {}}},
        {"wavy lasso", {5, 5, 115, 75, 0, wavy}},
        {"turned self-crossing lasso", {10, 4, 110, 76, -20, loop}},
    };
    int const w = 120, h = 80;
    for (auto const& c : cases) {
        auto got = selectionCoverage(c.g, w, h);
        // The reference mask may cover only part of the canvas, so pixels outside its bounds are
        // expected to be zero.
        raster::Mask want =
            raster::rasterizePath(selectionPath(c.g), raster::FillRule::NonZero, {{0, 0, w, h}});
        int worst = 0, covered = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int expected = 0;
                if (want.bounds.contains(x, y))
                    expected = static_cast<int>(
                        std::lround(std::clamp(want.row(y)[x - want.bounds.x], 0.0f, 1.0f) * 255));
                int value = got[static_cast<size_t>(y * w + x)];
                worst = std::max(worst, std::abs(value - expected));
                covered += value > 0;
            }
        EXPECT_LE(worst, 1) << c.name;
        // More than 500 covered pixels rules out both sides agreeing simply because nothing was
        // drawn.
        EXPECT_GT(covered, 500) << c.name;
    }
}

TEST(PieceDraw, SourceOverIsExactAgainstOpaqueAndEmptyPixels) {
    std::uint8_t piece[4] = {10, 20, 30, 77};
    std::uint8_t empty[4] = {0, 0, 0, 0};
    // Over a fully transparent pixel the piece must come through unchanged, alpha included.
    sourceOverPixel(empty, piece);
    EXPECT_EQ(std::vector<int>(empty, empty + 4), (std::vector<int>{10, 20, 30, 77}));
    std::uint8_t under[4] = {200, 200, 200, 255};
    sourceOverPixel(under, piece);
    EXPECT_EQ(under[3], 255);
    // Over opaque white the result is (10 × 77 + 200 × 178) / 255 ≈ 142.6, where 178 = 255 − 77 is
    // the share left to the destination.
    EXPECT_NEAR(under[0], (10 * 77 + 200 * 178) / 255.0, 1);
}
