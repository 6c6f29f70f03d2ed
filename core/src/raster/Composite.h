#pragma once

#include "raster/Bitmap.h"
#include "raster/Color.h"
#include "raster/Mask.h"

#include <optional>
#include <string_view>

namespace pm::raster {

// The composite operations of a 2D canvas that painting uses: Porter-Duff operators
// and the W3C separable and non-separable blend modes (blended, then source-over).
enum class CompositeOp {
    SourceOver,
    SourceIn,
    DestinationIn,
    DestinationOut,
    Lighter,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    HardLight,
    SoftLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
};

// Canvas names ("source-over", "multiply", ...); unknown names give nothing.
std::optional<CompositeOp> compositeOpFromName(std::string_view name);
std::string_view compositeOpName(CompositeOp op);

// One pixel: `src` (its alpha already scaled by coverage and global alpha) onto `dst`.
ColorF compositePixel(CompositeOp op, ColorF src, ColorF dst);

// compositePixel onto the non-premultiplied bytes at `p`, written back in place.
void compositeOntoBytes(uint8_t* p, CompositeOp op, ColorF src);

// Mask-then-blend: the colour lands through the mask's coverage, times `alpha`. Only
// pixels inside the mask's bounds are touched; operators that clear where the source is
// empty (destination-in, source-in) therefore clear only there, so callers give them
// masks as large as the surface.
void fillMask(BitmapView dst, const Mask& mask, ColorF color, float alpha, CompositeOp op);

// Fills a rectangle (clipped to the target) with a solid colour.
void fillRect(BitmapView dst, IntRect rect, ColorF color, float alpha, CompositeOp op);

// Draws `src` with its top-left corner at integer (x, y).
void drawBitmap(BitmapView dst, ConstBitmapView src, int x, int y, float alpha, CompositeOp op);

} // namespace pm::raster
