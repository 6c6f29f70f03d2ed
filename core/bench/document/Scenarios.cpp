/*
 * Builds and runs the document scenarios that the native and wasm suites both time. Each
 * constructor prepares its layers once, and run, undo and redo then reuse that state on every
 * iteration.
 */
#include "Scenarios.h"

#include "document/PixelBuffers.h"

#include <cstdint>

namespace pm::bench {

void fillNoise(Raster& raster, unsigned seed) {
    // An xorshift32 sequence from the seed. Each step's low three bytes become one pixel's colour,
    // with alpha always 255. The raster's byte size must be a multiple of 4.
    std::uint32_t state = seed * 2654435761u + 1;
    auto* p = raster.data();
    for (size_t i = 0; i < raster.byteSize(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p[i] = static_cast<std::uint8_t>(state);
        p[i + 1] = static_cast<std::uint8_t>(state >> 8);
        p[i + 2] = static_cast<std::uint8_t>(state >> 16);
        p[i + 3] = 255;
    }
}

SnapshotScenario::SnapshotScenario() {
    fillNoise(layer, 1);
}

size_t SnapshotScenario::run() {
    snapshot.reset(&layer);
    snapshot.ensureAll();
    return snapshot.finish().tiles.size();
}

DiffScenario::DiffScenario() {
    fillNoise(before, 2);
    after.copyFrom(before);
    // Inverting one channel of the centre pixel makes the two layers differ in a single tile only.
    after.pixel(Width / 2, Height / 2)[0] ^= 0xff;
}

size_t DiffScenario::run() {
    return diffPixelBuffers(before, after).tiles.size();
}

StructureScenario::StructureScenario() : core(std::make_unique<SketchCore>(Width, Height)) {
    core->addLayer("painted");
    fillNoise(*core->layerPixels("painted"), 3);
    // After this the last undo entry is the removal, so undo restores the noisy layer and redo
    // removes it again.
    core->removeLayer("painted"); // a structure entry holding the whole layer
}

void StructureScenario::undo() {
    core->undo();
}
void StructureScenario::redo() {
    core->redo();
}

} // namespace pm::bench
