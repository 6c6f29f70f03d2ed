#pragma once

// The document core's timed scenarios on a 3840 x 2160 layer, shared by the
// native Google Benchmark suite and the wasm timing loops so both measure the
// same work.

#include "document/Raster.h"
#include "document/SketchCore.h"
#include "document/TileSnapshot.h"

#include <memory>

namespace pm::bench {

constexpr int Width = 3840;
constexpr int Height = 2160;

// Noise everywhere, so no tile is skipped as empty and comparisons run to the end.
void fillNoise(Raster& raster, unsigned seed);

struct SnapshotScenario {
    Raster layer{Width, Height};
    TileSnapshot snapshot;
    SnapshotScenario();
    size_t run(); // ensureAll + finish; returns the diff's tile count (0)
};

struct DiffScenario {
    Raster before{Width, Height};
    Raster after{Width, Height};
    DiffScenario();
    size_t run(); // returns the diff's tile count (1)
};

struct StructureScenario {
    std::unique_ptr<SketchCore> core;
    StructureScenario();
    void undo();
    void redo();
};

} // namespace pm::bench
