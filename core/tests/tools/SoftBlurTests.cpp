#include "raster/Blur.h"
#include "raster/SoftShapes.h"
#include "tools/SoftBlur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace pm;
using namespace pm::raster;

TEST(SoftBlur, BoxWidthsAddUpToTheGaussianVariance) {
    for (double sigma : {3.0, 4.5, 10.0, 37.5, 75.0}) {
        int w[3];
        tools::boxWidthsForSigma(sigma, w);
        double variance = 0;
        for (int width : w) {
            EXPECT_EQ(width % 2, 1);
            variance += (width * width - 1) / 12.0;
        }
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.6) << sigma;
    }
}

namespace {

struct Worst {
    int alpha = 0, colour = 0;
};

// softenStroke against the exact Gaussian on a blue disc and, for the four-plane path, a
// red one beside it (hues must stay apart). The scene scales with `size`.
Worst againstTheGaussian(double sigma, bool oneColour, int size) {
    int w = 160 * size + 3, h = 120 * size + 5;
    Bitmap exact(w, h);
    drawSoftDisc(exact.view(), {80.0 * size, 60.0 * size}, 25.0 * size, 0, {0.2f, 0.4f, 0.8f, 1}, 1.0f);
    if (!oneColour)
        drawSoftDisc(exact.view(), {100.0 * size, 60.0 * size}, 12.0 * size, 0, {0.9f, 0.1f, 0.1f, 1}, 1.0f);
    Bitmap fast = Bitmap::copyOf(exact);
    blurBitmap(exact.view(), sigma);
    std::vector<float> planes;
    tools::softenStroke(fast.view(), sigma, planes,
                        oneColour ? std::optional(Rgba8{51, 102, 204, 255}) : std::nullopt);
    Worst worst;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba8 a = exact.pixel(x, y), b = fast.pixel(x, y);
            worst.alpha = std::max(worst.alpha, std::abs(a.a - b.a));
            if (a.a > 64)
                worst.colour = std::max({worst.colour, std::abs(a.r - b.r), std::abs(a.b - b.b)});
        }
    return worst;
}

} // namespace

TEST(SoftBlur, ThreeBoxesStayCloseToTheGaussian) {
    for (double sigma : {4.0, 12.0})
        for (bool oneColour : {false, true}) {
            Worst worst = againstTheGaussian(sigma, oneColour, 1);
            EXPECT_LE(worst.alpha, 5) << sigma << (oneColour ? " one colour" : " colours");
            EXPECT_LE(worst.colour, 6) << sigma << (oneColour ? " one colour" : " colours");
        }
}

// Wide blurs run on a reduced grid (by 2 from sigma 16, by 8 from 64, a wide soft pen's)
// and stay within a few levels of the full grid's boxes, blocks cut by the edges of the
// bitmap included (the scene's sizes are no multiple of the reduction).
TEST(SoftBlur, WideBlursOnAReducedGridStayCloseToTheFullGrid) {
    struct Case {
        double sigma;
        int size;
    };
    for (Case c : {Case{16, 1}, Case{24, 2}, Case{40, 3}, Case{75, 3}})
        for (bool oneColour : {false, true}) {
            int w = 160 * c.size + 3, h = 120 * c.size + 5;
            Bitmap full(w, h);
            // A stroke's worth of hard marks, one of them at the bitmap's edge.
            drawSoftCapsule(full.view(), {30.0 * c.size, 30.0 * c.size}, {130.0 * c.size, 90.0 * c.size},
                            12.0 * c.size, 0, {0.2f, 0.4f, 0.8f, 1}, 1.0f);
            drawSoftDisc(full.view(), {w - 4.0, 10}, 9.0 * c.size, 0,
                         oneColour ? ColorF{0.2f, 0.4f, 0.8f, 1} : ColorF{0.9f, 0.1f, 0.1f, 1}, 1.0f);
            Bitmap reduced = Bitmap::copyOf(full);
            std::optional<Rgba8> tint = oneColour ? std::optional(Rgba8{51, 102, 204, 255}) : std::nullopt;
            std::vector<float> planes;
            tools::softenStrokeFullGrid(full.view(), c.sigma, planes, tint);
            tools::softenStroke(reduced.view(), c.sigma, planes, tint);
            int worstAlpha = 0, worstColour = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    Rgba8 a = full.pixel(x, y), b = reduced.pixel(x, y);
                    worstAlpha = std::max(worstAlpha, std::abs(a.a - b.a));
                    if (a.a > 64)
                        worstColour = std::max(
                            {worstColour, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                }
            EXPECT_LE(worstAlpha, 3) << c.sigma << (oneColour ? " one colour" : " colours");
            EXPECT_LE(worstColour, 3) << c.sigma << (oneColour ? " one colour" : " colours");
            EXPECT_GT(reduced.pixel(w / 2, h / 2).a, 0);
        }
}
