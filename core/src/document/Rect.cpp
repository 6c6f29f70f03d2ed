/*
 * Merges and clips the real-valued dirty areas; integer pixel rectangles appear only from
 * clipToCanvas.
 */
#include "document/Rect.h"

#include <algorithm>
#include <cmath>

namespace pm {

raster::FloatRect unionRect(raster::FloatRect const& a, raster::FloatRect const& b) {
    // An empty rect adds nothing, so it never stretches the union toward its own origin.
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    double left = std::min(a.x, b.x);
    double top = std::min(a.y, b.y);
    double right = std::max(a.x + a.width, b.x + b.width);
    double bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

std::optional<PixelRect> clipToCanvas(raster::FloatRect const& rect, int canvasWidth, int canvasHeight) {
    if (rect.empty() || canvasWidth <= 0 || canvasHeight <= 0)
        return std::nullopt;
    // Clamp in double first: a huge or infinite rect must not overflow the int conversion.
    double x = std::max(0.0, std::floor(rect.x));
    double y = std::max(0.0, std::floor(rect.y));
    double right = std::min(static_cast<double>(canvasWidth), std::ceil(rect.x + rect.width));
    double bottom = std::min(static_cast<double>(canvasHeight), std::ceil(rect.y + rect.height));
    // The negated tests also catch NaN, and a rect wholly off the canvas ends here.
    if (!(right > x) || !(bottom > y))
        return std::nullopt;
    // For example, x -2.5 and width 10 on a 6-wide canvas give x 0, right ceil(7.5) = 8 clamped to
    // 6, and width 6.
    return PixelRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(right - x),
                     static_cast<int>(bottom - y)};
}

} // namespace pm
