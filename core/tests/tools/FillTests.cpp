/*
 * Exercises the fill through ToolEngine::performFill on a SketchCore document. The tests cover
 * filling an empty layer, and stopping at anti-aliased line art while covering its grey rim. They
 * also cover fills whose colour is close to the target, the event broadcast to collaborators, and
 * clipping to a drawing selection. Each test builds its own core and engine, sets the colour
 * through settings() before filling, and checks undo history on the core and events on the
 * returned FillResult.
 */
#include "tools/ToolEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

using namespace pm;
using namespace pm::tools;

namespace {

// The layer the core already has; the tests fill it without adding it, and the no-op test treats
// it as white.
constexpr const char* Background = "layer-1";

// White paper with a black ring of radius 30 whose edges are anti-aliased grey.
void drawRing(Raster& r, double cx, double cy, double radius, double halfWidth) {
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            // d is the distance from the ring's centre line. The first term is solid ink ramping
            // over one pixel at halfWidth. The second adds up to 0.2 over a band two pixels wider,
            // for a faint halo: at d = halfWidth + 1.5 only 0.1 remains, so v = lround(229.5) =
            // 230.
            double d = std::abs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius);
            double ink =
                std::clamp(halfWidth + 0.5 - d, 0.0, 1.0) + std::clamp(halfWidth + 2.5 - d, 0.0, 2.0) * 0.1;
            // Capping ink at 1 makes the core of the ring exactly 0, black.
            auto v = static_cast<uint8_t>(std::lround(255 * (1 - std::min(1.0, ink))));
            uint8_t* p = r.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
}

} // namespace

TEST(FloodFill, EmptyLayerFillsEverywhere) {
    SketchCore core(300, 280);
    core.addLayer("ink");
    ToolEngine tools(core);
    tools.settings().color = {200, 10, 10};
    FillResult r = tools.performFill("ink", 5.7, 9.2, false);
    EXPECT_TRUE(r.attempted);
    const Raster& ink = *core.layerPixels("ink");
    // Sampling every seventh pixel on both axes checks that the seed at (5.7, 9.2) reached the
    // whole layer.
    for (int y = 0; y < ink.height(); y += 7)
        for (int x = 0; x < ink.width(); x += 7)
            ASSERT_EQ(ink.pixel(x, y)[3], 255);
    EXPECT_TRUE(core.canUndo());
    // After undo the layer is transparent again, so the fill was recorded as one history step.
    core.undo();
    EXPECT_EQ(core.layerPixels("ink")->pixel(150, 150)[3], 0);
}

TEST(FloodFill, StopsAtLineArtAndCoversItsRim) {
    SketchCore core(120, 120);
    drawRing(*core.layerPixels(Background), 60, 60, 30, 1.5);
    Raster original = *core.layerPixels(Background);
    ToolEngine tools(core);
    tools.settings().color = {0, 90, 255};
    tools.performFill(Background, 60, 60, true);
    const Raster& after = *core.layerPixels(Background);
    auto isFill = [&](int x, int y) {
        const uint8_t* p = after.pixel(x, y);
        return p[0] == 0 && p[1] == 90 && p[2] == 255;
    };
    EXPECT_TRUE(isFill(60, 60));
    EXPECT_FALSE(isFill(5, 5)) << "the fill leaked past the line";
    EXPECT_EQ(after.pixel(5, 5)[0], 255);
    // Walking out from the centre, every light or grey pixel before the solid ink is filled.
    for (double angle = 0; angle < 6.28; angle += 0.3) {
        // Walks outward until the original pixel is nearly black (≤ 8). Every lighter pixel before
        // that, grey halo included, must now be the fill colour.
        for (int step = 0;; ++step) {
            int x = static_cast<int>(60 + std::cos(angle) * step),
                y = static_cast<int>(60 + std::sin(angle) * step);
            const uint8_t* was = original.pixel(x, y);
            if (was[0] <= 8)
                break;
            ASSERT_TRUE(isFill(x, y))
                << "grey rim left at " << x << "," << y << " (was " << int(was[0]) << ")";
        }
    }
    // The solid ink itself stays black.
    EXPECT_EQ(after.pixel(90, 60)[0], original.pixel(90, 60)[0]);
}

TEST(FloodFill, NearlySameColourIsANoOpWithoutHistory) {
    SketchCore core(64, 64);
    core.setCollab("me", true);
    ToolEngine tools(core);
    tools.settings().color = {240, 250, 230}; // within 32 of white on every channel
    FillResult r = tools.performFill(Background, 10, 10, true);
    // The fill counts as attempted, yet it leaves no undo step and sends no event.
    EXPECT_TRUE(r.attempted);
    EXPECT_FALSE(core.canUndo());
    EXPECT_TRUE(r.effects.events.empty());
    // A missing layer is not attempted at all, while a seed off the canvas is attempted but
    // changes nothing.
    EXPECT_FALSE(tools.performFill("missing", 1, 1, true).attempted);
    EXPECT_TRUE(tools.performFill(Background, -5, 3, true).attempted);
    EXPECT_FALSE(core.canUndo()) << "a seed outside the canvas changes nothing";
}

TEST(FloodFill, BroadcastsTheUnroundedPoint) {
    SketchCore core(64, 64);
    core.setCollab("me", true);
    ToolEngine tools(core);
    tools.settings().color = {1, 2, 3};
    // The caller's fill id and the fractional seed must reach the payload as given, not rounded.
    FillResult r = tools.performFill(Background, 10.75, 3.5, true, "fill-9");
    ASSERT_EQ(r.effects.events.size(), 1u);
    EXPECT_EQ(r.effects.events[0].name, "fill:apply");
    auto payload = nlohmann::json::parse(r.effects.events[0].payload);
    EXPECT_EQ(payload["x"], 10.75);
    EXPECT_EQ(payload["fillId"], "fill-9");
    EXPECT_EQ(payload["color"], nlohmann::json::array({1, 2, 3}));
    EXPECT_EQ(payload["isBackground"], true);
}

TEST(FloodFill, ReachesOnlyPixelsInsideTheDrawingSelection) {
    SketchCore core(40, 40);
    core.addLayer("ink");
    // The selected block is x 10..29 by y 10..19, 20 × 10 = 200 pixels.
    auto mask = std::make_shared<SelectionMask>();
    mask->width = mask->height = 40;
    mask->coverage.assign(40 * 40, 0);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 30; ++x)
            mask->coverage[y * 40 + x] = 255;
    core.activateDrawingSelection(mask);
    ToolEngine tools(core);
    tools.performFill("ink", 15, 15, false);
    int filled = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            filled += core.layerPixels("ink")->pixel(x, y)[3] == 255;
    // Exactly 200: every selected pixel is filled and none outside, although the empty layer is
    // open everywhere.
    EXPECT_EQ(filled, 200);
}
