#pragma once

#include "brush/StrokePoint.h"
#include "raster/Bitmap.h"
#include "raster/Color.h"
#include <span>

namespace pm::tools {

// Width of a pen mark at a pressure; the eraser keeps the full size.
double penWidth(double size, double pressure, bool constantWidth);

// A pen or eraser stroke in one opaque colour: a lone point is a disc, otherwise
// quadratic curves through the midpoints between samples, each piece as wide as the
// pressure at its middle.
void drawPenPoints(raster::BitmapView target, std::span<const brush::StrokePoint> points, double size,
                   bool constantWidth, raster::ColorF color);

} // namespace pm::tools
