#pragma once

#include "raster/Color.h"
#include "raster/Geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pm::raster {

// Read-only window on RGBA8 pixels (row-major, not premultiplied, stride in bytes).
class ConstBitmapView {
  public:
    ConstBitmapView() = default;
    ConstBitmapView(std::span<const uint8_t> pixels, int width, int height)
        : ConstBitmapView(pixels.data(), width, height, width * 4) {}
    ConstBitmapView(const uint8_t* data, int width, int height, int stride)
        : m_data(data), m_width(width), m_height(height), m_stride(stride) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    int stride() const { return m_stride; }
    bool empty() const { return m_width <= 0 || m_height <= 0; }
    IntRect rect() const { return {0, 0, m_width, m_height}; }
    const uint8_t* row(int y) const { return m_data + static_cast<std::ptrdiff_t>(y) * m_stride; }
    Rgba8 pixel(int x, int y) const {
        const uint8_t* p = row(y) + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }

  private:
    const uint8_t* m_data{nullptr};
    int m_width{0};
    int m_height{0};
    int m_stride{0};
};

// Writable window on RGBA8 pixels: a layer's raster, a tile, or part of either.
class BitmapView {
  public:
    BitmapView() = default;
    BitmapView(std::span<uint8_t> pixels, int width, int height)
        : BitmapView(pixels.data(), width, height, width * 4) {}
    BitmapView(uint8_t* data, int width, int height, int stride)
        : m_data(data), m_width(width), m_height(height), m_stride(stride) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    int stride() const { return m_stride; }
    bool empty() const { return m_width <= 0 || m_height <= 0; }
    IntRect rect() const { return {0, 0, m_width, m_height}; }
    uint8_t* row(int y) const { return m_data + static_cast<std::ptrdiff_t>(y) * m_stride; }
    Rgba8 pixel(int x, int y) const {
        const uint8_t* p = row(y) + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    void setPixel(int x, int y, Rgba8 c) const {
        uint8_t* p = row(y) + x * 4;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    }
    // The part of this view inside `r` (clipped), with its own origin at r's corner.
    BitmapView sub(IntRect r) const {
        r = r.intersected(rect());
        if (r.empty())
            return {};
        return {row(r.y) + r.x * 4, r.width, r.height, m_stride};
    }
    void fill(Rgba8 c) const;
    void clear() const { fill({}); }

    operator ConstBitmapView() const { return {m_data, m_width, m_height, m_stride}; }

  private:
    uint8_t* m_data{nullptr};
    int m_width{0};
    int m_height{0};
    int m_stride{0};
};

// An owned RGBA8 surface. resize() keeps the allocation when it can, so scratch
// surfaces can be reused from dab to dab without touching the allocator.
class Bitmap {
  public:
    Bitmap() = default;
    Bitmap(int width, int height) { resize(width, height); }

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return m_width <= 0 || m_height <= 0; }
    IntRect rect() const { return {0, 0, m_width, m_height}; }

    // The most a surface may hold (512 MiB). Sizes are worked out in 64 bits, since
    // `size_t` is 32 bits wide in wasm and a large picture would wrap to a tiny buffer.
    static constexpr uint64_t MaxBytes = uint64_t{512} * 1024 * 1024;
    static bool fits(int width, int height) {
        return static_cast<uint64_t>(std::max(0, width)) * static_cast<uint64_t>(std::max(0, height)) * 4 <=
               MaxBytes;
    }

    // Resizes and clears to transparent; throws std::length_error past `MaxBytes`.
    void resize(int width, int height);

    BitmapView view() { return {m_pixels.data(), m_width, m_height, m_width * 4}; }
    ConstBitmapView view() const { return {m_pixels.data(), m_width, m_height, m_width * 4}; }
    operator ConstBitmapView() const { return view(); }

    std::span<uint8_t> pixels() { return m_pixels; }
    std::span<const uint8_t> pixels() const { return m_pixels; }
    Rgba8 pixel(int x, int y) const { return view().pixel(x, y); }
    void setPixel(int x, int y, Rgba8 c) { view().setPixel(x, y, c); }
    void fill(Rgba8 c) { view().fill(c); }
    void clear() { view().clear(); }

    static Bitmap copyOf(ConstBitmapView src);

  private:
    std::vector<uint8_t> m_pixels;
    int m_width{0};
    int m_height{0};
};

} // namespace pm::raster
