/*
 * Maps a pointer sample to a pressure: 1 for non-pen input or when pressure is off, and for pens
 * the reading held in 0.05..1.
 */
#include "brush/PointerInput.h"

#include <algorithm>
#include <cmath>

namespace pm::brush {

namespace {

double unitOrZero(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0;
}

} // namespace

double normalizePenPressure(std::string_view pointerType, double pressure, double fallback) {
    if (pointerType != "pen")
        return 1;
    double p = unitOrZero(pressure);
    // A reading of 0 or NaN uses the fallback: fallback 0.6 gives 0.6, and fallback 0 gives the
    // 0.05 floor.
    if (p > 0)
        return std::max(0.05, p);
    return std::max(0.05, unitOrZero(fallback));
}

double pressureForInput(std::string_view pointerType, double pressure, bool enabled, double fallback) {
    return enabled ? normalizePenPressure(pointerType, pressure, fallback) : 1;
}

} // namespace pm::brush
