#pragma once

#include <optional>

namespace pm::brush {

// One point of a brush stroke with the values the dynamics read. Optional values are
// the ones a point may not carry (no velocity without timing, tilt only from pens).
struct BrushStrokePoint {
    double x{0};
    double y{0};
    double pressure{1};
    std::optional<double> time;
    double arcLength{0};
    std::optional<double> strokeProgress;
    std::optional<double> velocity;
    std::optional<double> opacityPressure;
    std::optional<double> tiltMagnitude;
};

} // namespace pm::brush
