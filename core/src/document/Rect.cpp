#include "document/Rect.h"

#include <algorithm>
#include <cmath>

namespace pm {

DirtyRect unionRect(DirtyRect const& a, DirtyRect const& b) {
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    double left = std::min(a.left, b.left);
    double top = std::min(a.top, b.top);
    double right = std::max(a.left + a.width, b.left + b.width);
    double bottom = std::max(a.top + a.height, b.top + b.height);
    return {left, top, right - left, bottom - top};
}

std::optional<PixelRect> clipToCanvas(DirtyRect const& rect, int canvasWidth, int canvasHeight) {
    if (rect.isEmpty() || canvasWidth <= 0 || canvasHeight <= 0)
        return std::nullopt;
    // Clamp in double first: a huge or infinite rect must not overflow the int conversion.
    double x = std::max(0.0, std::floor(rect.left));
    double y = std::max(0.0, std::floor(rect.top));
    double right = std::min(static_cast<double>(canvasWidth), std::ceil(rect.left + rect.width));
    double bottom = std::min(static_cast<double>(canvasHeight), std::ceil(rect.top + rect.height));
    if (!(right > x) || !(bottom > y))
        return std::nullopt;
    return PixelRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(right - x),
                     static_cast<int>(bottom - y)};
}

} // namespace pm
