/*
 * Tests for the stroke tools: the stabilizer's pull and tail, the mirror's point sets, and
 * ToolEngine driving strokes on a SketchCore. Most tests run a stroke the way the display would,
 * with beginStroke, then batches of addStrokePoints each followed by renderFrame, then endStroke
 * or cancelStroke. They then check the layer bytes, undo and redo, the tiles each frame hands over
 * for upload, collab events, selection clipping, and mirror copies. The largest test rebuilds the
 * expected layer on its own from the same raster and brush helpers, and requires the engine's
 * frame-by-frame result to match one full redraw.
 */
#include "brush/Pencil.h"
#include "raster/Composite.h"
#include "tools/Mirror.h"
#include "tools/PenStroke.h"
#include "tools/SelectionClip.h"
#include "tools/SoftBlur.h"
#include "tools/StrokeStabilizer.h"
#include "tools/ToolEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>

using namespace pm;
using namespace pm::tools;

namespace {

// Layer id the tests read when no layer was added, so strokes land on the core's starting layer;
// tests that call addLayer("ink") read "ink" instead.
constexpr const char* Background = "layer-1";

// Copies the bytes out so a snapshot stays fixed while later strokes change the layer; used for
// before/after equality checks.
std::vector<uint8_t> pixelsOf(SketchCore& core, const std::string& id) {
    auto bytes = core.layerPixels(id)->bytes();
    return {bytes.begin(), bytes.end()};
}

// Points into the live layer with channels read as R, G, B, A, so read it right away, since later
// strokes change the bytes behind it.
const uint8_t* at(SketchCore& core, const std::string& id, int x, int y) {
    return core.layerPixels(id)->pixel(x, y);
}

// A stroke from begin to end, with a frame after each batch as the display would run it.
void drawStroke(ToolEngine& tools, const std::vector<StrokePoint>& points,
                const std::string& pointer = "mouse", std::optional<uint32_t> seed = {}) {
    // The first point opens the stroke alone. With a single point the loop below never runs, and
    // endStroke is the only call that draws it, as in the click test.
    tools.beginStroke(points[0], pointer, "stroke-1", seed);
    // Remaining points go in batches of three. For 10 points the batches are 1–3, 4–6 and 7–9,
    // each followed by a frame.
    for (std::size_t i = 1; i < points.size(); i += 3) {
        std::size_t end = std::min(points.size(), i + 3);
        tools.addStrokePoints(std::span(points).subspan(i, end - i));
        tools.renderFrame();
    }
    tools.endStroke();
}

// Gives n points evenly spaced from x0 to x1, with times 8 apart. n must be at least 2; for n = 1
// the step would be 0/0. For example, horizontal(10, 100, 40, 30) steps 90/29 ≈ 3.1 px.
std::vector<StrokePoint> horizontal(double x0, double x1, double y, int n, double pressure = 1) {
    std::vector<StrokePoint> out;
    for (int i = 0; i < n; ++i)
        out.push_back({x0 + (x1 - x0) * i / (n - 1), y, pressure, i * 8.0});
    return out;
}

} // namespace

// Amounts clamp to the range 0–100, so -5 gives 0 and 150 gives 96 like 100. The curve is not
// linear: 50 gives 37.7 rather than half of 96.
TEST(StrokeStabilizer, PullDistanceFollowsTheAmount) {
    StrokeStabilizer s;
    struct Case {
        double amount, distance;
    } cases[] = {{0, 0}, {-5, 0}, {25, 14.8}, {50, 37.7}, {100, 96}, {150, 96}};
    for (auto c : cases) {
        s.setAmount(c.amount);
        EXPECT_NEAR(s.pullDistance(), c.distance, 0.05) << c.amount;
    }
}

// With no setAmount the stabilizer is off. Each push returns its point unchanged, pressure
// included, and finish has nothing left to release.
TEST(StrokeStabilizer, OffPassesPointsThroughWithoutTail) {
    StrokeStabilizer s;
    s.reset({0, 0, 1, 0.0});
    auto out = s.push({10, 3, 0.5, 8.0});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x, 10);
    EXPECT_EQ(out[0].pressure, 0.5);
    EXPECT_TRUE(s.finish().empty());
}

