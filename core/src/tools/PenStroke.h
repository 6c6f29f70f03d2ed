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

// The same stroke in pieces: n points make n - 2 curves, each final once the point after
// it is known, then a tail (a lone point's disc, or the straight end) that the next point
// replaces. Drawn in order they give exactly `drawPenPoints`.
std::size_t penCurveCount(std::size_t points);
// Draws curves [from, to) and returns the box they touched.
raster::IntRect drawPenCurves(raster::BitmapView target, std::span<const brush::StrokePoint> points,
                              double size, bool constantWidth, raster::ColorF color, std::size_t from,
                              std::size_t to);
// A box holding everything the tail draws, within `canvas`.
raster::IntRect penTailBounds(std::span<const brush::StrokePoint> points, double size,
                              raster::IntRect canvas);
void drawPenTail(raster::BitmapView target, std::span<const brush::StrokePoint> points, double size,
                 bool constantWidth, raster::ColorF color);

} // namespace pm::tools
