#pragma once

#include "brush/BrushSettings.h"

#include "raster/Composite.h"

namespace pm::brush {

// Edge softness of a dab or path piece of diameter d, as a blur standard deviation in px.
// Blurs at or below half a pixel are not applied.
double softnessBlur(const ResolvedBrushSettings& brush, double diameter);
// Horizontal squash 0..1 of a dab from pen pressure (pen input only).
double pressureSquash(const ResolvedBrushSettings& brush, double pressure);
// Alpha 0..1 of one dab from flow, opacity, pressure, render mode and wet paint.
double dabAlpha(const ResolvedBrushSettings& brush, double pressure = 1, double extra = 1, double scale = 1);
// Alpha of a whole run drawn in one pass, made to read like overlapping dabs.
double pathAlphaBoost(double alpha);
// Composite operation of the brush's dabs.
raster::CompositeOp brushCompositeOperation(const ResolvedBrushSettings& brush);

constexpr double BlurThreshold = 0.5;

} // namespace pm::brush
