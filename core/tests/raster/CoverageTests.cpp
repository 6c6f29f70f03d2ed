/*
 * Tests how paths become coverage masks and how the analytic soft shapes compare with the general
 * route. Areas, fill rules, clipping and degenerate input are checked on rasterizePath, and
 * blurMask is checked to use its radius as a standard deviation. softDiscMask, softCapsuleMask,
 * softRectMask and the fused drawSoftDisc are then each compared with rasterising the same shape,
 * blurring it, and clipping or blending it where needed.
 */
#include "raster/Blur.h"
#include "raster/Rasterizer.h"
#include "raster/SoftShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace pm::raster;

namespace {

double maxDifference(const Mask& a, const Mask& b) {
    // The comparison runs over the union of both bounds, so pixels that lie in only one mask are
    // compared as well.
    IntRect r{std::min(a.bounds.x, b.bounds.x), std::min(a.bounds.y, b.bounds.y), 0, 0};
    r.width = std::max(a.bounds.right(), b.bounds.right()) - r.x;
    r.height = std::max(a.bounds.bottom(), b.bounds.bottom()) - r.y;
    double worst = 0;
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x)
            worst = std::max(worst, static_cast<double>(std::abs(a.at(x, y) - b.at(x, y))));
    return worst;
}

Mask generalDisc(PointF c, double radius, double sigma, IntRect clip) {
    Path p;
    p.addCircle(c.x, c.y, radius);
    // Rasterising 200 pixels beyond the clip on every side lets coverage from just outside the
    // clip blur back into it before the result is cut down to the clip.
    IntRect wide{clip.x - 200, clip.y - 200, clip.width + 400, clip.height + 400};
    Mask m = blurMask(rasterizePath(p, FillRule::NonZero, wide), sigma);
    Mask out(m.bounds.intersected(clip));
    for (int y = out.bounds.y; y < out.bounds.bottom(); ++y)
        for (int x = out.bounds.x; x < out.bounds.right(); ++x)
            out.row(y)[x - out.bounds.x] = m.at(x, y);
    return out;
}

} // namespace

