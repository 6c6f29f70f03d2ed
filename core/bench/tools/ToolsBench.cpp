// Stroke frames and flood fill on a 4K layer, the sizes the editor works at.
#include "tools/FloodFill.h"
#include "tools/ToolEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>

using namespace pm;
using namespace pm::tools;

namespace {

constexpr int Width = 3840;
constexpr int Height = 2160;

// Points 2 px apart, as the stabiliser hands them over, along a gentle curve.
std::vector<StrokePoint> curve(std::size_t count, std::size_t offset = 0) {
    std::vector<StrokePoint> points;
    for (std::size_t i = offset; i < offset + count; ++i) {
        double t = static_cast<double>(i);
        points.push_back({1200 + 2 * t, 1000 + 40 * std::sin(t / 40),
                          0.4 + 0.5 * std::sin(t / 30) * std::sin(t / 30), t * 4});
    }
    return points;
}

// Points about 2 px apart round an ellipse that fills most of the page, so even a stroke
// of thousands of points stays on the canvas.
std::vector<StrokePoint> loop(std::size_t count, std::size_t offset = 0) {
    std::vector<StrokePoint> points;
    for (std::size_t i = offset; i < offset + count; ++i) {
        double t = static_cast<double>(i), a = t / 550;
        points.push_back({1920 + 1400 * std::cos(a), 1080 + 800 * std::sin(a) + 20 * std::sin(t / 40),
                          0.4 + 0.5 * std::sin(t / 30) * std::sin(t / 30), t * 4});
    }
    return points;
}

struct Setup {
    const char* tool;
    double size;
    double hardness;
    std::optional<nlohmann::json> brush;
    MirrorMode mirror{MirrorMode::None};
    bool longPath{false};
    // Draw and cancel an unrelated long stroke before every timed frame. The renderer keeps
    // dab masks from stroke to stroke, so without it a short case replays its own masks of
    // the previous iteration while a long one has pushed them out: a difference of cache
    // warmth, not of stroke length.
    bool evenCaches{false};
};

// One animation frame that draws 50 new points, after `drawn` points already on the layer.
void strokeFrame(benchmark::State& state, Setup setup, std::size_t drawn) {
    SketchCore core(Width, Height);
    core.addLayer("ink");
    core.setTool(*toolFromName(setup.tool));
    ToolEngine tools(core);
    tools.settings().brushSize = setup.size;
    tools.settings().hardness = setup.hardness;
    tools.settings().color = {40, 50, 90};
    tools.setMirror(setup.mirror, Width / 2.0, Height / 2.0);
    if (setup.brush) {
        tools.settings().brushDefinition = brush::normalizeBrushSettings(*setup.brush);
        tools.settings().brushId = "bench";
    }
    auto history = setup.longPath ? loop(drawn + 1) : curve(drawn + 1);
    auto fresh = setup.longPath ? loop(50, drawn + 1) : curve(50, drawn + 1);
    auto unrelated = loop(3201, 10000);
    for (auto _ : state) {
        state.PauseTiming();
        if (setup.evenCaches) {
            tools.beginStroke(unrelated[0], "pen", {}, 7u);
            tools.addStrokePoints(std::span(unrelated).subspan(1));
            tools.renderFrame();
            tools.cancelStroke();
        }
        tools.beginStroke(history[0], "pen", {}, 7u);
        if (drawn > 0) {
            tools.addStrokePoints(std::span(history).subspan(1));
            tools.renderFrame();
        }
        tools.addStrokePoints(fresh);
        state.ResumeTiming();
        ToolEffects frame = tools.renderFrame();
        benchmark::DoNotOptimize(frame.tiles.data());
        state.PauseTiming();
        tools.cancelStroke();
        state.ResumeTiming();
    }
    state.counters["points"] = 50;
}

void BM_PenFrame12(benchmark::State& s) {
    strokeFrame(s, {"pen", 12, 100, {}}, 0);
}
void BM_PenFrame12AfterLongStroke(benchmark::State& s) {
    strokeFrame(s, {"pen", 12, 100, {}}, 400);
}
void BM_MirroredPenFrame12AfterLongStroke(benchmark::State& s) {
    strokeFrame(s, {"pen", 12, 100, {}, MirrorMode::Circle}, 400);
}
void BM_SoftPenFrame150AfterLongStroke(benchmark::State& s) {
    strokeFrame(s, {"pen", 150, 0, {}}, 400);
}
void BM_PencilFrame24(benchmark::State& s) {
    strokeFrame(s, {"pencil", 24, 100, {}}, 0);
}
void BM_PencilFrame24AfterLongStroke(benchmark::State& s) {
    strokeFrame(s, {"pencil", 24, 100, {}}, 400);
}
void BM_SoftBrushFrame80(benchmark::State& s) {
    strokeFrame(s, {"brush", 80, 30, nlohmann::json{{"spacing", 10}}}, 0);
}
// A custom brush mirrored: the frame must stay the price of its 50 new points however long
// the stroke already is. Args: points already drawn, mirror mode (1 X, 2 Y, 3 circle).
void BM_MirroredBrushFrame(benchmark::State& s) {
    auto drawn = static_cast<std::size_t>(s.range(0));
    auto mode = static_cast<MirrorMode>(s.range(1));
    strokeFrame(s, {"brush", 40, 60, nlohmann::json{{"spacing", 10}}, mode, true, true}, drawn);
}
// Lifting the pen after a stroke drawn frame by frame (50 points a frame), for each way a
// custom brush draws. Args: points in the stroke, brush (0 continuous path, 1 dabs,
// 2 moving grain path, 3 taper mask, 4 dabs with falloff).
void BM_BrushPenUp(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    static const nlohmann::json brushes[] = {
        nlohmann::json::object(),
        {{"spacing", 10}},
        {{"texture", "grain"}, {"grainMode", "moving"}},
        {{"pressureTaperStart", 20},
         {"pressureTaperEnd", 20},
         {"pressureTaperSize", 100},
         {"taperLivePreview", false}},
        {{"spacing", 10}, {"falloff", 30}},
    };
    SketchCore core(Width, Height);
    core.addLayer("ink");
    core.setTool(Tool::Brush);
    ToolEngine tools(core);
    tools.settings().brushSize = 40;
    tools.settings().hardness = 60;
    tools.settings().color = {40, 50, 90};
    tools.settings().brushDefinition = brush::normalizeBrushSettings(brushes[state.range(1)]);
    tools.settings().brushId = "bench";
    auto points = loop(count);
    for (auto _ : state) {
        state.PauseTiming();
        tools.beginStroke(points[0], "pen", {}, 7u);
        for (std::size_t i = 1; i < count; i += 50) {
            tools.addStrokePoints(std::span(points).subspan(i, std::min<std::size_t>(50, count - i)));
            tools.renderFrame();
        }
        state.ResumeTiming();
        ToolEffects up = tools.endStroke();
        benchmark::DoNotOptimize(up.effects.render);
        state.PauseTiming();
        core.undo();
        state.ResumeTiming();
    }
}
void BM_MovingGrainBrushFrame60(benchmark::State& s) {
    strokeFrame(s, {"brush", 60, 100, nlohmann::json{{"texture", "grain"}, {"grainMode", "moving"}}}, 0);
}

// White paper with a black anti-aliased elliptical outline enclosing about 30 % of it.
void drawLineArt(Raster& r) {
    const double cx = Width / 2.0, cy = Height / 2.0, a = 1180, b = 630;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            double u = (x + 0.5 - cx) / a, v = (y + 0.5 - cy) / b;
            double rr = std::sqrt(u * u + v * v);
            double d = std::abs(rr - 1) * std::min(a, b); // roughly px from the line
            double ink = std::clamp(2.5 - d, 0.0, 1.0);
            auto c = static_cast<uint8_t>(std::lround(255 * (1 - ink)));
            uint8_t* p = r.pixel(x, y);
            p[0] = p[1] = p[2] = c;
            p[3] = 255;
        }
}

