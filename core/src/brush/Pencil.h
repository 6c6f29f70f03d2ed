#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "raster/Bitmap.h"
#include "raster/Composite.h"
#include <optional>
#include <span>

namespace pm::brush {

// The pencil: a continuous path with the pencil brush (multiplied, lighter when light).
// On a scratch surface that is multiplied onto the layer afterwards, pass source-over as
// `composite`: multiplying each overlapping piece onto the last would turn any coloured
// pencil black.
void drawPencilStroke(raster::BitmapView target, std::span<const BrushStrokePoint> points,
                      const ResolvedBrushSettings& pencil,
                      std::optional<raster::CompositeOp> composite = std::nullopt);

// Paper tooth over a rectangle of what the pencil drew; the rectangle's corner anchors
// the noise so it does not crawl as the box grows.
void applyPencilGrain(raster::BitmapView target, int x, int y, int width, int height, double strength = 100);

} // namespace pm::brush
