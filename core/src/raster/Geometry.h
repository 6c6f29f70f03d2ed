#pragma once

#include <algorithm>
#include <cmath>

namespace pm::raster {

struct PointF {
    double x{0};
    double y{0};
};

// Integer pixel rectangle; empty when width or height is not positive.
struct IntRect {
    int x{0};
    int y{0};
    int width{0};
    int height{0};

    bool empty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < right() && py < bottom(); }

    IntRect intersected(const IntRect& o) const {
        int l = std::max(x, o.x);
        int t = std::max(y, o.y);
        int r = std::min(right(), o.right());
        int b = std::min(bottom(), o.bottom());
        if (r <= l || b <= t)
            return {};
        return {l, t, r - l, b - t};
    }

    // Smallest rectangle of whole pixels touching the real box [l, r) x [t, b).
    static IntRect enclosing(double l, double t, double r, double b) {
        int il = static_cast<int>(std::floor(l));
        int it = static_cast<int>(std::floor(t));
        int ir = static_cast<int>(std::ceil(r));
        int ib = static_cast<int>(std::ceil(b));
        if (ir <= il || ib <= it)
            return {};
        return {il, it, ir - il, ib - it};
    }
    bool operator==(const IntRect&) const = default;
};

// Real-valued rectangle in pixel units (placements, picture tiles); empty when
// width or height is not positive (or not a number).
struct FloatRect {
    double x{0};
    double y{0};
    double width{0};
    double height{0};

    bool empty() const { return !(width > 0) || !(height > 0); }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    bool operator==(const FloatRect&) const = default;
};

} // namespace pm::raster
