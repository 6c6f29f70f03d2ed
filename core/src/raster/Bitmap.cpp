/*
 * Fills, resizes and copies owned RGBA8 surfaces, checking every size against the byte cap before
 * anything is allocated.
 */
#include "raster/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pm::raster {

void BitmapView::fill(Rgba8 c) const {
    for (int y = 0; y < m_height; ++y) {
        uint8_t* p = row(y);
        for (int x = 0; x < m_width; ++x, p += 4) {
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
}

void Bitmap::resize(int width, int height) {
    // Checked before any member changes, so a refused size leaves the surface as it was.
    if (!fits(width, height))
        throw std::length_error("surface too large");
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    m_pixels.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4, 0);
}

Bitmap Bitmap::copyOf(ConstBitmapView src) {
    Bitmap out(src.width(), src.height());
    // Copied row by row because the source stride may exceed width × 4, as for a sub-view.
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(out.view().row(y), src.row(y), static_cast<std::size_t>(src.width()) * 4);
    return out;
}

} // namespace pm::raster
