#pragma once

// The dab strokes the throughput benchmarks draw, shared by the native benchmark and the
// wasm one (core/wasm/KernelBindings.cpp), so both builds time the very same dabs.
#include "raster/Bitmap.h"
#include "raster/DabMask.h"
#include "raster/SoftShapes.h"

#include <cstdint>
#include <vector>

namespace pm::bench {

constexpr int LayerWidth = 3840;
constexpr int LayerHeight = 2160;

struct Dab {
    raster::PointF centre;
    double radius;
};

inline std::vector<Dab> dabLine(double radius) {
    std::vector<Dab> dabs;
    double spacing = radius / 2;
    for (double x = radius * 2; x < LayerWidth - radius * 2; x += spacing)
        dabs.push_back({{x, LayerHeight / 2 + 0.37}, radius});
    return dabs;
}

// A pen stroke's dabs: centres at sub-pixel positions along a diagonal, the size
// following pressure. Each pass (`pass`) draws fresh radii, as every new stroke does, so
// a prepared mask is never met again the way a cache would like.
inline std::vector<Dab> pressureLine(double radius, uint32_t pass = 0) {
    std::vector<Dab> dabs;
    double spacing = radius / 2;
    uint32_t h = 12345u + pass * 2654435761u;
    auto next = [&h] {
        h = h * 1664525u + 1013904223u;
        return static_cast<double>(h >> 8) / (1 << 24);
    };
    double dx = spacing * 0.87, dy = spacing * 0.49;
    for (double x = radius * 2 + next(), y = radius * 2 + next();
         x < LayerWidth - radius * 2 && y < LayerHeight - radius * 2; x += dx, y += dy)
        dabs.push_back({{x, y}, radius * (0.9 + 0.1 * next())});
    return dabs;
}

// Our brush turns hardness h of a dab of diameter d into a Gaussian of d / 2 * (1 - h).
inline double sigmaFor(double radius, double hardness) {
    return radius * (1 - hardness);
}

inline const raster::ColorF DabColor{0.2f, 0.3f, 0.7f, 1.0f};

// One pass of a case, drawn as the brush renderer draws its dabs.
inline void drawDabs(raster::BitmapView layer, const std::vector<Dab>& dabs, double hardness,
                     raster::DabMaskCache& masks) {
    for (const Dab& d : dabs)
        raster::drawSoftDisc(layer, d.centre, d.radius, sigmaFor(d.radius, hardness), DabColor, 1.0f,
                             raster::CompositeOp::SourceOver, &masks);
}

} // namespace pm::bench
