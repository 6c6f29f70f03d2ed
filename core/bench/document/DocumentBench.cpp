/*
 * Times three document-core scenarios on a 4K layer. Each scenario is built before its timing
 * loop, so set-up and noise filling stay out of the measured time.
 */
#include "Scenarios.h"

#include <benchmark/benchmark.h>

using namespace pm::bench;

static void SnapshotUnchanged4K(benchmark::State& state) {
    SnapshotScenario scenario;
    for (auto _ : state)
        benchmark::DoNotOptimize(scenario.run());
}
BENCHMARK(SnapshotUnchanged4K)->Unit(benchmark::kMillisecond);

static void DiffOneTile4K(benchmark::State& state) {
    DiffScenario scenario;
    for (auto _ : state)
        benchmark::DoNotOptimize(scenario.run());
}
BENCHMARK(DiffOneTile4K)->Unit(benchmark::kMillisecond);

static void StructureUndoRedo4K(benchmark::State& state) {
    StructureScenario scenario;
    for (auto _ : state) {
        // Each iteration undoes and then redoes the same entry, so the document ends every
        // iteration in the state it started.
        scenario.undo();
        scenario.redo();
    }
}
BENCHMARK(StructureUndoRedo4K)->Unit(benchmark::kMillisecond);
