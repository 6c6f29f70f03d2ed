/*
 * Applies a chain of colour filters to a bitmap in place. Each filter maps a channel value on its
 * own, so the whole chain is first folded into one 256-entry table. The red, green and blue bytes
 * of every pixel are then looked up in that table, and alpha is left alone.
 */
#include "raster/Filters.h"

#include <algorithm>
#include <array>

namespace pm::raster {

void applyFilters(BitmapView bitmap, const FilterChain& filters) {
    if (filters.empty())
        return;
    // Every filter maps each channel on its own, so the whole chain is one 256-entry table.
    std::array<uint8_t, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        double v = i / 255.0;
        for (const ColorFilter& f : filters) {
            switch (f.kind) {
            case ColorFilter::Kind::Brightness:
                v = v * std::max(0.0, f.amount);
                break;
            case ColorFilter::Kind::Contrast:
                v = (v - 0.5) * std::max(0.0, f.amount) + 0.5;
                break;
            case ColorFilter::Kind::Invert: {
                double k = std::clamp(f.amount, 0.0, 1.0);
                v = v * (1 - k) + (1 - v) * k;
                break;
            }
            }
            // Clamping after each step means every filter sees 0..1. For example, brightness 1.5
            // turns byte 191 into about 1.12, which clamps to 1, and a following invert of 1 gives
            // 0.
            v = std::clamp(v, 0.0, 1.0);
        }
        lut[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v * 255.0 + 0.5);
    }
    for (int y = 0; y < bitmap.height(); ++y) {
        uint8_t* p = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 4) {
            p[0] = lut[p[0]];
            p[1] = lut[p[1]];
            p[2] = lut[p[2]];
        }
    }
}

} // namespace pm::raster
