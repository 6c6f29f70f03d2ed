// Strokes and fills inside a drawing selection made from a lasso marquee.
#include "document/SketchCore.h"
#include "tools/ToolEngine.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pm;
using namespace pm::tools;

namespace {

// A diamond lasso whose slanted edges cross pixels part-way.
std::vector<raster::PointF> diamond() {
    // The diamond centred at (40, 40) reaches 30 pixels out along each axis, so its slanted edges
    // pass through pixels at angles.
    return {{40, 10}, {70, 40}, {40, 70}, {10, 40}};
}

void selectDiamond(SketchCore& core) {
    // The marquee's box is the diamond's bounds, 10..70 on both axes.
    core.createMarquee(10, 10, 70, 70, diamond());
    core.setTool(Tool::Pen);
    core.activateDrawingSelection();
}

} // namespace

TEST(SelectionClip, StrokesAndFillsLandOnlyInsideTheLassoWithItsSoftEdge) {
    for (Tool kind : {Tool::Pen, Tool::Fill}) {
        SketchCore core(80, 80);
        core.addLayer("ink");
        selectDiamond(core);
        ASSERT_TRUE(core.drawingSelection()) << toolName(kind);
        core.setTool(kind);
        ToolEngine tools(core);
        tools.settings().brushSize = 30;
        tools.settings().color = {200, 0, 0};
        if (kind == Tool::Fill) {
            tools.performFill("ink", 40, 40, false);
        } else {
            std::vector<StrokePoint> points;
            // 41 points two pixels apart cross the whole canvas along y = 40, through the
            // diamond's left and right tips.
            for (int i = 0; i <= 40; ++i)
                points.push_back({0.0 + 2 * i, 40, 1, i * 8.0});
            tools.beginStroke(points[0], "mouse", "s");
            tools.addStrokePoints(std::span(points).subspan(1));
            tools.renderFrame();
            tools.endStroke();
        }
        auto const& mask = core.drawingSelection()->coverage;
        Raster const& ink = *core.layerPixels("ink");
        int partial = 0;
        for (int y = 28; y < 52; ++y)
            for (int x = 0; x < 80; ++x) {
                int c = mask[static_cast<size_t>(y) * 80 + x], a = ink.pixel(x, y)[3];
                if (c == 0) {
                    // Where the selection's coverage is zero, neither tool may leave any alpha.
                    ASSERT_EQ(a, 0) << toolName(kind) << " outside at " << x << "," << y;
                }
                if (kind != Tool::Fill && c > 0 && c < 255) {
                    ++partial;
                    // The stroke is opaque here, so what lands is the selection's coverage.
                    EXPECT_NEAR(a, c, 2) << toolName(kind) << " edge at " << x << "," << y;
                }
            }
        // The centre of the diamond is fully selected, so both tools must paint it opaque there.
        EXPECT_EQ(ink.pixel(40, 40)[3], 255) << toolName(kind);
        if (kind != Tool::Fill) {
            // Only the stroke is checked for soft edges, and more than 10 such pixels show the
            // anti-aliased boundary was really crossed.
            EXPECT_GT(partial, 10) << toolName(kind);
        }
        // Fills reach pixels whose centres are inside, and no further.
        if (kind == Tool::Fill) {
            // At pixel centre y = 12.5 the diamond spans x 37.5..42.5, so (40, 12) is inside; (40,
            // 8) is above its top vertex at y = 10.
            EXPECT_EQ(ink.pixel(40, 12)[3], 255);
            EXPECT_EQ(ink.pixel(40, 8)[3], 0);
        }
    }
}
