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

TEST(SoftBlur, ThreeBoxesStayCloseToTheGaussian) {
    for (double sigma : {4.0, 12.0}) {
        for (bool oneColour : {false, true}) {
            Bitmap exact(160, 120);
            drawSoftDisc(exact.view(), {80, 60}, 25, 0, {0.2f, 0.4f, 0.8f, 1}, 1.0f);
            // A second colour shows the four-plane path keeps hues apart.
            if (!oneColour)
                drawSoftDisc(exact.view(), {100, 60}, 12, 0, {0.9f, 0.1f, 0.1f, 1}, 1.0f);
            Bitmap fast = Bitmap::copyOf(exact);
            blurBitmap(exact.view(), sigma);
            std::vector<float> planes;
            tools::softenStroke(fast.view(), sigma, planes,
                                oneColour ? std::optional(Rgba8{51, 102, 204, 255}) : std::nullopt);
            int worstAlpha = 0, worstColour = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    Rgba8 a = exact.pixel(x, y), b = fast.pixel(x, y);
                    worstAlpha = std::max(worstAlpha, std::abs(a.a - b.a));
                    if (a.a > 64)
                        worstColour = std::max({worstColour, std::abs(a.r - b.r), std::abs(a.b - b.b)});
                }
            EXPECT_LE(worstAlpha, 5) << sigma << (oneColour ? " one colour" : " colours");
            EXPECT_LE(worstColour, 6) << sigma << (oneColour ? " one colour" : " colours");
        }
    }
}
