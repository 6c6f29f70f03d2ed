#pragma once

#include "raster/Bitmap.h"

#include <vector>

namespace pm::raster {

// The colour filters a canvas `filter` string can carry, applied in order to colour
// channels (alpha untouched), as CSS defines them.
struct ColorFilter {
    enum class Kind { Brightness, Contrast, Invert };
    Kind kind;
    double amount;
};

using FilterChain = std::vector<ColorFilter>;

void applyFilters(BitmapView bitmap, const FilterChain& filters);

} // namespace pm::raster
