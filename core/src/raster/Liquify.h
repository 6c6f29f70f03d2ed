#pragma once

#include "raster/Bitmap.h"
#include "raster/Geometry.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pm::raster {

enum class LiquifyMode { Push, TwirlLeft, TwirlRight, Pinch, Expand, Crystals, Edge, Reconstruct };

// `push`, `twirl-left`, ... as the liquify panel names them; nothing for an unknown name.
std::optional<LiquifyMode> liquifyModeFromName(std::string_view name);

// One dab. `pressure` is how much the pen's pressure matters (0-1); `amount` is
// below 1 only while the pointer glides on after release; the direction need not
// be unit length.
struct LiquifyParams {
    LiquifyMode mode = LiquifyMode::Push;
    double radius = 40;
    double pressure = 0.5;
    double distortion = 0;
    double pointerPressure = 1;
    double amount = 1;
    double dirX = 0;
    double dirY = 0;
};

// How hard a dab acts, 0-1: the pen's pressure weighed by `pressure`, times `amount`.
double liquifyStrength(LiquifyParams const& params);

// The pixels a dab centred at (x, y) reads: its square plus a pixel of margin,
// cut to a width x height canvas. Empty when it lies outside.
IntRect liquifyRegion(double x, double y, double radius, int width, int height);

// Buffers one dab needs, kept between dabs so a stroke allocates nothing.
struct LiquifyScratch {
    std::vector<std::uint8_t> source; // the region with a border, read-only during the dab
    std::vector<float> sx, sy, weight;
};

// Warps `layer` under one dab centred at (x, y) (layer pixels). Every source is
// read from a copy of the region taken before the dab, so one dab's moves never
// feed into each other. `baseline` (the layer as it was before liquify began, same
// size, or an empty view) is what `Reconstruct` blends back towards. Returns the
// rectangle of layer pixels the dab may have changed (empty when none).
IntRect liquifyDab(BitmapView layer, ConstBitmapView baseline, double x, double y,
                   LiquifyParams const& params, LiquifyScratch& scratch);

} // namespace pm::raster