// At amount 100 the pull is 96 px. Pointer moves up to 90 stay within it, so nothing is released
// until finish.
TEST(StrokeStabilizer, FullAmountHoldsBackThenCatchesUpInSmallSteps) {
    StrokeStabilizer s;
    s.setAmount(100);
    s.reset({0, 0, 1, 0.0});
    // Each point here is at most 90 px from the start, inside the 96 px pull, so the tip is never
    // dragged.
    for (int x = 5; x <= 90; x += 5)
        EXPECT_TRUE(s.push({static_cast<double>(x), 0, 1, x * 1.0}).empty());
    // The tail walks from the start to the last pointer position in steps of 2 px or less. It ends
    // exactly at 90 and leaves out the start point at 0.
    auto tail = s.finish();
    ASSERT_FALSE(tail.empty());
    EXPECT_DOUBLE_EQ(tail.back().x, 90);
    double previous = 0;
    for (const auto& p : tail) {
        EXPECT_LE(p.x - previous, 2.0 + 1e-9);
        EXPECT_GT(p.x, previous) << "the start point is never repeated";
        previous = p.x;
    }
    // Past the pull distance the tip moves to 96 px behind the pointer.
    s.reset({0, 0, 1, 0.0});
    // One jump to 200 exceeds the pull, so the tip is dragged to 200 − 96 = 104.
    auto released = s.push({200, 0, 1, 10.0});
    ASSERT_FALSE(released.empty());
    EXPECT_NEAR(released.back().x, 104, 1e-9);
}

// X reflects x about the centre (10 → 90), and Y reflects y (20 → 80). Pressure carries over to
// the copies.
TEST(Mirror, SetsForEachMode) {
    std::vector<StrokePoint> points{{10, 20, 0.5, 1.0}};
    Mirror x{MirrorMode::X, 50, 50};
    auto sx = mirroredPointSets<StrokePoint>(x, points);
    ASSERT_EQ(sx.size(), 1u);
    EXPECT_EQ(sx[0][0].x, 90);
    EXPECT_EQ(sx[0][0].y, 20);
    EXPECT_EQ(sx[0][0].pressure, 0.5);
    auto sy = mirroredPointSets<StrokePoint>({MirrorMode::Y, 50, 50}, points);
    EXPECT_EQ(sy[0][0].y, 80);
    // Circle gives the three turns of 90°, 180° and 270° about the centre, never the original.
    // Relative to (50, 50) the point is (-40, -30), which turns to (30, -40), (40, 30) and (-30,
    // 40).
    auto circle = mirroredPointSets<StrokePoint>({MirrorMode::Circle, 50, 50}, points);
    ASSERT_EQ(circle.size(), 3u);
    EXPECT_NEAR(circle[0][0].x, 80, 1e-9); // 90 degrees: (-40, -30) -> (30, -40)
    EXPECT_NEAR(circle[0][0].y, 10, 1e-9);
    EXPECT_NEAR(circle[1][0].x, 90, 1e-9);
    EXPECT_NEAR(circle[1][0].y, 80, 1e-9);
    EXPECT_NEAR(circle[2][0].x, 20, 1e-9);
    EXPECT_NEAR(circle[2][0].y, 90, 1e-9);
    // With mode None there are no copies at all.
    EXPECT_TRUE(mirroredPointSets<StrokePoint>({MirrorMode::None, 0, 0}, points).empty());
}

// Pen width scales by 0.05 + 0.95 × pressure, so pressure 0.5 gives 0.525 × 20 = 10.5 px. The
// eraser ignores pressure and keeps the full 20 px.
TEST(StrokeLifecycle, PenClickDrawsADiscOfItsPressureWidth) {
    struct Case {
        const char* tool;
        double pressure, diameter;
    } cases[] = {{"pen", 1, 20}, {"pen", 0.5, 20 * (0.05 + 0.95 * 0.5)}, {"eraser", 0.5, 20}};
    for (auto c : cases) {
        SketchCore core(64, 64);
        core.addLayer("ink");
        if (std::string(c.tool) == "eraser") {
            core.layerPixels("ink")->fill(0, 0, 0, 255);
            core.setTool(Tool::Eraser);
        } else {
            core.setTool(Tool::Pen);
        }
        ToolEngine tools(core);
        tools.settings().brushSize = 20;
        drawStroke(tools, {{32, 32, c.pressure, 0.0}}, "pen");
        // Summing alpha along row 32 and dividing by 255 measures the mark's width in pixels. For
        // the eraser the removed alpha, 255 − a, is counted instead.
        int covered = 0;
        for (int x = 0; x < 64; ++x) {
            int a = at(core, "ink", x, 32)[3];
            covered += std::string(c.tool) == "eraser" ? 255 - a : a;
        }
        EXPECT_NEAR(covered / 255.0, c.diameter, 1.0) << c.tool << " " << c.pressure;
    }
}

