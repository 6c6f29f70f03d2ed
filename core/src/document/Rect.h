#pragma once

#include "raster/Geometry.h"

#include <optional>

namespace pm {

// Whole pixels inside a canvas; never empty when it exists.
using PixelRect = raster::IntRect;

// Dirty areas are real-valued, as brushes and tools measure them; only clipping to the
// canvas turns one into whole pixels, so an area far off (or infinite) never overflows an int.
raster::FloatRect unionRect(raster::FloatRect const& a, raster::FloatRect const& b);
std::optional<PixelRect> clipToCanvas(raster::FloatRect const& rect, int canvasWidth, int canvasHeight);

} // namespace pm
