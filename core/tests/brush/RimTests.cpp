// Wet and burnt edges: one dab keeps its colour in the middle and darkens towards its rim.
#include "brush/StrokePoints.h"
#include "brush/StrokeRenderer.h"

#include <gtest/gtest.h>

using namespace pm::brush;
using nlohmann::json;
using pm::raster::Bitmap;

namespace {

// One dab of diameter 40 at (40, 40), colour (192, 128, 64).
Bitmap dab(json raw) {
    raw["size"] = 40;
    raw["opacity"] = 100;
    raw["color"] = "#c08040";
    raw["spacing"] = 10;
    ResolvedBrushSettings b = resolveBrushSettings(raw);
    b.taperInput = TaperInput::NonPressure;
    std::vector<BrushStrokePoint> points;
    appendBrushPoint(points, StrokePoint{40, 40, 1, 0}, nullptr);
    Bitmap canvas(80, 80);
    BrushRenderScratch scratch;
    WholeStrokeOptions options;
    options.strokeSeed = 3u;
    renderBrushStroke(canvas.view(), points, b, {}, options, scratch);
    return canvas;
}

} // namespace

TEST(DabRims, TheRimDarkensAndTheMiddleKeepsTheColour) {
    struct Case {
        json raw;
        int rimAt; // pixels from the centre where the rim shows
        int rimRedAtMost;
    };
    Case cases[] = {
        // Burnt rims colour-burn the dab with its colour times 0.45: red falls to ~68.
        {{{"burntEdges", 100}}, 18, 110},
        {{{"burntEdges", 100}, {"tipShape", "square"}}, 18, 110},
        // Multiply instead: 192 * 0.45 * 192 / 255 = 65.
        {{{"burntEdges", 100}, {"burntEdgesBlendMode", "multiply"}}, 18, 110},
        // Wet rims are the colour times 0.75 over a dab softened by the wetness.
        {{{"wetEdges", 100}}, 20, 175},
    };
    for (const auto& c : cases) {
        Bitmap canvas = dab(c.raw);
        auto middle = canvas.pixel(40, 40);
        auto rim = canvas.pixel(40, 40 + c.rimAt);
        ASSERT_GT(middle.a, 0) << c.raw.dump();
        ASSERT_GT(rim.a, 0) << c.raw.dump();
        EXPECT_NEAR(middle.r, 192, 4) << c.raw.dump();
        EXPECT_NEAR(middle.g, 128, 4) << c.raw.dump();
        EXPECT_LE(rim.r, c.rimRedAtMost)
            << c.raw.dump() << " rim " << int(rim.r) << "," << int(rim.g) << "," << int(rim.b);
    }
}

TEST(DabRims, WetEdgesThinThePaintAndPoolAtTheRim) {
    EXPECT_EQ(dab({}).pixel(40, 40).a, 255);
    // Thinned (alpha x 0.82) and softened: the middle is well under half opaque, and the
    // paint gathers at the rim.
    Bitmap wet = dab({{"wetEdges", 100}});
    EXPECT_LT(wet.pixel(40, 40).a, 128);
    EXPECT_GT(wet.pixel(40, 60).a, wet.pixel(40, 54).a);
}
