// Runs the document core's benchmark scenarios inside wasm and reports the
// median time per iteration in milliseconds, for scripts/bench-core.sh.
#include "Scenarios.h"

#include <algorithm>
#include <chrono>
#include <emscripten/bind.h>
#include <string>
#include <vector>

namespace {

// The median of single iterations: the machine is shared, and a mean would
// carry whatever else ran at the time.
template <typename F> double medianMs(int iterations, F&& body) {
    body(); // warm up: first touches of fresh buffers are not what we measure
    std::vector<double> times;
    for (int i = 0; i < iterations; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string runAll(int iterations) {
    using namespace pm::bench;
    SnapshotScenario snapshot;
    double snapshotMs = medianMs(iterations, [&] { snapshot.run(); });
    DiffScenario diff;
    double diffMs = medianMs(iterations, [&] { diff.run(); });
    StructureScenario structure;
    double structureMs = medianMs(iterations, [&] {
        structure.undo();
        structure.redo();
    });
    return "{\"SnapshotUnchanged4K\":" + std::to_string(snapshotMs) +
           ",\"DiffOneTile4K\":" + std::to_string(diffMs) +
           ",\"StructureUndoRedo4K\":" + std::to_string(structureMs) + "}";
}

} // namespace

EMSCRIPTEN_BINDINGS(pennymoth_bench) {
    emscripten::function("runAll", &runAll);
}
