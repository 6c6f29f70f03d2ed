#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "brush/StrokePoint.h"
#include <span>
#include <vector>

namespace pm::brush {

// Appends a stabilised sample with its arc length, progress and (when the point brings
// one or the brush reacts to speed) smoothed velocity.
void appendBrushPoint(std::vector<BrushStrokePoint>& points, const StrokePoint& point,
                      const BrushSettings* definition);
void appendBrushPoint(std::vector<BrushStrokePoint>& points, const BrushStrokePoint& point,
                      const BrushSettings* definition);

// Arc length and progress recomputed from the positions, as a whole-stroke drawing needs.
std::vector<BrushStrokePoint> withArcLengths(std::span<const BrushStrokePoint> points);

// The point a fraction t of the way from a to b. Optional values missing at one end take
// the other end's; velocity is carried only when asked for.
BrushStrokePoint interpolatePoint(const BrushStrokePoint& a, const BrushStrokePoint& b, double t,
                                  bool withVelocity);

} // namespace pm::brush
