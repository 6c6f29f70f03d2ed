/*
 * Moves the background between opaque-on-white and transparent by treating white as the paper. For
 * an opaque pixel, restorePaper undoes knockOutPaper up to rounding: the removed white share `m`
 * comes back as 255 minus the new alpha.
 */
#include "document/Paper.h"

#include <algorithm>
#include <cmath>

namespace pm {

namespace {

std::uint8_t roundClamp(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

} // namespace

void knockOutPaper(Raster& background) {
    std::uint8_t* p = background.data();
    size_t count = background.byteSize() / 4;
    for (size_t i = 0; i < count; ++i, p += 4) {
        if (p[3] == 0)
            continue;
        // Example: light pink (255,200,200) gives m = 200 and s = 55, so it becomes pure red at
        // alpha 55. Restoring gives 55 + 200 = 255 and 0 + 200 = 200.
        int m = std::min({p[0], p[1], p[2]});
        int s = 255 - m;
        // Pure white has no colour left, so it becomes fully transparent.
        if (s == 0) {
            p[0] = p[1] = p[2] = p[3] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c)
            p[c] = roundClamp((p[c] - m) * 255.0 / s);
        p[3] = roundClamp(p[3] * static_cast<double>(s) / 255.0);
    }
}

void restorePaper(Raster& background) {
    std::uint8_t* p = background.data();
    size_t count = background.byteSize() / 4;
    for (size_t i = 0; i < count; ++i, p += 4) {
        int a = p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
        p[3] = 255;
    }
}

} // namespace pm
