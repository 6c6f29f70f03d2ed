// Time of one liquify dab on a 4K layer, for each mode at panel sizes 8, 80 and 240.
// The wasm figures come from core/wasm/tests/liquify-bench.mjs on the same cases.
#include "LiquifyCases.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pm;
using namespace pm::bench;

void BM_LiquifyDab(benchmark::State& state) {
    auto mode = static_cast<raster::LiquifyMode>(state.range(0));
    int size = static_cast<int>(state.range(1));
    static raster::Bitmap layer = liquifyLayer();
    static raster::Bitmap const baseline = liquifyLayer();
    auto params = liquifyParams(mode, size);
    raster::LiquifyScratch scratch;
    int i = 0;
    for (auto _ : state) {
        auto c = liquifyCentre(i++, size);
        auto rect = raster::liquifyDab(layer.view(), baseline.view(), c.x, c.y, params, scratch);
        benchmark::DoNotOptimize(rect);
    }
    state.SetLabel(liquifyModeName(mode));
}

} // namespace

BENCHMARK(BM_LiquifyDab)
    ->ArgNames({"mode", "size"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {8, 80, 240}})
    ->Unit(benchmark::kMicrosecond);
