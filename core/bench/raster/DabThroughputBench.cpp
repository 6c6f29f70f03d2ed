// Dab throughput of the analytic soft-disc kernel on a 4K layer, with libmypaint's
// fixed tiled surface drawing the same dabs in the same run as a yardstick.
#include "DabCases.h"
#include "raster/RowKernels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <numbers>
#include <vector>

#ifdef PM_HAVE_LIBMYPAINT
#include <dlfcn.h>
#include <libmypaint/mypaint-fixed-tiled-surface.h>
#include <libmypaint/mypaint-surface.h>
#endif

using namespace pm::raster;

namespace {

using namespace pm::bench;

#ifdef PM_HAVE_LIBMYPAINT
void singleThreadedMyPaint() {
    // libmypaint renders through OpenMP; the comparison is single-threaded.
    using SetThreads = void (*)(int);
    if (auto fn = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
        fn(1);
}
#endif

// `dabsFor(pass)` gives each pass its dabs; libmypaint draws the very same ones right after ours.
template <typename DabsFor> void roundDabs(benchmark::State& state, DabsFor dabsFor, bool portable = false) {
    setRowKernels(portable ? RowKernels::Portable : RowKernels::Best);
    double radius = static_cast<double>(state.range(0));
    double hardness = static_cast<double>(state.range(1)) / 100.0;
    Bitmap layer(LayerWidth, LayerHeight);
    ColorF color = DabColor;
    double oursSeconds = 0;
    double mypaintSeconds = 0;
    std::size_t passes = 0;
    double count = 0;

#ifdef PM_HAVE_LIBMYPAINT
    singleThreadedMyPaint();
    // The yardstick is timed once, beside the rows the CPU picks.
    bool yardstick = !portable;
    MyPaintFixedTiledSurface* fixed = mypaint_fixed_tiled_surface_new(LayerWidth, LayerHeight);
    MyPaintSurface* surface = reinterpret_cast<MyPaintSurface*>(fixed);
#endif

    // The soft-disc profile table is built once per process; keep that out of the timing.
    drawSoftDisc(layer.view(), {10, 10}, 4, 2, color, 1.0f);
    // What the brush renderer keeps for the dabs of its strokes.
    DabMaskCache masks;

    for (auto _ : state) {
        const std::vector<Dab> dabs = dabsFor(static_cast<uint32_t>(passes));
        count += static_cast<double>(dabs.size());
        auto t0 = std::chrono::steady_clock::now();
        drawDabs(layer.view(), dabs, hardness, masks);
        auto t1 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
#ifdef PM_HAVE_LIBMYPAINT
        if (!yardstick) {
            ++passes;
            continue;
        }
        mypaint_surface_begin_atomic(surface);
        for (const Dab& d : dabs)
            mypaint_surface_draw_dab(surface, static_cast<float>(d.centre.x), static_cast<float>(d.centre.y),
                                     static_cast<float>(d.radius), color.r, color.g, color.b, 1.0f,
                                     static_cast<float>(hardness), 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
        mypaint_surface_end_atomic(surface, nullptr);
        auto t2 = std::chrono::steady_clock::now();
        mypaintSeconds += std::chrono::duration<double>(t2 - t1).count();
#endif
        ++passes;
        benchmark::DoNotOptimize(layer.pixels().data());
    }

    state.counters["ours_dabs_per_s"] = count / oursSeconds;
    // Footprints differ: our soft edge is a Gaussian of radius * (1 - hardness) around the
    // disc, libmypaint's falls off inside the radius. Pixels touched per dab show it.
    double extent = SoftDiscProfile(radius, sigmaFor(radius, hardness)).extent();
    state.counters["ours_px_per_dab"] = std::numbers::pi * extent * extent;
    setRowKernels(RowKernels::Best);
#ifdef PM_HAVE_LIBMYPAINT
    if (yardstick) {
        state.counters["libmypaint_dabs_per_s"] = count / mypaintSeconds;
        state.counters["ours_over_libmypaint"] = mypaintSeconds / oursSeconds;
        state.counters["libmypaint_px_per_dab"] = std::numbers::pi * radius * radius;
    }
    mypaint_surface_unref(surface);
#endif
}

void BM_RoundDab(benchmark::State& state) {
    auto dabs = dabLine(static_cast<double>(state.range(0)));
    roundDabs(state, [&](uint32_t) { return dabs; });
}

void BM_PressureDab(benchmark::State& state) {
    roundDabs(state, [&](uint32_t pass) { return pressureLine(static_cast<double>(state.range(0)), pass); });
}

// The same cases on the portable rows, which the wasm build runs (core/wasm/tests/dab-bench.mjs
// times that build on these dabs).
void BM_RoundDabPortableRows(benchmark::State& state) {
    auto dabs = dabLine(static_cast<double>(state.range(0)));
    roundDabs(
        state, [&](uint32_t) { return dabs; }, true);
}

void BM_PressureDabPortableRows(benchmark::State& state) {
    roundDabs(
        state, [&](uint32_t pass) { return pressureLine(static_cast<double>(state.range(0)), pass); }, true);
}

} // namespace

BENCHMARK(BM_PressureDab)
    ->ArgNames({"radius", "hardness%"})
    ->ArgsProduct({{4, 16, 64}, {100, 50}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK(BM_RoundDab)
    ->ArgNames({"radius", "hardness%"})
    ->ArgsProduct({{4, 16, 32, 64}, {100, 50}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK(BM_PressureDabPortableRows)
    ->ArgNames({"radius", "hardness%"})
    ->ArgsProduct({{4, 16, 64}, {100, 50}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK(BM_RoundDabPortableRows)
    ->ArgNames({"radius", "hardness%"})
    ->ArgsProduct({{4, 16, 32, 64}, {100, 50}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
