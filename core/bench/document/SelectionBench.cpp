// Marquee transforms, lasso lifts and shape redraws on a 3840 x 2160 layer.
#include "document/SketchCore.h"
#include "shape/ShapeRecord.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace pm;

constexpr int W = 3840;
constexpr int H = 2160;

std::unique_ptr<SketchCore> noisyCore() {
    auto core = std::make_unique<SketchCore>(W, H);
    core->addLayer("layer-2");
    std::uint32_t s = 1;
    for (auto& b : core->layerPixels("layer-2")->bytes()) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return core;
}

// The whole layer floats; each iteration is one pointer move of the drag.
void transformBench(benchmark::State& state, int kind) {
    auto core = noisyCore();
    core->createMarquee(0, 0, W, H);
    int i = 0;
    for (auto _ : state) {
        MarqueePatch p;
        double k = (i++ % 2) ? 1 : 2;
        if (kind == 0) // move
            p = {10 * k, 7 * k, W + 10 * k, H + 7 * k, std::nullopt};
        else if (kind == 1) // scale
            p = {100 * k, 50 * k, W - 100 * k, H - 50 * k, std::nullopt};
        else // rotate
            p.rotation = 5 * k;
        benchmark::DoNotOptimize(core->updateMarquee(p));
    }
}

void BM_MarqueeMove4K(benchmark::State& s) {
    transformBench(s, 0);
}
void BM_MarqueeScale4K(benchmark::State& s) {
    transformBench(s, 1);
}
void BM_MarqueeRotate4K(benchmark::State& s) {
    transformBench(s, 2);
}

void BM_LassoLift5000Points4K(benchmark::State& state) {
    auto core = noisyCore();
    std::vector<raster::PointF> lasso;
    for (int i = 0; i < 5000; ++i) {
        double a = 2 * 3.14159265358979 * i / 5000, r = 1000 + 60 * std::sin(a * 40);
        lasso.push_back({W / 2 + 1.7 * r * std::cos(a), H / 2 + r * std::sin(a)});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(core->createMarquee(0, 0, W, H, lasso));
        state.PauseTiming();
        core->undo(); // drops the marquee and puts the layer back
        state.ResumeTiming();
    }
}

void BM_StarShape4K(benchmark::State& state) {
    shape::ShapeSpec star;
    star.type = shape::ShapeType::Star;
    star.x1 = 0;
    star.y1 = 0;
    star.x2 = W;
    star.y2 = H;
    star.lineWidth = 12;
    star.filled = true;
    star.rotation = 10;
    raster::Bitmap target(W, H);
    for (auto _ : state) {
        shape::rasterizeShape(star, target.view());
        benchmark::DoNotOptimize(target.pixels().data());
    }
}

BENCHMARK(BM_MarqueeMove4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeScale4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeRotate4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LassoLift5000Points4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarShape4K)->Unit(benchmark::kMillisecond);

} // namespace