void BM_FillLineArt4K(benchmark::State& state) {
    SketchCore core(Width, Height);
    drawLineArt(*core.layerPixels("layer-1"));
    ToolEngine tools(core);
    tools.settings().color = {230, 80, 40};
    std::size_t filled = 0;
    for (auto _ : state) {
        FillResult r = tools.performFill("layer-1", Width / 2.0, Height / 2.0, true);
        benchmark::DoNotOptimize(r.attempted);
        state.PauseTiming();
        filled = 0;
        const Raster& px = *core.layerPixels("layer-1");
        for (int y = 0; y < Height; y += 4)
            for (int x = 0; x < Width; x += 4)
                filled += px.pixel(x, y)[0] == 230;
        core.undo();
        state.ResumeTiming();
    }
    state.counters["filled_%"] = 100.0 * static_cast<double>(filled) / ((Width / 4) * (Height / 4));
}

// The fill's own walk (plan and paint) on the same page, without the tile capture
// and the history entry around it in `performFill`.
void BM_FillWalkLineArt4K(benchmark::State& state) {
    Raster page(Width, Height);
    drawLineArt(page);
    Raster work(Width, Height);
    work.copyFrom(page);
    raster::BitmapView view(work.data(), Width, Height, Width * 4);
    FloodFill fill;
    for (auto _ : state) {
        auto box = fill.plan(view, Width / 2, Height / 2, {230, 80, 40}, true, nullptr);
        fill.apply(view);
        benchmark::DoNotOptimize(box);
        state.PauseTiming();
        work.copyFrom(page);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_PenFrame12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PenFrame12AfterLongStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirroredPenFrame12AfterLongStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftPenFrame150AfterLongStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PencilFrame24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PencilFrame24AfterLongStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftBrushFrame80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingGrainBrushFrame60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirroredBrushFrame)
    ->ArgsProduct({{0, 400, 1600, 3200}, {1, 2, 3}})
    ->ArgNames({"drawn", "mirror"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushPenUp)
    ->ArgsProduct({{450, 1650, 3250}, {0, 1, 2, 3, 4}})
    ->ArgNames({"points", "brush"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillLineArt4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillWalkLineArt4K)->Unit(benchmark::kMillisecond);
