/*
 * Composites a document's layers over opaque white and shrinks pictures by area averaging.
 * flattenRows is the shared compositor: it fills its output with white, then blends each visible
 * layer into it, bottom to top, over a chosen range of rows. flattenLayers runs it over every row.
 * flattenDownscaled runs it over only the band of source rows that one output row covers,
 * reflattening only when that band changes. downscale is a separate, alpha-weighted average for
 * any raster. thumbnailSize and stillSize only work out target sizes.
 */
#include "document/Flatten.h"

#include "document/Blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pm {

namespace {

// Rows [rowBegin, rowEnd) of the flattened picture into `out`, which holds just those rows.
void flattenRows(std::vector<Layer> const& layers, int width, int height, int rowBegin, int rowEnd,
                 std::uint8_t* out) {
    // Byte offset of `rowBegin` in a full-size layer: layers are read at their own rows, while
    // `out` is written from its start.
    size_t offset = static_cast<size_t>(rowBegin) * static_cast<size_t>(width) * 4;
    size_t count = static_cast<size_t>(rowEnd - rowBegin) * static_cast<size_t>(width);
    // All four channels are set to 255, so every pixel starts opaque white and each layer blends
    // over an opaque base.
    std::memset(out, 255, count * 4);
    for (auto const& layer : layers) {
        // Hidden layers, layers at zero or negative opacity and layers with no canvas add nothing.
        if (!layer.meta.visible || layer.meta.opacity <= 0 || !layer.canvas)
            continue;
        auto const& src = *layer.canvas;
        // The row offset assumes the document's width, so layers of any other size are skipped.
        if (src.width() != width || src.height() != height)
            continue;
        // Maps opacity in percent to 0..256, e.g. 50 -> 128 and 100 -> 256; the clamp caps values
        // above 100 at 256.
        std::uint32_t alpha256 =
            static_cast<std::uint32_t>(std::clamp(layer.meta.opacity, 0, 100) * 256 / 100);
        std::uint8_t const* s = src.data() + offset;
        std::uint8_t* d = out;
        for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
            // An opaque source at full opacity simply replaces the colour; the destination alpha
            // stays 255.
            if (s[3] == 255 && alpha256 == 256) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            } else if (s[3] != 0) {
                blendOverOpaque(d, s, alpha256);
            }
        }
    }
}

// The source span [first, last) an output column or row of a downscale averages.
struct Span {
    int first = 0;
    int last = 0;
};

// Example: 10 source pixels into 4 gives factor 2.5, so index 0 spans [0,2) and index 1 spans
// [2,5). When scaling up, each span keeps at least one pixel, e.g. 3 into 5 gives index 4 the span
// [2,3).
Span boxSpan(int index, double factor, int sourceSide) {
    int first = static_cast<int>(std::floor(index * factor));
    int last = std::max(first + 1, std::min(sourceSide, static_cast<int>(std::floor((index + 1) * factor))));
    return {std::min(first, sourceSide - 1), last};
}

} // namespace

void flattenLayers(std::vector<Layer> const& layers, int width, int height, Raster& out) {
    if (out.width() != width || out.height() != height)
        out = Raster(width, height);
    flattenRows(layers, width, height, 0, height, out.data());
}

