#pragma once

#include <optional>

namespace pm::brush {

// A pointer sample in document pixels: pressure 0..1 (1 for mice and touch), time in ms.
struct StrokePoint {
    double x{0};
    double y{0};
    double pressure{1};
    std::optional<double> time;
};

} // namespace pm::brush