TEST(Coverage, AreasOfShapes) {
    struct Case {
        const char* name;
        Path path;
        double area;
    };
    Path disc, ellipse, rect, tiny, capsule;
    disc.addCircle(20.3, 20.7, 10);
    ellipse.addEllipse(30, 30, 12, 4, Affine::translation(30, 30).rotated(0.7).translated(-30, -30));
    rect.addRect(-5, -2, 10, 4, Affine::translation(20, 20).rotated(std::numbers::pi / 6));
    tiny.addCircle(5.5, 5.5, 0.2);
    capsule.addCapsule({10, 10}, {30, 17}, 3);
    Case cases[] = {
        {"disc", disc, std::numbers::pi * 100},
        {"squashed rotated ellipse", ellipse, std::numbers::pi * 48},
        {"rotated rectangle", rect, 40},
        {"sub-pixel disc", tiny, std::numbers::pi * 0.04},
        {"capsule", capsule, std::numbers::pi * 9 + 6 * std::hypot(20, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mask m = rasterizePath(c.path);
        // The absolute 0.006 keeps the tiny disc testable: its area is π × 0.04 ≈ 0.126, so 1%
        // alone would allow only about 0.001.
        EXPECT_NEAR(m.total(), c.area, c.area * 0.01 + 0.006);
    }
}

TEST(Coverage, FillRulesDifferWhereShapesOverlap) {
    Path p;
    p.addRect(0, 0, 10, 10);
    p.addRect(5, 5, 10, 10);
    Mask nonZero = rasterizePath(p, FillRule::NonZero);
    Mask evenOdd = rasterizePath(p, FillRule::EvenOdd);
    // The squares overlap from 5 to 10 on both axes. The point (7,7) lies in both, so non-zero
    // fills it while even-odd cancels it, and (12,2) lies in neither square.
    EXPECT_FLOAT_EQ(nonZero.at(7, 7), 1.0f);
    EXPECT_FLOAT_EQ(evenOdd.at(7, 7), 0.0f);
    EXPECT_FLOAT_EQ(evenOdd.at(2, 2), 1.0f);
    EXPECT_FLOAT_EQ(evenOdd.at(12, 12), 1.0f);
    EXPECT_FLOAT_EQ(nonZero.at(12, 2), 0.0f);
}

TEST(Coverage, ClipsToTheTargetAndSurvivesDegenerateInput) {
    Path corner;
    corner.addCircle(0, 0, 10);
    Mask quarter = rasterizePath(corner, FillRule::NonZero, IntRect{0, 0, 20, 20});
    // A radius-10 circle at the origin, clipped to the positive quarter, keeps 10×10 bounds and a
    // quarter of π × 100 in area.
    EXPECT_EQ(quarter.bounds, (IntRect{0, 0, 10, 10}));
    EXPECT_NEAR(quarter.total(), std::numbers::pi * 25, 1.0);

    Path huge;
    huge.addCircle(0, 0, 1e12);
    Mask full = rasterizePath(huge, FillRule::NonZero, IntRect{0, 0, 8, 8});
    // A circle far larger than the clip covers all 8 × 8 pixels fully, so the total is exactly 64.
    EXPECT_DOUBLE_EQ(full.total(), 64);

    // A zero radius or a NaN centre must give an empty mask.
    EXPECT_TRUE(softDiscMask({5, 5}, 0, 2, {0, 0, 10, 10}).empty());
    EXPECT_TRUE(softDiscMask({std::nan(""), 5}, 3, 2, {0, 0, 10, 10}).empty());
    Path nan;
    nan.addCircle(std::numeric_limits<double>::quiet_NaN(), 0, 4);
    EXPECT_TRUE(rasterizePath(nan).empty());

    Bitmap bmp(16, 16);
    drawSoftDisc(bmp.view(), {-1e9, 3}, 1e10, 0, {1, 0, 0, 1}, 1.0f);
    EXPECT_EQ(bmp.pixel(15, 15), (Rgba8{255, 0, 0, 255}));
    // A disc centred far outside the bitmap must leave the red from the huge disc untouched.
    drawSoftDisc(bmp.view(), {1e30, 1e30}, 5, 3, {0, 1, 0, 1}, 1.0f);
    EXPECT_EQ(bmp.pixel(15, 15), (Rgba8{255, 0, 0, 255}));
}

TEST(Coverage, BlurRadiusIsTheStandardDeviation) {
    Mask impulse({0, 0, 1, 1});
    impulse.coverage[0] = 1;
    const double sigma = 4;
    Mask b = blurMask(impulse, sigma);
    double mass = 0, second = 0;
    for (int y = b.bounds.y; y < b.bounds.bottom(); ++y)
        for (int x = b.bounds.x; x < b.bounds.right(); ++x) {
            mass += b.at(x, y);
            // The impulse sits at x 0, so this sums the second moment about it. The square root of
            // second over mass is then the spread along x.
            second += static_cast<double>(b.at(x, y)) * x * x;
        }
    EXPECT_NEAR(mass, 1.0, 1e-3);
    EXPECT_NEAR(std::sqrt(second / mass), sigma, 0.1);
}

TEST(Coverage, AnalyticDiscsMatchTheBlurredGeneralPath) {
    struct Case {
        double radius, sigma;
    };
    // Below a pixel of blur the pixel's own box filter is not quite Gaussian, hence the looser bound.
    const Case cases[] = {{0.3, 0}, {1.5, 0}, {8, 0},  {40, 0},  {0.5, 2}, {2, 2},
                          {4, 2},   {8, 1},   {16, 8}, {30, 30}, {64, 2},  {6, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " sigma " << c.sigma);
        // The fractional centre keeps each disc from lining up with pixel edges.
        PointF centre{50.37, 47.81};
        IntRect clip{0, 0, 110, 100};
        Mask fast = softDiscMask(centre, c.radius, c.sigma, clip);
        Mask reference = generalDisc(centre, c.radius, c.sigma, clip);
        EXPECT_LT(maxDifference(fast, reference), c.sigma >= 1 ? 0.02 : 0.05);
        // The totals must also agree within 2% plus 0.05, which catches an error spread thinly
        // over many pixels.
        EXPECT_NEAR(fast.total(), reference.total(), reference.total() * 0.02 + 0.05);
    }
}

TEST(Coverage, AnalyticCapsulesMatchTheBlurredGeneralPath) {
    struct Case {
        PointF a, b;
        double radius, sigma;
    };
    // In the third case the endpoints are about a unit apart, and in the last both ends are equal,
    // so the capsule reduces to a disc of radius 8.
    const Case cases[] = {{{20, 30}, {70, 40}, 6, 0},
                          {{20, 30}, {70, 40}, 6, 3},
                          {{40, 40}, {41, 40.5}, 10, 5},
                          {{30, 60}, {60, 20}, 3, 8},
                          {{50, 50}, {50, 50}, 8, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " sigma " << c.sigma);
        IntRect clip{0, 0, 100, 100};
        Path p;
        p.addCapsule(c.a, c.b, c.radius);
        Mask reference =
            blurMask(rasterizePath(p, FillRule::NonZero, IntRect{-100, -100, 300, 300}), c.sigma);
        Mask fast = softCapsuleMask(c.a, c.b, c.radius, c.sigma, clip);
        // The reference is cut down to the 100×100 clip the analytic mask was asked for, as
        // generalDisc does.
        Mask clipped(reference.bounds.intersected(clip));
        for (int y = clipped.bounds.y; y < clipped.bounds.bottom(); ++y)
            for (int x = clipped.bounds.x; x < clipped.bounds.right(); ++x)
                clipped.row(y)[x - clipped.bounds.x] = reference.at(x, y);
        EXPECT_LT(maxDifference(fast, clipped), c.sigma > 0 ? 0.04 : 0.05);
    }
}

TEST(Coverage, FusedDiscDrawingEqualsMaskThenBlend) {
    for (double sigma : {0.0, 3.0}) {
        Bitmap fused(40, 40), general(40, 40);
        fused.fill({20, 200, 20, 255});
        general.fill({20, 200, 20, 255});
        ColorF color{0.9f, 0.1f, 0.4f, 1};
        drawSoftDisc(fused.view(), {19.2, 21.6}, 9, sigma, color, 0.8f);
        // Both bitmaps start as the same opaque green. The reference builds the mask over the
        // whole bitmap and blends it with the same colour and 0.8 opacity, so only the fusion
        // differs.
        fillMask(general.view(), softDiscMask({19.2, 21.6}, 9, sigma, general.rect()), color, 0.8f,
                 CompositeOp::SourceOver);
        int worst = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                Rgba8 a = fused.pixel(x, y), b = general.pixel(x, y);
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                  std::abs(a.a - b.a)});
            }
        EXPECT_LE(worst, 1) << "sigma " << sigma;
    }
}

TEST(Coverage, AnalyticRotatedRectanglesMatchTheBlurredGeneralPath) {
    for (double sigma : {0.0, 2.5}) {
        Affine placement = Affine::translation(40.3, 38.9).rotated(0.6);
        Path p;
        p.addRect(-15, -5, 30, 10, placement);
        Mask reference = blurMask(rasterizePath(p), sigma);
        // softRectMask takes the placement and the local corners −15,−5 to 15,5, the same 30×10
        // rectangle the path adds, so its area is 300.
        Mask fast = softRectMask(placement, -15, -5, 15, 5, sigma, {0, 0, 100, 100});
        EXPECT_LT(maxDifference(fast, reference), sigma > 0 ? 0.02 : 0.08) << sigma;
        EXPECT_NEAR(fast.total(), 300, 3) << sigma;
    }
}
