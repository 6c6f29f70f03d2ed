#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "raster/Bitmap.h"
#include <span>

namespace pm::brush {

// The pencil: a continuous path with the pencil brush (multiplied, lighter when light).
void drawPencilStroke(raster::BitmapView target, std::span<const BrushStrokePoint> points,
                      const ResolvedBrushSettings& pencil);

// Paper tooth over a rectangle of what the pencil drew; the rectangle's corner anchors
// the noise so it does not crawl as the box grows.
void applyPencilGrain(raster::BitmapView target, int x, int y, int width, int height, double strength = 100);

} // namespace pm::brush
