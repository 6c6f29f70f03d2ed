#pragma once

#include "document/Rect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pm {

// A layer's pixels: 8-bit RGBA, not premultiplied, row-major, no padding.
class Raster {
  public:
    Raster() = default;
    Raster(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t byteSize() const { return m_pixels.size(); }
    size_t stride() const { return static_cast<size_t>(m_width) * 4; }

    std::uint8_t* data() { return m_pixels.data(); }
    std::uint8_t const* data() const { return m_pixels.data(); }
    std::span<std::uint8_t> bytes() { return m_pixels; }
    std::span<std::uint8_t const> bytes() const { return m_pixels; }
    std::uint8_t* pixel(int x, int y) { return m_pixels.data() + static_cast<size_t>(y) * stride() + x * 4u; }
    std::uint8_t const* pixel(int x, int y) const {
        return m_pixels.data() + static_cast<size_t>(y) * stride() + x * 4u;
    }

    void clear();
    void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
    void copyFrom(Raster const& other);

    // Blocks are tightly packed rows of the rect's width; the rect must lie inside.
    void readBlock(PixelRect const& rect, std::uint8_t* out) const;
    void writeBlock(PixelRect const& rect, std::uint8_t const* block);

    // Draws a picture at (0, 0) at its own size with source-over; the part outside is cut.
    void drawAtOrigin(std::uint8_t const* pixels, int width, int height);

  private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_pixels;
};

using RasterPtr = std::shared_ptr<Raster>;

inline size_t blockBytes(int width, int height) {
    return static_cast<size_t>(width) * height * 4;
}

} // namespace pm
