/*
 * Checks shape::ScanlineFill against the general rasteriser, and checks the shape of the rows it
 * hands out. The helper feeds the same polygons to both: as closed subpaths of a raster::Path, and
 * through addPolygon. It reports the largest 8-bit gap over an area. The cases cover fractional
 * edges, a sliver, both fill rules, a ring with a reversed inner contour, clipping on all sides
 * and self-crossing. A second test reads render's callback directly and feeds non-finite and
 * enormous points.
 */
#include "raster/Rasterizer.h"
#include "shape/ScanlineFill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pm;
using raster::PointF;

namespace {

// Largest difference, in 8-bit coverage, from the general rasteriser over `area`.
int worstDifference(std::vector<std::vector<PointF>> const& polygons, raster::FillRule rule,
                    raster::IntRect area) {
    // Each polygon becomes one closed subpath, so the path and the fill see the same contours in
    // the same direction; direction decides the ring's hole under NonZero.
    raster::Path path;
    shape::ScanlineFill fill;
    for (auto const& poly : polygons) {
        for (size_t i = 0; i < poly.size(); ++i)
            i == 0 ? path.moveTo(poly[i].x, poly[i].y) : path.lineTo(poly[i].x, poly[i].y);
        path.close();
        fill.addPolygon(poly);
    }
    raster::Mask mask = raster::rasterizePath(path, rule, area);
    auto bytes = shape::coverageBytes(fill, area, rule);
    int worst = 0;
    for (int y = area.y; y < area.bottom(); ++y)
        for (int x = area.x; x < area.right(); ++x) {
            int want = static_cast<int>(std::lround(std::clamp(mask.at(x, y), 0.0f, 1.0f) * 255));
            // coverageBytes covers only the area, row-major, so its index subtracts the area's
            // origin, while mask.at takes canvas coordinates.
            int got = bytes[static_cast<size_t>(y - area.y) * area.width + (x - area.x)];
            worst = std::max(worst, std::abs(want - got));
        }
    return worst;
}

// The flag flips the angle's sign, so two rings built with opposite flags wind in opposite
// directions; x is stretched by 1.3 and the radius swings ±15 % with 9 lobes.
std::vector<PointF> wavyRing(double cx, double cy, double r, int points, bool clockwise) {
    std::vector<PointF> out;
    for (int i = 0; i < points; ++i) {
        double a = (clockwise ? 1 : -1) * 2 * 3.14159265358979 * i / points;
        double rr = r + 0.15 * r * std::sin(a * 9);
        out.push_back({cx + 1.3 * rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return out;
}

} // namespace

// Within one step of 8-bit coverage of the general rasteriser, over outlines that
// exercise each part: fractional edges, crossings, nesting, clipping, slivers.
TEST(ScanlineFill, MatchesTheGeneralRasteriser) {
    raster::IntRect canvas{0, 0, 64, 48};
    struct Case {
        std::string name;
        std::vector<std::vector<PointF>> polygons;
        raster::FillRule rule;
        raster::IntRect area;
    };
    // Steps of 144° from −90° join every second vertex of a pentagon, so the centre is wound
    // twice: NonZero fills it and EvenOdd leaves it empty.
    std::vector<PointF> pentagram;
    for (int i = 0; i < 5; ++i) {
        double a = (i * 144 - 90) * 3.14159265358979 / 180;
        pentagram.push_back({32 + 20 * std::cos(a), 24 + 20 * std::sin(a)});
    }
    // The ring's inner contour winds the other way, so the winding cancels there and NonZero
    // leaves a hole.
    Case cases[] = {
        {"fractional square",
         {{{3.3, 4.7}, {20.6, 4.7}, {20.6, 17.2}, {3.3, 17.2}}},
         raster::FillRule::NonZero,
         canvas},
        {"thin sliver", {{{5, 5}, {60, 6}, {60, 6.3}}}, raster::FillRule::NonZero, canvas},
        {"pentagram non-zero", {pentagram}, raster::FillRule::NonZero, canvas},
        {"pentagram even-odd", {pentagram}, raster::FillRule::EvenOdd, canvas},
        {"ring with a hole",
         {wavyRing(32, 24, 18, 300, true), wavyRing(32, 24, 8, 200, false)},
         raster::FillRule::NonZero,
         canvas},
        {"clipped on every side",
         {{{-10, -5}, {80, -3}, {70, 60}, {-4, 50}}},
         raster::FillRule::NonZero,
         {7, 5, 40, 30}},
        {"crossing itself", {{{4, 4}, {60, 40}, {60, 4}, {4, 40}}}, raster::FillRule::NonZero, canvas},
    };
    for (auto const& c : cases)
        EXPECT_LE(worstDifference(c.polygons, c.rule, c.area), 1) << c.name;
}

TEST(ScanlineFill, RowsComeAsOrderedRunsOnlyWhereTheOutlineIs) {
    shape::ScanlineFill fill;
    // Spans x 10..30.5 and y 2..6: columns 10..29 are fully covered, 20 pixels, and column 30 is
    // half covered, which is 128 of 255.
    std::vector<PointF> box{{10, 2}, {30.5, 2}, {30.5, 6}, {10, 6}};
    fill.addPolygon(box);
    std::vector<int> rows;
    fill.render({0, 0, 100, 100}, raster::FillRule::NonZero,
                [&](int y, std::span<shape::CoverageRun const> runs) {
                    rows.push_back(y);
                    // A whole run inside, then the half-covered column: the interior is not pixel by pixel.
                    ASSERT_EQ(runs.size(), 2u);
                    EXPECT_EQ(runs[0].x, 10);
                    EXPECT_EQ(runs[0].length, 20);
                    EXPECT_EQ(runs[0].value, 255);
                    EXPECT_EQ(runs[1].x, 30);
                    EXPECT_EQ(runs[1].value, 128);
                });
    // Row 6 is absent because the box ends exactly at y = 6, and rows above and below the outline
    // are never reported.
    EXPECT_EQ(rows, (std::vector<int>{2, 3, 4, 5}));

    // Nothing finite, nothing drawn; far-off points do not overflow.
    shape::ScanlineFill hostile;
    // NaN, infinite and ±1e300 coordinates must not overflow integer conversions while edges are
    // set up.
    std::vector<PointF> bad{{NAN, 1}, {1e300, 5}, {-1e300, 1e300}, {3, INFINITY}};
    hostile.addPolygon(bad);
    auto bytes = shape::coverageBytes(hostile, {0, 0, 8, 8}, raster::FillRule::NonZero);
    // Whatever was dropped, the buffer still holds one byte per pixel of the 8 × 8 area.
    EXPECT_EQ(bytes.size(), 64u);
}
