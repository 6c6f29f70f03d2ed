// Marquee transforms, lasso lifts and shape redraws on a 3840 x 2160 layer.
#include "SelectionScenarios.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pm::bench;

// One scenario serves every iteration. Because step alternates between two placements, consecutive
// iterations never show the same frame.
void transformBench(benchmark::State& state, MarqueeFrameScenario::Kind kind) {
    MarqueeFrameScenario scenario(kind);
    for (auto _ : state)
        scenario.step();
}

void BM_MarqueeMove4K(benchmark::State& s) {
    transformBench(s, MarqueeFrameScenario::Kind::Move);
}
void BM_MarqueeScale4K(benchmark::State& s) {
    transformBench(s, MarqueeFrameScenario::Kind::Scale);
}
void BM_MarqueeRotate4K(benchmark::State& s) {
    transformBench(s, MarqueeFrameScenario::Kind::Rotate);
}

void BM_LassoLift5000Points4K(benchmark::State& state) {
    LassoLiftScenario scenario;
    for (auto _ : state) {
        scenario.lift();
        // putBack's undo drops the marquee and restores the layer, so each timed lift starts from
        // the same untouched layer. Pausing keeps that undo out of the measurement.
        state.PauseTiming();
        scenario.putBack();
        state.ResumeTiming();
    }
}

void BM_StarShape4K(benchmark::State& state) {
    StarScenario scenario;
    for (auto _ : state) {
        scenario.draw();
        // The draw's result is otherwise unused. Passing the pixel pointer here keeps the draw
        // from being optimised away.
        benchmark::DoNotOptimize(scenario.target.pixels().data());
    }
}

void BM_StarHandleDrag4K(benchmark::State& state) {
    StarDragScenario scenario;
    // Each step sends one shape update that re-renders the star layer.
    for (auto _ : state)
        scenario.step();
}

BENCHMARK(BM_MarqueeMove4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeScale4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeRotate4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LassoLift5000Points4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarShape4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarHandleDrag4K)->Unit(benchmark::kMillisecond);

} // namespace
