// Runs the document core's benchmark scenarios inside wasm and reports the
// mean time per iteration in milliseconds, for scripts/bench-core.sh.
#include "Scenarios.h"

#include <chrono>
#include <emscripten/bind.h>
#include <string>

namespace {

template <typename F> double meanMs(int iterations, F&& body) {
    body(); // warm up: first touches of fresh buffers are not what we measure
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        body();
    std::chrono::duration<double, std::milli> total = std::chrono::steady_clock::now() - start;
    return total.count() / iterations;
}

std::string runAll(int iterations) {
    using namespace pm::bench;
    SnapshotScenario snapshot;
    double snapshotMs = meanMs(iterations, [&] { snapshot.run(); });
    DiffScenario diff;
    double diffMs = meanMs(iterations, [&] { diff.run(); });
    StructureScenario structure;
    double structureMs = meanMs(iterations, [&] {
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
