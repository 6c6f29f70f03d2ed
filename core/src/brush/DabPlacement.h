#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include <span>
#include <vector>

namespace pm::brush {

// Spacing as a fraction of the dab diameter; moving grain may sit closer together.
double spacingFraction(const BrushSettings& brush);
// Distance to the next dab at a point: pressure, dynamics and speed included.
double spacingAt(const ResolvedBrushSettings& brush, const BrushStrokePoint& point);
// Spacing of a full-size dab, for row offsets and bounds.
double baseSpacing(const ResolvedBrushSettings& brush);

// Dabs along a -> b after `carried` px already travelled since the last dab. Appends them
// to `out` and returns the distance carried past b.
double placeDabsAlong(const ResolvedBrushSettings& brush, const BrushStrokePoint& a,
                      const BrushStrokePoint& b, double carried, std::vector<BrushStrokePoint>& out);

// Every dab of a whole stroke; the first lies one spacing in, the end point closes it.
std::vector<BrushStrokePoint> placeWholeStroke(const ResolvedBrushSettings& brush,
                                               std::span<const BrushStrokePoint> points);

// A long run of new points cut to about 32 steps, so a slow frame does not place a dab
// per raw sample.
std::vector<BrushStrokePoint> thinRun(std::span<const BrushStrokePoint> points);

} // namespace pm::brush