TEST(StrokeLifecycle, OneHistoryEntryAndTileUploadsPerStroke) {
    SketchCore core(600, 300);
    core.setTool(Tool::Pen);
    ToolEngine tools(core);
    tools.settings().brushSize = 8;
    auto points = horizontal(10, 100, 40, 30);
    // The points are added without a frame between batches, so the one renderFrame below draws
    // them all.
    tools.beginStroke(points[0], "mouse");
    tools.addStrokePoints(std::span(points).subspan(1));
    ToolEffects frame = tools.renderFrame();
    EXPECT_EQ(frame.tileLayerId, Background);
    // Tiles are 256 px squares. A size-8 stroke over x 10–100 at y 40 stays inside the first tile
    // only.
    ASSERT_EQ(frame.tiles.size(), 1u) << "only the tile the stroke touched";
    EXPECT_EQ(frame.tiles[0], (PixelRect{0, 0, 256, 256}));
    // Frames alone add no history; the single undo entry appears at endStroke.
    EXPECT_FALSE(core.canUndo());
    ToolEffects end = tools.endStroke();
    EXPECT_TRUE(end.effects.historyChanged);
    EXPECT_TRUE(core.canUndo());
    // 17 is the default ink level, the same 17,17,17 the collab test sees broadcast, drawn on
    // white paper at 255.
    EXPECT_EQ(at(core, Background, 50, 40)[0], 17);
    core.undo();
    EXPECT_EQ(at(core, Background, 50, 40)[0], 255);
    EXPECT_FALSE(core.canUndo());
}

TEST(StrokeLifecycle, CancelRestoresExactlyAndDropsRedo) {
    SketchCore core(300, 300);
    core.addLayer("ink");
    core.setTool(Tool::Pen);
    ToolEngine tools(core);
    tools.settings().brushSize = 30;
    tools.settings().hardness = 20;
    // The first stroke is drawn and then undone so a redo step exists before the stroke that gets
    // cancelled.
    drawStroke(tools, horizontal(20, 200, 50, 40));
    core.undo();
    ASSERT_TRUE(core.canRedo());
    auto before = pixelsOf(core, "ink");
    auto points = horizontal(10, 280, 150, 60, 0.7);
    tools.beginStroke(points[0], "pen", "s");
    tools.addStrokePoints(points);
    tools.renderFrame();
    EXPECT_NE(pixelsOf(core, "ink"), before);
    // cancelStroke ends the stroke and returns the touched tiles to upload again. The layer comes
    // back byte for byte.
    ToolEffects cancelled = tools.cancelStroke();
    EXPECT_FALSE(tools.isDrawing());
    EXPECT_FALSE(cancelled.tiles.empty());
    EXPECT_EQ(pixelsOf(core, "ink"), before);
    EXPECT_FALSE(core.canRedo()) << "starting to draw gives up the redo steps";
    EXPECT_TRUE(core.canUndo());
}

// With a circle mirror at (100, 100), a stroke along y = 100 gets copies at the four points of the
// compass. The diagonal (150, 150) stays empty, and a single undo removes the stroke and all three
// copies.
TEST(StrokeLifecycle, MirroredCircleStrokeIsOneUndo) {
    SketchCore core(200, 200);
    core.addLayer("ink");
    core.setTool(Tool::Pen);
    ToolEngine tools(core);
    tools.settings().brushSize = 6;
    tools.setMirror(MirrorMode::Circle, 100, 100);
    drawStroke(tools, horizontal(120, 170, 100, 12));
    // The stroke and its three quarter turns.
    EXPECT_GT(at(core, "ink", 150, 100)[3], 200);
    EXPECT_GT(at(core, "ink", 100, 150)[3], 200);
    EXPECT_GT(at(core, "ink", 50, 100)[3], 200);
    EXPECT_GT(at(core, "ink", 100, 50)[3], 200);
    EXPECT_EQ(at(core, "ink", 150, 150)[3], 0);
    core.undo();
    for (auto [x, y] : {std::pair{150, 100}, {100, 150}, {50, 100}, {100, 50}})
        EXPECT_EQ(at(core, "ink", x, y)[3], 0);
}

// With no reference present, erasing on the background paints opaque white. Once a reference
// exists, erasing clears alpha to 0 instead.
TEST(StrokeLifecycle, EraserPaintsWhiteOnPaperAndClearsOnceAReferenceExists) {
    SketchCore core(100, 100);
    core.setTool(Tool::Pen);
    ToolEngine tools(core);
    tools.settings().brushSize = 12;
    drawStroke(tools, horizontal(10, 90, 50, 10));
    ASSERT_EQ(at(core, Background, 50, 50)[0], 17);
    core.setTool(Tool::Eraser);
    drawStroke(tools, horizontal(10, 90, 50, 10));
    const uint8_t* p = at(core, Background, 50, 50);
    EXPECT_EQ((std::array{p[0], p[1], p[2], p[3]}), (std::array<uint8_t, 4>{255, 255, 255, 255}));

    Raster picture(10, 10);
    picture.fill(0, 128, 0, 255);
    core.addReference("ref", "data:image/png;base64,AA==", std::move(picture));
    core.setActiveLayer(Background);
    core.setTool(Tool::Pen);
    drawStroke(tools, horizontal(10, 90, 30, 10));
    ASSERT_EQ(at(core, Background, 50, 30)[3], 255);
    core.setTool(Tool::Eraser);
    drawStroke(tools, horizontal(10, 90, 30, 10));
    EXPECT_EQ(at(core, Background, 50, 30)[3], 0);
}

