#pragma once

// The liquify dabs the benchmarks time, shared by the native benchmark and the wasm
// one (core/wasm/LiquifyBenchBindings.cpp), so both builds time the very same dabs.
#include "DabCases.h"
#include "raster/Liquify.h"

#include <cmath>
#include <cstdint>

namespace pm::bench {

// Opaque stripes and a gradient over a 4K layer: every dab resamples real content.
inline raster::Bitmap liquifyLayer() {
    raster::Bitmap layer(LayerWidth, LayerHeight);
    for (int y = 0; y < LayerHeight; ++y) {
        uint8_t* row = layer.view().row(y);
        for (int x = 0; x < LayerWidth; ++x) {
            row[x * 4] = static_cast<uint8_t>((x / 7) % 2 ? 230 : 30);
            row[x * 4 + 1] = static_cast<uint8_t>(y);
            row[x * 4 + 2] = static_cast<uint8_t>(x + y);
            row[x * 4 + 3] = 255;
        }
    }
    return layer;
}

// A panel size (8-240) as the dab's parameters: full strength, some distortion, so
// the jitter's noise is part of the cost, moving right and a little down.
inline raster::LiquifyParams liquifyParams(raster::LiquifyMode mode, int size) {
    raster::LiquifyParams p;
    p.mode = mode;
    p.radius = size / 2 > 1 ? size / 2 : 1;
    p.pressure = 0.5;
    p.pointerPressure = 1;
    p.distortion = 0.5;
    p.dirX = 1;
    p.dirY = 0.2;
    return p;
}

// The centre of the i-th dab of a drag across the layer, a quarter radius apart.
inline raster::PointF liquifyCentre(int i, int size) {
    double step = size / 8.0 + 0.37;
    double span = LayerWidth - size - 4;
    return {size / 2.0 + 2 + std::fmod(i * step, span), LayerHeight / 2 + 0.41 + (i % 16) * 0.6};
}

inline const char* liquifyModeName(raster::LiquifyMode mode) {
    static const char* names[] = {"push",   "twirl-left", "twirl-right", "pinch",
                                  "expand", "crystals",   "edge",        "reconstruct"};
    return names[static_cast<int>(mode)];
}

} // namespace pm::bench