void flattenDownscaled(std::vector<Layer> const& layers, int width, int height, Size size, Raster& out) {
    if (out.width() != size.width || out.height() != size.height)
        out = Raster(size.width, size.height);
    if (width <= 0 || height <= 0) {
        out.clear();
        return;
    }
    // Source pixels per output pixel on each axis.
    double fx = static_cast<double>(width) / size.width;
    double fy = static_cast<double>(height) / size.height;
    // Column spans are the same for every output row, so they are computed once.
    std::vector<Span> columns(static_cast<size_t>(size.width));
    for (int x = 0; x < size.width; ++x)
        columns[static_cast<size_t>(x)] = boxSpan(x, fx, width);
    size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<std::uint8_t> band;
    // {-1,-1} matches no real span, so the first output row always flattens its band.
    Span flattened{-1, -1};
    for (int y = 0; y < size.height; ++y) {
        Span rows = boxSpan(y, fy, height);
        // When scaling up, several output rows share one source span, and the band already in hand
        // is reused.
        if (rows.first != flattened.first || rows.last != flattened.last) {
            // The band holds just the span's rows at full width, so its memory grows with the
            // span's height, not the document's.
            band.resize(static_cast<size_t>(rows.last - rows.first) * rowBytes);
            flattenRows(layers, width, height, rows.first, rows.last, band.data());
            flattened = rows;
        }
        std::uint8_t* o = out.pixel(0, y);
        for (auto const& column : columns) {
            // The band is opaque, so the weighted average of `downscale` is a plain mean.
            std::uint64_t r = 0, g = 0, b = 0;
            for (int row = 0; row < rows.last - rows.first; ++row) {
                std::uint8_t const* p = band.data() + static_cast<size_t>(row) * rowBytes + column.first * 4u;
                for (int x = column.first; x < column.last; ++x, p += 4) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            }
            // `n` is the box's pixel count; (2r + n) / (2n) rounds the mean to nearest, e.g. r =
            // 5, n = 2 gives 12 / 4 = 3.
            std::uint64_t n = static_cast<std::uint64_t>(rows.last - rows.first) *
                              static_cast<std::uint64_t>(column.last - column.first);
            o[0] = static_cast<std::uint8_t>((2 * r + n) / (2 * n));
            o[1] = static_cast<std::uint8_t>((2 * g + n) / (2 * n));
            o[2] = static_cast<std::uint8_t>((2 * b + n) / (2 * n));
            o[3] = 255;
            o += 4;
        }
    }
}

// The width is fixed at the target and the height keeps the aspect ratio, e.g. 1920x1080 at 72
// gives 72x41 (40.5 rounds up); the height is never below 1.
Size thumbnailSize(int width, int height, int targetWidth) {
    if (width <= 0)
        return {targetWidth, 1};
    int h = static_cast<int>(std::floor(static_cast<double>(targetWidth) * height / width + 0.5));
    return {targetWidth, std::max(1, h)};
}

// Example: 4000x3000 with longestSide 1600 gives factor 0.4, so 1600x1200; pictures already within
// the limit keep their size.
Size stillSize(int width, int height, int longestSide) {
    int longest = std::max(width, height);
    double factor = longest > longestSide ? static_cast<double>(longestSide) / longest : 1.0;
    auto scaled = [&](int side) { return std::max(1, static_cast<int>(std::floor(side * factor + 0.5))); };
    return {scaled(width), scaled(height)};
}

void downscale(Raster const& source, Size size, Raster& out) {
    if (out.width() != size.width || out.height() != size.height)
        out = Raster(size.width, size.height);
    // Cleared first, so output pixels whose sources are all transparent stay fully transparent.
    out.clear();
    int sw = source.width(), sh = source.height();
    if (sw <= 0 || sh <= 0)
        return;
    double fx = static_cast<double>(sw) / size.width;
    double fy = static_cast<double>(sh) / size.height;
    for (int y = 0; y < size.height; ++y) {
        int sy0 = static_cast<int>(std::floor(y * fy));
        int sy1 = std::max(sy0 + 1, std::min(sh, static_cast<int>(std::floor((y + 1) * fy))));
        for (int x = 0; x < size.width; ++x) {
            int sx0 = static_cast<int>(std::floor(x * fx));
            int sx1 = std::max(sx0 + 1, std::min(sw, static_cast<int>(std::floor((x + 1) * fx))));
            // Clamping keeps the span's start inside the source; `sy0` is clamped again on each
            // column, which leaves it unchanged.
            sx0 = std::min(sx0, sw - 1);
            sy0 = std::min(sy0, sh - 1);
            double r = 0, g = 0, b = 0, a = 0;
            int n = 0;
            for (int yy = sy0; yy < sy1; ++yy) {
                std::uint8_t const* p = source.pixel(sx0, yy);
                for (int xx = sx0; xx < sx1; ++xx, p += 4, ++n) {
                    double pa = p[3];
                    r += p[0] * pa;
                    g += p[1] * pa;
                    b += p[2] * pa;
                    a += pa;
                }
            }
            std::uint8_t* o = out.pixel(x, y);
            if (a <= 0 || n == 0)
                continue;
            // Colours are weighted by alpha, so transparent pixels don't darken the result: an
            // opaque red pixel next to a clear one gives colour 255 and alpha 128 (255 / 2
            // rounded).
            o[0] = static_cast<std::uint8_t>(r / a + 0.5);
            o[1] = static_cast<std::uint8_t>(g / a + 0.5);
            o[2] = static_cast<std::uint8_t>(b / a + 0.5);
            o[3] = static_cast<std::uint8_t>(a / n + 0.5);
        }
    }
}

} // namespace pm