// None of these tools starts a stroke. Points sent after a refused begin schedule no frame.
TEST(StrokeLifecycle, RefusedWhereNothingCanBeDrawn) {
    SketchCore core(50, 50);
    ToolEngine tools(core);
    for (const char* tool : {"select", "fill", "text", "shape"}) {
        core.setTool(*toolFromName(tool));
        tools.beginStroke({10, 10, 1, 0.0}, "mouse");
        EXPECT_FALSE(tools.isDrawing()) << tool;
    }
    // Brush is refused here because no brush definition or id has been set.
    core.setTool(Tool::Brush);
    tools.beginStroke({10, 10, 1, 0.0}, "mouse");
    EXPECT_FALSE(tools.isDrawing()) << "no brush selected";
    tools.addStrokePoints(std::vector<StrokePoint>{{20, 20, 1, 1.0}});
    EXPECT_FALSE(tools.framePending());
}

// The same seed, 99, must give the same pixels on both runs, jitter, hue jitter and moving grain
// included. Only the first run collects events.
TEST(StrokeLifecycle, BrushStrokeBroadcastsItsSeedAndReplaysIdentically) {
    auto run = [](std::vector<CollabEvent>* events) {
        SketchCore core(160, 120);
        core.addLayer("ink");
        core.setTool(Tool::Brush);
        core.setCollab("user-a", true);
        ToolEngine tools(core);
        tools.settings().brushDefinition =
            brush::normalizeBrushSettings(nlohmann::json{{"spacing", 15},
                                                         {"jitter", 50},
                                                         {"colorHueJitter", 30},
                                                         {"texture", "grain"},
                                                         {"grainMode", "moving"}});
        tools.settings().brushId = "b-1";
        tools.settings().brushSize = 24;
        std::vector<StrokePoint> points;
        for (int i = 0; i < 40; ++i)
            points.push_back({20 + i * 3.0, 60 + 30 * std::sin(i * 0.2), 0.4 + i * 0.01, i * 8.0});
        auto begin = tools.beginStroke(points[0], "pen", "stroke-1", 99u);
        auto more = tools.addStrokePoints(std::span(points).subspan(1));
        tools.renderFrame();
        tools.endStroke();
        if (events) {
            *events = begin.effects.events;
            events->insert(events->end(), more.effects.events.begin(), more.effects.events.end());
        }
        return pixelsOf(core, "ink");
    };
    std::vector<CollabEvent> events;
    auto first = run(&events);
    EXPECT_EQ(first, run(nullptr));
    // Only the events from begin and addStrokePoints are collected. The first point travels in
    // stroke:begin, so stroke:points carries the other 39.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "stroke:begin");
    auto begin = nlohmann::json::parse(events[0].payload);
    EXPECT_EQ(begin["strokeSeed"], 99);
    EXPECT_EQ(begin["brushId"], "b-1");
    EXPECT_EQ(begin["userId"], "user-a");
    EXPECT_EQ(begin["color"], nlohmann::json::array({17, 17, 17}));
    EXPECT_EQ(events[1].name, "stroke:points");
    EXPECT_EQ(nlohmann::json::parse(events[1].payload)["points"].size(), 39u);
}

// The mask is row-major (y × width + x) and fully covers columns 40–79 only. The stroke runs from
// x 10 to 110 at y 30, so only the middle sample may be inked, for both pen and brush.
TEST(StrokeLifecycle, DrawingSelectionClipsPenAndBrushStrokes) {
    for (const char* tool : {"pen", "brush"}) {
        SketchCore core(120, 60);
        core.addLayer("ink");
        auto mask = std::make_shared<SelectionMask>();
        mask->width = 120;
        mask->height = 60;
        mask->coverage.assign(120 * 60, 0);
        for (int y = 0; y < 60; ++y)
            for (int x = 40; x < 80; ++x)
                mask->coverage[y * 120 + x] = 255;
        core.activateDrawingSelection(mask);
        core.setTool(*toolFromName(tool));
        ToolEngine tools(core);
        tools.settings().brushSize = 10;
        tools.settings().hardness = 50;
        tools.settings().brushDefinition = brush::normalizeBrushSettings(nlohmann::json{{"spacing", 10}});
        drawStroke(tools, horizontal(10, 110, 30, 25));
        EXPECT_GT(at(core, "ink", 60, 30)[3], 100) << tool;
        EXPECT_EQ(at(core, "ink", 30, 30)[3], 0) << tool;
        EXPECT_EQ(at(core, "ink", 90, 30)[3], 0) << tool;
    }
}

