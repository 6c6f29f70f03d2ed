#include "selection/PieceDraw.h"
#include "selection/SelectionGeometry.h"

#include <gtest/gtest.h>

using namespace pm;
using namespace pm::selection;

TEST(SelectionGeometry, PointInSelectionAndRotatedBounds) {
    SelectionGeometry box{10, 20, 50, 40, 0, {}};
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
    auto cov = selectionCoverage(g, 80, 60);
    EXPECT_EQ(cov[45 * 80 + 25], 255);
    EXPECT_EQ(cov[15 * 80 + 55], 0);
    EXPECT_NEAR(cov[30 * 80 + 40], 128, 3); // the diagonal crosses this pixel through its centre
}

TEST(PieceDraw, SourceOverIsExactAgainstOpaqueAndEmptyPixels) {
    std::uint8_t piece[4] = {10, 20, 30, 77};
    std::uint8_t empty[4] = {0, 0, 0, 0};
    sourceOverPixel(empty, piece);
    EXPECT_EQ(std::vector<int>(empty, empty + 4), (std::vector<int>{10, 20, 30, 77}));
    std::uint8_t under[4] = {200, 200, 200, 255};
    sourceOverPixel(under, piece);
    EXPECT_EQ(under[3], 255);
    EXPECT_NEAR(under[0], (10 * 77 + 200 * 178) / 255.0, 1);
}
