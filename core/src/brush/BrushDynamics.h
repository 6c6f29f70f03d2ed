#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"

#include <optional>

namespace pm::brush {

// 0..1 from drawing speed in px/s, eased.
double speedFactor(double velocity);
// How much of a signed speed amount (-100..100) applies at eased speed e.
double speedAmount(double amount, double e);
double smoothstep(double t);

struct DynamicsScale {
    double sizeScale{1};
    double opacityScale{1};
};

struct TaperScale {
    double size{1};
    double opacity{1};
};

DynamicsScale brushDynamics(const ResolvedBrushSettings& brush, const BrushStrokePoint& point);
TaperScale taperFactors(const ResolvedBrushSettings& brush, std::optional<double> progress);
double taperCurve(double t, double tip);
// Diameter in px at a point: size, pressure and dynamics, never below a small floor.
double dabDiameter(const ResolvedBrushSettings& brush, double pressure, const BrushStrokePoint& point);

// The taper set the brush's input selects (the pressure set unless told otherwise).
struct TaperSet {
    double start, end, size, opacity, tip;
};
TaperSet taperSet(const ResolvedBrushSettings& brush);

} // namespace pm::brush