// Undo during a live stroke discards the live stroke and also undoes the last finished one. Later
// points are ignored, and endStroke records nothing.
TEST(StrokeLifecycle, UndoInTheMiddleOfAStrokeEndsIt) {
    SketchCore core(100, 100);
    core.setTool(Tool::Pen);
    ToolEngine tools(core);
    drawStroke(tools, horizontal(10, 90, 20, 10));
    auto points = horizontal(10, 90, 60, 10);
    tools.beginStroke(points[0], "mouse");
    tools.addStrokePoints(points);
    tools.renderFrame();
    core.undo();
    EXPECT_FALSE(tools.isDrawing());
    tools.addStrokePoints(points);
    EXPECT_FALSE(tools.framePending());
    EXPECT_FALSE(tools.endStroke().effects.historyChanged);
    EXPECT_EQ(at(core, Background, 50, 60)[0], 255);
    EXPECT_EQ(at(core, Background, 50, 20)[0], 255) << "undo took back the first stroke";
}

// Hardness 0 at size 60 gives the largest blur radius, (1 − 0/100) × 60/2 = 30 px, far past the
// line itself.
TEST(StrokeLifecycle, VerySoftStrokesUndoExactly) {
    // A wide blur spreads far past the line; all of it must land in captured tiles.
    for (const char* tool : {"pen", "pencil", "eraser"}) {
        SketchCore core(400, 300);
        core.setTool(*toolFromName(tool));
        ToolEngine tools(core);
        tools.settings().brushSize = 60;
        tools.settings().hardness = 0;
        tools.settings().opacity = 0.8;
        auto before = pixelsOf(core, Background);
        drawStroke(tools, horizontal(150, 250, 150, 8));
        core.undo();
        EXPECT_EQ(pixelsOf(core, Background), before) << tool;
    }
}

