#pragma once
// PNG scanline filtering for our own layer PNGs. The canvas round trip
// premultiplies alpha and drifts partly transparent colours, so layers are
// encoded from the core's straight-alpha pixels: rows are filtered here and
// the deflate stream is made outside the core. Decoding undoes the filters
// of any non-interlaced PNG a browser writes and widens it to RGBA8.

#include <cstddef>
#include <cstdint>

namespace pm::codec {

/// Bytes of the filtered image of an RGBA8 raster: one filter byte plus the
/// row's pixels, per row.
constexpr std::size_t filteredSize(std::uint32_t width, std::uint32_t height) {
    return static_cast<std::size_t>(height) * (1 + static_cast<std::size_t>(width) * 4);
}

/// Filters `height` rows of straight RGBA8 (`width` × 4 bytes each, packed)
/// into `out` (filteredSize bytes). Each row gets the filter whose output
/// has the smallest sum of absolute values, the usual predictor of how well
/// deflate will do.
void filterRgbaRows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* out);

/// PNG colour types.
enum class PngColor : std::uint8_t { Gray = 0, Rgb = 2, Palette = 3, GrayAlpha = 4, Rgba = 6 };

struct PngLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colorType = 0;
    std::uint8_t bitDepth = 0;
};

/// Whether a colour type and bit depth pair is one PNG allows (and so one
/// `unfilterToRgba` reads).
bool supportedLayout(std::uint8_t colorType, std::uint8_t bitDepth);

/// Bytes of one unfiltered row, without its filter byte; 0 for a layout
/// that is not supported.
std::size_t rowBytes(PngLayout const& layout);

/// Undoes the row filters of the inflated image data of a non-interlaced
/// PNG and writes its pixels as straight RGBA8 to `rgba` (width × height × 4
/// bytes). 16-bit samples keep their high byte. `palette` holds 256 RGBA
/// entries for palette images (ignored otherwise; entries past the PLTE are
/// opaque black, as a decoder may choose). Returns false, leaving `rgba` in
/// an unspecified state, when the data is too short, a row has an unknown
/// filter type or the layout is not supported.
bool unfilterToRgba(const std::uint8_t* data, std::size_t size, PngLayout const& layout,
                    const std::uint8_t* palette, std::uint8_t* rgba);

} // namespace pm::codec
