// Milliseconds per liquify dab in the wasm build, on the cases of the native raster
// benchmark (bench/raster/LiquifyCases.h); printed by tests/liquify-bench.mjs.
#include "../bench/raster/LiquifyCases.h"

#include <emscripten/bind.h>

#include <chrono>

namespace {

double liquifyDabMs(int mode, int size, double minSeconds) {
    using namespace pm::bench;
    static pm::raster::Bitmap layer = liquifyLayer();
    static pm::raster::Bitmap const baseline = liquifyLayer();
    auto params = liquifyParams(static_cast<pm::raster::LiquifyMode>(mode), size);
    pm::raster::LiquifyScratch scratch;
    double seconds = 0;
    int count = 0;
    while (seconds < minSeconds || count < 10) {
        auto c = liquifyCentre(count, size);
        auto start = std::chrono::steady_clock::now();
        pm::raster::liquifyDab(layer.view(), baseline.view(), c.x, c.y, params, scratch);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++count;
    }
    return seconds * 1000 / count;
}

} // namespace

EMSCRIPTEN_BINDINGS(pm_liquify_bench) {
    emscripten::function("liquifyDabMs", &liquifyDabMs);
}