TEST(StrokeLifecycle, PenAndPencilFramesGiveTheWholeStrokeDrawnAtOnce) {
    // Loops across tile borders with uneven batches: every frame keeps the finished curves
    // and redraws only the stroke's head, yet the layer must match one full redraw. Soft
    // strokes blur a different box each frame, so float sums may round a level apart.
    struct Case {
        // Tool name as accepted by toolFromName.
        const char* tool;
        double opacity;
        double hardness;
        // Draws a wide pen stroke across the layer first, so the eraser and the layer underneath
        // have something to act on.
        bool paintedFirst;
        // From the fifth frame on, the size changes. The expected image uses the final size for
        // the whole stroke, so the engine must end up with every part drawn at that size.
        double sizeAfterFirstFrames; // 0 keeps the size all along
        // 0 compares raw bytes; above 0 compares premultiplied levels within that many steps.
        int tolerance;
        bool selected = false; // inside an ellipse that cuts across the stroke
        MirrorMode mirror = MirrorMode::None;
    } cases[] = {
        {"pen", 1.0, 100, false, 0, 0},
        {"pen", 0.45, 100, false, 0, 0},
        {"eraser", 0.6, 100, true, 0, 0},
        {"pen", 0.8, 30, false, 0, 1},
        {"eraser", 1.0, 55, true, 0, 1},
        {"pen", 1.0, 100, false, 40, 0},
        {"pen", 1.0, 30, false, 16, 1},
        {"pencil", 1.0, 100, true, 0, 0},
        {"pencil", 0.7, 60, false, 0, 1},
        {"pen", 1.0, 100, false, 0, 0, true},
        {"pen", 0.9, 40, false, 0, 1, true},
        {"pencil", 1.0, 100, false, 0, 0, true},
        // Mirror copies cross the stroke, and their pieces are drawn in another order (the
        // mirrored pencil redraws whole).
        {"pen", 1.0, 100, false, 0, 1, false, MirrorMode::X},
        {"pen", 0.8, 40, false, 0, 1, false, MirrorMode::Circle},
        {"pencil", 1.0, 100, false, 0, 1, false, MirrorMode::Y},
        {"eraser", 1.0, 100, true, 0, 1, true, MirrorMode::X},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " hardness " + std::to_string(c.hardness) + " opacity " +
                     std::to_string(c.opacity) + " resized to " + std::to_string(c.sizeAfterFirstFrames) +
                     (c.selected ? " in a selection" : "") + " mirror " + std::to_string(int(c.mirror)));
        SketchCore core(600, 520);
        core.addLayer("ink");
        ToolEngine tools(core);
        if (c.paintedFirst) {
            core.setTool(Tool::Pen);
            tools.settings().brushSize = 90;
            drawStroke(tools, horizontal(20, 580, 260, 30));
        }
        // The ellipse is centred at (280, 250) with radii 190 and 150. Coverage is (1.2 − u² − v²)
        // × 600, clamped to 0–255. It is full wherever u² + v² ≤ 0.775, ramps down until 1.2, and
        // is zero beyond; at the centre the value is 720, clamped to 255.
        auto ellipse = std::make_shared<SelectionMask>();
        ellipse->width = 600;
        ellipse->height = 520;
        ellipse->coverage.assign(600 * 520, 0);
        for (int y = 0; y < 520; ++y)
            for (int x = 0; x < 600; ++x) {
                double u = (x + 0.5 - 280) / 190, v = (y + 0.5 - 250) / 150;
                ellipse->coverage[y * 600 + x] =
                    static_cast<uint8_t>(std::clamp((1.2 - u * u - v * v) * 600, 0.0, 255.0));
            }
        if (c.selected)
            core.activateDrawingSelection(ellipse);
        const Mirror mirror{c.mirror, 290, 250};
        tools.setMirror(mirror.mode, mirror.x, mirror.y);
        core.setTool(*toolFromName(c.tool));
        tools.settings().brushSize = 24;
        tools.settings().opacity = c.opacity;
        tools.settings().hardness = c.hardness;
        tools.settings().color = {200, 40, 10};
        // Snapshot after any pre-painting, used as the base for the expected image.
        auto before = pixelsOf(core, "ink");

        std::vector<StrokePoint> points;
        // 140 points over t from 0 to 4π trace a self-crossing loop over most of the canvas,
        // crossing tile borders. Pressure varies between 0.3 and 0.9.
        for (int i = 0; i < 140; ++i) {
            double t = i / 139.0 * 4 * std::numbers::pi;
            points.push_back({300 + 230 * std::sin(t) * std::cos(t / 3), 260 + 200 * std::sin(t / 2 + 0.4),
                              0.3 + 0.6 * std::abs(std::sin(t * 1.7)), i * 8.0});
        }
        tools.beginStroke(points[0], "pen", "s");
        std::size_t next = 1;
        int frame = 0;
        // The uneven batches include empty ones and add up to 78 points; the other 61 follow in
        // one last batch. The 17-point batch comes in frame 5, right after a size change.
        for (std::size_t batch : {1, 0, 5, 2, 17, 1, 40, 3, 0, 9}) {
            if (++frame == 5 && c.sizeAfterFirstFrames > 0)
                tools.settings().brushSize = c.sizeAfterFirstFrames;
            batch = std::min(batch, points.size() - next);
            tools.addStrokePoints(std::span(points).subspan(next, batch));
            next += batch;
            tools.renderFrame();
        }
        tools.addStrokePoints(std::span(points).subspan(next));
        tools.renderFrame();
        // The points the engine actually drew, taken before endStroke, so the expected image is
        // built from the same input.
        auto drawn = tools.strokePoints();
        tools.endStroke();

        // Read after the stroke, so this is the final size, even in resize cases.
        const double size = tools.settings().brushSize;
        raster::Bitmap expected(600, 520), scratch(600, 520);
        std::copy(before.begin(), before.end(), expected.pixels().begin());
        bool eraser = std::string(c.tool) == "eraser";
        bool pencil = std::string(c.tool) == "pencil";
        // Pencil: the original stroke and each mirror copy are drawn with source-over onto one
        // scratch image, then grain is applied once over the whole canvas.
        if (pencil) {
            auto look = brush::pencilBrushSettings({200, 40, 10}, size, c.hardness);
            look.taperInput = brush::taperInputForPointer("pen");
            std::vector<brush::BrushStrokePoint> along;
            for (const auto& p : drawn) {
                brush::BrushStrokePoint b;
                b.x = p.x;
                b.y = p.y;
                b.pressure = p.pressure;
                b.time = p.time;
                along.push_back(b);
            }
            brush::drawPencilStroke(scratch.view(), along, look, raster::CompositeOp::SourceOver);
            for (const auto& copy : mirroredPointSets<brush::BrushStrokePoint>(mirror, along))
                brush::drawPencilStroke(scratch.view(), copy, look, raster::CompositeOp::SourceOver);
            brush::applyPencilGrain(scratch.view(), 0, 0, 600, 520);
        } else {
            // Pen and eraser: the original set goes first, followed by its mirror copies. The
            // eraser is drawn in white and later composited as a cut-out.
            auto sets = mirroredPointSets<StrokePoint>(mirror, drawn);
            sets.insert(sets.begin(), drawn);
            for (const auto& set : sets)
                drawPenPoints(scratch.view(), set, size, eraser,
                              eraser ? raster::ColorF{1, 1, 1, 1}
                                     : raster::ColorF{200 / 255.0f, 40 / 255.0f, 10 / 255.0f, 1});
        }
        // Blur radius is the soft part of the half-size. At hardness 30 and size 24 it is 0.7 × 12
        // = 8.4. At hardness 100 it is 0, and no blur is applied at 0.5 px or below.
        if (double r = (1 - c.hardness / 100) * size / 2; r > 0.5) {
            std::vector<float> planes;
            std::optional<raster::Rgba8> tint;
            // Pen and eraser are one flat colour and pass it as the tint. The pencil has no tint,
            // so its blur takes the path that keeps colours apart.
            if (!pencil)
                tint = eraser ? raster::Rgba8{255, 255, 255, 255} : raster::Rgba8{200, 40, 10, 255};
            softenStroke(scratch.view(), r, planes, tint);
        }
        // Clipping happens after the blur, so soft edges are cut by the selection rather than
        // spreading past it.
        if (c.selected)
            clipSourceToSelection(scratch.view(), 0, 0, *ellipse);
        // The stroke is composited once at the stroke's opacity: multiply for pencil, cut-out for
        // eraser, source-over for pen.
        raster::drawBitmap(expected.view(), scratch.view(), 0, 0, static_cast<float>(c.opacity),
                           pencil   ? raster::CompositeOp::Multiply
                           : eraser ? raster::CompositeOp::DestinationOut
                                    : raster::CompositeOp::SourceOver);
        auto actual = pixelsOf(core, "ink");
        ASSERT_EQ(actual.size(), expected.pixels().size());
        // Byte for byte when exact; otherwise by premultiplied colour, since an alpha of 1
        // against 0 far out in a blur's tail leaves the colour bytes meaning nothing.
        auto premultiplied = [](const uint8_t* p, int channel) {
            return channel == 3 ? int(p[3]) : (int(p[channel]) * int(p[3]) + 127) / 255;
        };
        std::size_t differing = 0;
        for (std::size_t i = 0; i < actual.size(); i += 4)
            for (int ch = 0; ch < 4; ++ch) {
                const uint8_t *a = actual.data() + i, *e = expected.pixels().data() + i;
                int d = c.tolerance == 0 ? std::abs(int(a[ch]) - int(e[ch]))
                                         : std::abs(premultiplied(a, ch) - premultiplied(e, ch));
                // Counts every channel off by more than the tolerance, so the expectation reports
                // how many differ.
                differing += d > c.tolerance;
            }
        EXPECT_EQ(differing, 0u);
        EXPECT_NE(actual, before);
    }
}

