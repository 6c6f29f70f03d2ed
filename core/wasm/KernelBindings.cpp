// Node-only module that runs the native checks and timings of the raster rows in the wasm
// build: the replay scripts' pixel fingerprints (compared with pm_replay's) and the dab
// throughput cases of the native raster benchmark, on the portable rows the app runs.
#include "../bench/raster/DabCases.h"
#include "ScriptReplay.h"

#include <emscripten/bind.h>

#include <chrono>
#include <string>

namespace {

std::string replayDigest(std::string const& scriptText) {
    auto script = nlohmann::json::parse(scriptText, nullptr, false);
    if (script.is_discarded())
        return "";
    return pm::cli::pixelDigest(*pm::cli::replayScript(script));
}

// Dabs per second of one case (`round` or `pressure`), drawn in passes over a 4K layer
// until `minSeconds` have gone by, as the native benchmark does.
double dabsPerSecond(std::string const& kind, int radius, int hardnessPercent, double minSeconds) {
    using namespace pm::bench;
    bool pressure = kind == "pressure";
    auto dabs = pressure ? pressureLine(radius) : dabLine(radius);
    double hardness = hardnessPercent / 100.0;
    pm::raster::Bitmap layer(LayerWidth, LayerHeight);
    pm::raster::drawSoftDisc(layer.view(), {10, 10}, 4, 2, DabColor, 1.0f);
    pm::raster::DabMaskCache masks;
    drawDabs(layer.view(), dabs, hardness, masks); // warm the cache as a running stroke has
    double seconds = 0;
    double count = 0;
    uint32_t pass = 0;
    while (seconds < minSeconds) {
        if (pressure)
            dabs = pressureLine(radius, ++pass); // fresh radii every pass, as the native case
        auto start = std::chrono::steady_clock::now();
        drawDabs(layer.view(), dabs, hardness, masks);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        count += static_cast<double>(dabs.size());
    }
    return count / seconds;
}

} // namespace

EMSCRIPTEN_BINDINGS(pennymoth_kernels) {
    emscripten::function("replayDigest", &replayDigest);
    emscripten::function("dabsPerSecond", &dabsPerSecond);
}
