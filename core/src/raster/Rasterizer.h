#pragma once

#include "raster/Mask.h"
#include "raster/Path.h"

#include <optional>

namespace pm::raster {

// The general coverage path: any path, either fill rule, anti-aliased with exact
// horizontal span coverage and 16 sub-scanlines per pixel row. Clipped to `clip`
// when given. Fast kernels elsewhere are checked against this one.
Mask rasterizePath(const Path& path, FillRule rule = FillRule::NonZero, std::optional<IntRect> clip = {});

} // namespace pm::raster