namespace {

// A 400 × 300 core with an "ink" layer, the brush tool, a normalized definition, and fixed size,
// hardness and colour, so each case varies only the definition.
struct BrushRig {
    SketchCore core{400, 300};
    ToolEngine tools{core};
    explicit BrushRig(const nlohmann::json& definition) {
        core.addLayer("ink");
        core.setTool(Tool::Brush);
        tools.settings().brushDefinition = brush::normalizeBrushSettings(definition);
        // A temporary moved in: assigning the literal trips a GCC 12 -Wrestrict false alarm here.
        tools.settings().brushId = std::string("b");
        tools.settings().brushSize = 16;
        tools.settings().hardness = 70;
        tools.settings().color = {30, 60, 200};
    }
};

// Tiles a frame hands over for upload that lie left of `x`.
std::size_t tilesLeftOf(const ToolEffects& fx, int x) {
    // Counts the tile rects whose left edge lies left of x.
    return static_cast<std::size_t>(
        std::count_if(fx.tiles.begin(), fx.tiles.end(), [&](const PixelRect& r) { return r.x < x; }));
}

} // namespace

// Mirror copies of a custom brush grow frame by frame like the stroke itself: a frame at
// the head of a long stroke touches only the tiles around the new points and their copies.
TEST(MirroredBrush, FramesDrawOnlyTheNewPointsAndTheirCopies) {
    // The first frame draws the stroke at x = 1200 from y 100 to 1400; the second adds only
    // 1402–1500. The X mirror's copy is at x = 400, and the circle adds two more turns.
    for (MirrorMode mode : {MirrorMode::X, MirrorMode::Circle}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SketchCore core(1600, 1600);
        core.addLayer("ink");
        core.setTool(Tool::Brush);
        ToolEngine tools(core);
        tools.settings().brushDefinition = brush::normalizeBrushSettings(nlohmann::json{{"spacing", 10}});
        tools.settings().brushSize = 16;
        tools.setMirror(mode, 800, 800);
        // Right of the centre, going down: the copies lie left of it (and above, for circle).
        auto line = [](double y0, double y1) {
            std::vector<StrokePoint> out;
            for (double y = y0; y <= y1; y += 2)
                out.push_back({1200, y, 0.8, y});
            return out;
        };
        tools.beginStroke({1200, 100, 0.8, 0.0}, "mouse");
        tools.addStrokePoints(line(102, 1400));
        tools.renderFrame();
        tools.addStrokePoints(line(1402, 1500));
        ToolEffects head = tools.renderFrame();
        // One tile column for the stroke's head and one for its mirror image, at most two
        // tile rows each; a whole redraw would upload the full 1400 px tall column twice.
        std::size_t copies = mode == MirrorMode::X ? 1 : 3;
        // The bound is 8 tiles for the X mirror and 16 for the circle. A full redraw of the 1300
        // px column and its copies would exceed both.
        EXPECT_LE(head.tiles.size(), (copies + 1) * 2 * 2);
        // At least one uploaded tile belongs to a copy left of the centre.
        EXPECT_GE(tilesLeftOf(head, 800), 1u);
        // The copies of the new points are drawn, the rest of the copies kept.
        std::vector<StrokePoint> probes{{1200, 1450, 1, 0.0}, {1200, 600, 1, 0.0}};
        auto copiesOfProbes = mirroredPointSets<StrokePoint>(tools.mirror(), probes);
        auto inked = [&] {
            for (const auto& set : copiesOfProbes)
                for (const auto& p : set)
                    EXPECT_GT(at(core, "ink", static_cast<int>(p.x), static_cast<int>(p.y))[3], 0)
                        << p.x << ", " << p.y;
        };
        inked();
        tools.endStroke();
        inked();
        EXPECT_GT(at(core, "ink", 1200, 1450)[3], 0);
    }
}

