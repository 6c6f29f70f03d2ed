#pragma once

#include <string_view>

namespace pm::brush {

// Pen pressure kept in 0.05..1; a pen sample reporting 0 keeps `fallback`. Mice and
// touch always press fully.
double normalizePenPressure(std::string_view pointerType, double pressure, double fallback = 0);
double pressureForInput(std::string_view pointerType, double pressure, bool enabled, double fallback = 0);

} // namespace pm::brush
