#pragma once

#include "document/Rect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pm {

// Byte storage that starts out zeroed. A new layer of a huge sketch is hundreds of
// megabytes: writing zeros over wasm memory that was just grown (and so is zero
// already) touches every page and costs seconds, so only bytes that may have been
// used before are cleared.
class ZeroedBytes {
  public:
    ZeroedBytes() = default;
    explicit ZeroedBytes(size_t size);
    ZeroedBytes(ZeroedBytes const& other);
    ZeroedBytes(ZeroedBytes&& other) noexcept
        : m_bytes(std::move(other.m_bytes)), m_size(std::exchange(other.m_size, 0)) {}
    ZeroedBytes& operator=(ZeroedBytes const& other);
    ZeroedBytes& operator=(ZeroedBytes&& other) noexcept {
        m_bytes = std::move(other.m_bytes);
        m_size = std::exchange(other.m_size, 0);
        return *this;
    }

    std::uint8_t* data() { return m_bytes.get(); }
    std::uint8_t const* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + m_size; }

  private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Free> m_bytes;
    size_t m_size = 0;
};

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
    std::span<std::uint8_t> bytes() { return {m_pixels.data(), m_pixels.size()}; }
    std::span<std::uint8_t const> bytes() const { return {m_pixels.data(), m_pixels.size()}; }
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
    ZeroedBytes m_pixels;
};

using RasterPtr = std::shared_ptr<Raster>;

// Byte sizes are worked out in 64 bits: in wasm `size_t` is 32 bits wide, and a
// 32768 x 32768 layer would wrap to a 0-byte buffer.
inline std::uint64_t rasterBytes(int width, int height) {
    return static_cast<std::uint64_t>(width < 0 ? 0 : width) *
           static_cast<std::uint64_t>(height < 0 ? 0 : height) * 4u;
}

// The largest raster a document may hold: 512 MiB (134217728 pixels, e.g. 11585 x 11585).
// wasm memory ends at 4 GiB, and a sketch needs room for at least its layers (two for a
// reference sketch), the flatten, a whole-layer stroke snapshot and the history.
inline constexpr std::uint64_t MaxRasterBytes = std::uint64_t{512} * 1024 * 1024;

inline bool rasterFits(int width, int height) {
    return width >= 0 && height >= 0 && rasterBytes(width, height) <= MaxRasterBytes;
}

// Blocks are parts of a raster that fits, so their sizes fit `size_t` as well.
inline size_t blockBytes(int width, int height) {
    return static_cast<size_t>(rasterBytes(width, height));
}

// Shown unchanged by the screen that tried to open the sketch.
inline constexpr char const* SketchTooLargeMessage = "This sketch is too large to open.";
inline constexpr char const* SketchWithoutSizeMessage = "This sketch has no size and cannot be opened.";

// Why a sketch of this size cannot be opened, or nothing when it can.
inline std::optional<std::string> sketchSizeError(int width, int height) {
    if (width < 1 || height < 1)
        return std::string(SketchWithoutSizeMessage);
    if (!rasterFits(width, height))
        return std::string(SketchTooLargeMessage);
    return std::nullopt;
}

// Thrown by the native constructors; the wasm face checks the size before constructing.
struct SketchSizeError : std::length_error {
    explicit SketchSizeError(std::string const& message) : std::length_error(message) {}
};

} // namespace pm
