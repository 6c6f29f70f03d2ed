// Grain-textured strokes as the brush editor redraws them after a slider step: a moving
// grain photo along the grain path, and an image tip whose every dab carries the grain.

#include "brush/BrushSettings.h"
#include "brush/StrokePoints.h"
#include "brush/StrokeRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace pm::brush;
using pm::raster::Bitmap;
using pm::raster::Rgba8;

namespace {

// A 512 x 512 photo-like grain: smooth blobs plus fine noise.
Bitmap grainPhoto() {
    Bitmap b(512, 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            double v =
                128 + 60 * std::sin(x * 0.09) * std::cos(y * 0.07) + ((x * 7919 + y * 104729) % 61) - 30;
            auto c = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            b.setPixel(x, y, {c, c, c, 255});
        }
    return b;
}

Bitmap discTip() {
    Bitmap b(96, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            if (std::hypot(x - 47.5, y - 47.5) < 44)
                b.setPixel(x, y, {255, 255, 255, 255});
    return b;
}

// The editor's scribble: 25 points across a 600 x 300 canvas.
std::vector<BrushStrokePoint> scribble() {
    std::vector<BrushStrokePoint> points;
    for (int i = 0; i <= 24; ++i) {
        BrushStrokePoint p;
        p.x = 30 + i * 22.5;
        p.y = 150 + std::sin(i / 3.0) * 40;
        points.push_back(p);
    }
    return withArcLengths(points);
}

void redraw(benchmark::State& state, const nlohmann::json& raw, bool tip) {
    ResolvedBrushSettings brush = resolveBrushSettings(raw);
    Bitmap grain = grainPhoto(), stamp = discTip(), canvas(600, 300);
    BrushImages images;
    images.grain = grain.view();
    if (tip)
        images.tip = stamp.view();
    auto points = scribble();
    BrushRenderScratch scratch;
    for (auto _ : state) {
        canvas.clear();
        renderBrushStroke(canvas.view(), points, brush, images, {}, scratch);
        benchmark::DoNotOptimize(canvas.view().row(150));
    }
    // A speed-up must leave the picture as it was: compare this across builds.
    uint32_t hash = 2166136261u;
    for (uint8_t byte : canvas.pixels())
        hash = (hash ^ byte) * 16777619u;
    state.counters["fnv"] = static_cast<double>(hash);
}

void BM_MovingGrainPath(benchmark::State& state) {
    redraw(state, {{"texture", "grain"}, {"grainMode", "moving"}, {"size", 24}, {"color", "#204060"}}, false);
}
BENCHMARK(BM_MovingGrainPath)->Unit(benchmark::kMillisecond);

void BM_ImageTipGrainDabs(benchmark::State& state) {
    redraw(state,
           {{"texture", "grain"},
            {"grainMode", "moving"},
            {"tipShape", "image"},
            {"spacing", 15},
            {"size", 24},
            {"color", "#204060"}},
           true);
}
BENCHMARK(BM_ImageTipGrainDabs)->Unit(benchmark::kMillisecond);

} // namespace
