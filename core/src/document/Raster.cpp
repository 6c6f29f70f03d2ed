/*
 * Allocates and manages the byte storage behind rasters. allocateZeroed returns zero-filled memory
 * but skips writing where the platform already guarantees zeros. ZeroedBytes owns such a block
 * through malloc and free and copies it in full when copied. Raster checks its size when
 * constructed and offers whole-raster fills, packed block copies and a source-over draw at the
 * origin.
 */
#include "document/Raster.h"

#include "document/Blend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __EMSCRIPTEN__
#include <unistd.h>
#endif

namespace pm {

namespace {

std::uint8_t* allocateBytes(size_t size) {
    // Zero bytes gives null with no allocation. The copy paths skip memcpy when the size is 0.
    if (size == 0)
        return nullptr;
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    // An allocation failure surfaces as std::bad_alloc, just as operator new would report it.
    if (!p)
        throw std::bad_alloc();
    return p;
}

std::uint8_t* allocateZeroed(size_t size) {
    if (size == 0)
        return nullptr;
#ifdef __EMSCRIPTEN__
    // The allocator takes memory from the break and never gives it back, and wasm
    // memory past the break has never been written: only the part of the block
    // below the old break can hold old bytes. (No threads share this heap.)
    auto fresh = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::uint8_t* p = allocateBytes(size);
    auto start = reinterpret_cast<std::uintptr_t>(p);
    // For example, if the break is at 1000 and a 300-byte block comes back at 900, only bytes 900
    // to 999 are cleared. A block wholly above the old break clears nothing, and one wholly below
    // it clears all of its bytes.
    std::memset(p, 0, std::clamp(fresh, start, start + size) - start);
    return p;
#else
    // calloc skips the clearing for pages fresh from the system.
    auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (!p)
        throw std::bad_alloc();
    return p;
#endif
}

// Each side is checked together with the other as one whole raster. Negative sides count as 0.
int checkedSide(int side, int other) {
    if (!rasterFits(std::max(0, side), std::max(0, other)))
        throw SketchSizeError(SketchTooLargeMessage);
    return std::max(0, side);
}

} // namespace

void ZeroedBytes::Free::operator()(std::uint8_t* p) const {
    std::free(p);
}

ZeroedBytes::ZeroedBytes(size_t size) : m_bytes(allocateZeroed(size)), m_size(size) {}

// A copy uses plain allocation, because every byte is overwritten straight away.
ZeroedBytes::ZeroedBytes(ZeroedBytes const& other)
    : m_bytes(allocateBytes(other.m_size)), m_size(other.m_size) {
    if (m_size)
        std::memcpy(m_bytes.get(), other.m_bytes.get(), m_size);
}

ZeroedBytes& ZeroedBytes::operator=(ZeroedBytes const& other) {
    if (this != &other) {
        // The existing block is reused when the sizes match, and replaced otherwise.
        if (m_size != other.m_size) {
            m_bytes.reset(allocateBytes(other.m_size));
            m_size = other.m_size;
        }
        if (m_size)
            std::memcpy(m_bytes.get(), other.m_bytes.get(), m_size);
    }
    return *this;
}

// Member order (width, height, pixels) makes both size checks run before blockBytes sizes the
// buffer, so an oversize raster throws before allocating.
Raster::Raster(int width, int height)
    : m_width(checkedSide(width, height)), m_height(checkedSide(height, width)),
      m_pixels(blockBytes(m_width, m_height)) {}

void Raster::clear() {
    std::fill(m_pixels.begin(), m_pixels.end(), std::uint8_t{0});
}

void Raster::fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::uint8_t* p = m_pixels.data();
    size_t count = m_pixels.size() / 4;
    for (size_t i = 0; i < count; ++i, p += 4) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
}

void Raster::copyFrom(Raster const& other) {
    m_width = other.m_width;
    m_height = other.m_height;
    // Goes through ZeroedBytes copy assignment, which reuses the storage when the byte counts
    // match.
    m_pixels = other.m_pixels;
}

void Raster::readBlock(PixelRect const& rect, std::uint8_t* out) const {
    // Nothing here checks bounds. Rows are copied straight through pixel(), so the rect must
    // already lie inside the raster.
    size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    for (int row = 0; row < rect.height; ++row)
        std::memcpy(out + row * rowBytes, pixel(rect.x, rect.y + row), rowBytes);
}

void Raster::writeBlock(PixelRect const& rect, std::uint8_t const* block) {
    size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    for (int row = 0; row < rect.height; ++row)
        std::memcpy(pixel(rect.x, rect.y + row), block + row * rowBytes, rowBytes);
}

void Raster::drawAtOrigin(std::uint8_t const* pixels, int width, int height) {
    int w = std::min(width, m_width);
    int h = std::min(height, m_height);
    if (w <= 0 || h <= 0)
        return;
    // The source stride uses the picture's full width even when only w columns fit, so rows of a
    // cut-off picture still line up.
    size_t srcStride = static_cast<size_t>(width) * 4;
    for (int row = 0; row < h; ++row) {
        std::uint8_t const* src = pixels + row * srcStride;
        std::uint8_t* dst = pixel(0, row);
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            // Opaque source pixels, and pixels over an empty destination, are copied outright.
            // Every other pixel goes through blendSourceOver.
            if (src[3] == 255 || dst[3] == 0)
                std::memcpy(dst, src, 4);
            else
                blendSourceOver(dst, src);
        }
    }
}

} // namespace pm
