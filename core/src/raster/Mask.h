#pragma once

#include "raster/Geometry.h"

#include <cstddef>
#include <vector>

namespace pm::raster {

// Coverage of a shape, 0..1 per pixel, over `bounds` in target pixel coordinates.
// The shape of a dab lives here; how it lands on a layer is the compositor's business.
struct Mask {
    IntRect bounds;
    std::vector<float> coverage;

    Mask() = default;
    explicit Mask(IntRect r)
        : bounds(r),
          coverage(r.empty() ? 0 : static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height),
                   0.0f) {}

    bool empty() const { return bounds.empty(); }
    float* row(int y) { return coverage.data() + static_cast<std::size_t>(y - bounds.y) * bounds.width; }
    const float* row(int y) const {
        return coverage.data() + static_cast<std::size_t>(y - bounds.y) * bounds.width;
    }
    // Coverage at target pixel (x, y); 0 outside the bounds.
    float at(int x, int y) const { return bounds.contains(x, y) ? row(y)[x - bounds.x] : 0.0f; }
    double total() const {
        double s = 0;
        for (float v : coverage)
            s += v;
        return s;
    }
};

} // namespace pm::raster