TEST(MirroredBrush, MovingTheMirrorMidStrokeLeavesNoStaleCopy) {
    BrushRig rig(nlohmann::json{{"spacing", 10}});
    rig.tools.setMirror(MirrorMode::X, 200, 150);
    auto points = horizontal(240, 360, 60, 40, 0.8);
    rig.tools.beginStroke(points[0], "mouse");
    rig.tools.addStrokePoints(std::span(points).subspan(1, 20));
    rig.tools.renderFrame();
    // x 140 is 260 reflected about x = 200, and 260 lies within the first 21 points (x 240 to
    // about 302).
    EXPECT_GT(at(rig.core, "ink", 140, 60)[3], 0); // the copy left of x = 200
    rig.tools.setMirror(MirrorMode::Y, 200, 150);
    rig.tools.addStrokePoints(std::span(points).subspan(21));
    rig.tools.renderFrame();
    // After the switch to Y, the X copy is wiped; (300, 240) is y 60 reflected about y = 150.
    EXPECT_EQ(at(rig.core, "ink", 140, 60)[3], 0);
    EXPECT_GT(at(rig.core, "ink", 300, 240)[3], 0); // the new copy below y = 150
    rig.tools.endStroke();
    EXPECT_EQ(at(rig.core, "ink", 140, 60)[3], 0);
    EXPECT_GT(at(rig.core, "ink", 300, 240)[3], 0);
}

// Lifting the pen keeps what the frames drew unless a taper or falloff changes the
// stroke by its length, which only the lift knows, or the runs of a grain path would show.
TEST(BrushPenUp, KeepsTheLivePixelsUnlessTheLengthReshapesTheStroke) {
    struct Case {
        const char* label;
        nlohmann::json brush;
        bool redrawn;
    } cases[] = {
        {"continuous path", nlohmann::json::object(), false},
        {"dabs", {{"spacing", 10}, {"jitter", 20}}, false},
        {"moving grain path", {{"texture", "grain"}, {"grainMode", "moving"}}, true},
        {"taper", {{"pressureTaperStart", 30}, {"pressureTaperEnd", 30}, {"taperLivePreview", false}}, true},
        {"falloff", {{"spacing", 10}, {"falloff", 50}}, true},
    };
    for (const auto& c : cases) {
        for (MirrorMode mirror : {MirrorMode::None, MirrorMode::Y}) {
            SCOPED_TRACE(std::string(c.label) + (mirror == MirrorMode::None ? "" : " mirrored"));
            BrushRig rig(c.brush);
            rig.tools.setMirror(mirror, 200, 150);
            // The stroke ends at x 360. The compared region stops at x 300, so dabs added at the
            // end do not count as a redraw.
            auto points = horizontal(40, 360, 80, 60, 0.7);
            rig.tools.beginStroke(points[0], "pen", {}, 5u);
            rig.tools.addStrokePoints(std::span(points).subspan(1, 30));
            rig.tools.renderFrame();
            rig.tools.addStrokePoints(std::span(points).subspan(31));
            rig.tools.renderFrame();
            // The lift may add the last dabs at the end (x = 360); the rest stays unless redrawn.
            auto awayFromTheEnd = [&] {
                std::vector<uint8_t> out;
                for (int y = 0; y < 300; ++y)
                    for (int x = 0; x < 300; ++x)
                        out.insert(out.end(), at(rig.core, "ink", x, y), at(rig.core, "ink", x, y) + 4);
                return out;
            };
            auto live = awayFromTheEnd();
            rig.tools.endStroke();
            // The live pixels must change at the lift exactly for the cases marked redrawn: moving
            // grain, taper without live preview, and falloff.
            EXPECT_EQ(awayFromTheEnd() != live, c.redrawn);
            rig.core.undo();
            // In every case, a single undo removes the whole stroke, mirror copies included.
            EXPECT_EQ(at(rig.core, "ink", 200, 80)[3], 0);
        }
    }
}
