/*
 * Filters straight RGBA8 rows for PNG encoding, and undoes PNG row filters when decoding, widening
 * each decoded row to RGBA8. On encode, each row either takes a fast path when it equals the row
 * above, or has all five filters weighed in one pass before the cheapest is written after its
 * filter byte. On decode, the layout and data length are checked first. Each row is then rebuilt
 * into a buffer from the previously rebuilt row and handed to widenRow, and the two row buffers
 * swap so "previous" is always the last row built. Both directions share the Paeth predictor.
 */
#include "codec/PngRows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pm::codec {

namespace {

// Values are the PNG filter type bytes stored as each filtered row's first byte; they also index
// the per-filter sums.
enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Predicts from left (a), above (b) and upper-left (c) by picking whichever is nearest to a + b −
// c, with ties going to a, then b. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c is
// chosen.
inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a));
    const int pb = std::abs(p - int(b));
    const int pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// A filtered byte as the signed value the heuristic weighs.
inline unsigned weight(std::uint8_t v) {
    // Reads the byte as two's complement and returns its magnitude: 3 gives 3, 253 (that is −3)
    // gives 3, 128 gives 128.
    return v < 128 ? v : 256u - v;
}

// Used only when encoding, where a neighbour is always 4 bytes back; decoding writes the same
// predictions inline with its own bytes-per-pixel.
inline std::uint8_t predict(Filter f, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    switch (f) {
    case None:
        return 0;
    case Sub:
        return a;
    case Up:
        return b;
    case Average:
        return static_cast<std::uint8_t>((unsigned(a) + unsigned(b)) >> 1);
    case Paeth:
        return paeth(a, b, c);
    }
    return 0;
}

} // namespace

void filterRgbaRows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    // Stands in for the row above the first row, which PNG defines as all zeros.
    std::vector<std::uint8_t> zeroRow(stride, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba + y * stride;
        const std::uint8_t* prev = y ? row - stride : zeroRow.data();
        std::uint8_t* dst = out + y * (stride + 1);

        // Most of a sketch's layer is empty or repeats the row above: those
        // rows filter to zeros without weighing every filter.
        if (std::memcmp(row, prev, stride) == 0) {
            // For the first row prev is the zero row, so Up and None produce the same zero bytes
            // and None is written.
            dst[0] = y ? Up : None;
            std::memset(dst + 1, 0, stride);
            continue;
        }

        // Sums of every filter's output in one pass over the row.
        unsigned long long sums[5] = {0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < stride; ++i) {
            const std::uint8_t x = row[i];
            // Each pixel is four bytes, so the left neighbour is 4 bytes back; the first pixel
            // sees zeros for left and upper-left.
            const std::uint8_t a = i >= 4 ? row[i - 4] : zeros[0];
            const std::uint8_t b = prev[i];
            const std::uint8_t c = i >= 4 ? prev[i - 4] : zeros[0];
            sums[None] += weight(x);
            sums[Sub] += weight(static_cast<std::uint8_t>(x - a));
            sums[Up] += weight(static_cast<std::uint8_t>(x - b));
            sums[Average] += weight(static_cast<std::uint8_t>(x - ((unsigned(a) + unsigned(b)) >> 1)));
            sums[Paeth] += weight(static_cast<std::uint8_t>(x - paeth(a, b, c)));
        }
        // Strict less-than keeps the lower-numbered filter on ties, so None wins a tie against all
        // others.
        Filter best = None;
        for (std::uint8_t f = Sub; f <= Paeth; ++f) {
            if (sums[f] < sums[best])
                best = static_cast<Filter>(f);
        }

        dst[0] = best;
        ++dst;
        if (best == None) {
            std::memcpy(dst, row, stride);
            continue;
        }
        // Only the chosen filter is recomputed; the weighing pass kept no outputs.
        for (std::size_t i = 0; i < stride; ++i) {
            const std::uint8_t a = i >= 4 ? row[i - 4] : 0;
            const std::uint8_t c = i >= 4 ? prev[i - 4] : 0;
            dst[i] = static_cast<std::uint8_t>(row[i] - predict(best, a, prev[i], c));
        }
    }
}

// Gray and palette allow depths below 8; the three multi-channel types allow only 8 or 16.
bool supportedLayout(std::uint8_t colorType, std::uint8_t bitDepth) {
    switch (static_cast<PngColor>(colorType)) {
    case PngColor::Gray:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case PngColor::Palette:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case PngColor::Rgb:
    case PngColor::GrayAlpha:
    case PngColor::Rgba:
        return bitDepth == 8 || bitDepth == 16;
    }
    return false;
}

namespace {

unsigned channels(PngColor color) {
    switch (color) {
    case PngColor::Gray:
    case PngColor::Palette:
        return 1;
    case PngColor::GrayAlpha:
        return 2;
    case PngColor::Rgb:
        return 3;
    case PngColor::Rgba:
        return 4;
    }
    return 0;
}

// Widens one unfiltered row to RGBA8.
void widenRow(const std::uint8_t* row, PngLayout const& layout, const std::uint8_t* palette,
              std::uint8_t* out) {
    const auto color = static_cast<PngColor>(layout.colorType);
    const unsigned depth = layout.bitDepth;
    const std::uint32_t w = layout.width;
    if (depth < 8) {
        const unsigned perByte = 8 / depth;
        const unsigned mask = (1u << depth) - 1;
        // Scales the largest sample to 255. Example: depth 2 gives mask 3 and scale 85, so sample
        // 2 becomes 170.
        const unsigned scale = 255 / mask;
        for (std::uint32_t x = 0; x < w; ++x) {
            // Samples are packed from the most significant bit. Example: depth 2, x=1 gives shift
            // 4, reading bits 5..4 of byte 0.
            const unsigned shift = 8 - depth * (x % perByte + 1);
            const unsigned v = (row[x / perByte] >> shift) & mask;
            std::uint8_t* px = out + x * 4;
            if (color == PngColor::Palette) {
                // The palette is read as 4-byte RGBA entries indexed by the sample value.
                std::memcpy(px, palette + v * 4, 4);
            } else {
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(v * scale);
                px[3] = 255;
            }
        }
        return;
    }
    const unsigned step = depth / 8; // bytes per sample; the high byte comes first
    const unsigned n = channels(color);
    for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* s = row + static_cast<std::size_t>(x) * n * step;
        std::uint8_t* px = out + static_cast<std::size_t>(x) * 4;
        switch (color) {
        case PngColor::Gray:
            px[0] = px[1] = px[2] = s[0];
            px[3] = 255;
            break;
        case PngColor::GrayAlpha:
            px[0] = px[1] = px[2] = s[0];
            px[3] = s[step];
            break;
        case PngColor::Rgb:
            px[0] = s[0];
            px[1] = s[step];
            px[2] = s[2 * step];
            px[3] = 255;
            break;
        case PngColor::Rgba:
            px[0] = s[0];
            px[1] = s[step];
            px[2] = s[2 * step];
            px[3] = s[3 * step];
            break;
        case PngColor::Palette:
            std::memcpy(px, palette + s[0] * 4u, 4);
            break;
        }
    }
}

} // namespace

std::size_t rowBytes(PngLayout const& layout) {
    if (!supportedLayout(layout.colorType, layout.bitDepth))
        return 0;
    // Example: width 5 gray at 1 bit is 5 bits, rounded up to 1 byte; width 3 RGB at 16 bits is
    // 144 bits, or 18 bytes.
    const std::size_t bits = static_cast<std::size_t>(layout.width) *
                             channels(static_cast<PngColor>(layout.colorType)) * layout.bitDepth;
    return (bits + 7) / 8;
}

bool unfilterToRgba(const std::uint8_t* data, std::size_t size, PngLayout const& layout,
                    const std::uint8_t* palette, std::uint8_t* rgba) {
    const std::size_t stride = rowBytes(layout);
    if (stride == 0 || layout.height == 0)
        return false;
    if (layout.colorType == static_cast<std::uint8_t>(PngColor::Palette) && !palette)
        return false;
    // Dividing instead of multiplying height by stride + 1 keeps the length check from
    // overflowing.
    if (size / (stride + 1) < layout.height)
        return false;
    // Bytes per complete pixel for Sub/Average/Paeth, at least one.
    const unsigned n = channels(static_cast<PngColor>(layout.colorType));
    // Example: RGBA at 16 bits gives 8; gray at 4 bits gives 0 and is raised to 1, so the previous
    // byte is used.
    const std::size_t bpp = std::max<std::size_t>(1, n * layout.bitDepth / 8);

    // Starts as zeros so the first row's Up, Average and Paeth see the row PNG assumes above it.
    std::vector<std::uint8_t> prev(stride, 0);
    std::vector<std::uint8_t> cur(stride);
    const std::size_t outStride = static_cast<std::size_t>(layout.width) * 4;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        const std::uint8_t* src = data + y * (stride + 1);
        const std::uint8_t filter = src[0];
        ++src;
        switch (filter) {
        case None:
            std::memcpy(cur.data(), src, stride);
            break;
        case Sub:
            for (std::size_t i = 0; i < stride; ++i)
                cur[i] = static_cast<std::uint8_t>(src[i] + (i >= bpp ? cur[i - bpp] : 0));
            break;
        case Up:
            for (std::size_t i = 0; i < stride; ++i)
                cur[i] = static_cast<std::uint8_t>(src[i] + prev[i]);
            break;
        case Average:
            for (std::size_t i = 0; i < stride; ++i) {
                const unsigned a = i >= bpp ? cur[i - bpp] : 0;
                cur[i] = static_cast<std::uint8_t>(src[i] + ((a + prev[i]) >> 1));
            }
            break;
        case Paeth:
            for (std::size_t i = 0; i < stride; ++i) {
                const std::uint8_t a = i >= bpp ? cur[i - bpp] : 0;
                const std::uint8_t c = i >= bpp ? prev[i - bpp] : 0;
                cur[i] = static_cast<std::uint8_t>(src[i] + paeth(a, prev[i], c));
            }
            break;
        default:
            // An unknown filter byte stops decoding, leaving earlier rows already written to rgba.
            return false;
        }
        widenRow(cur.data(), layout, palette, rgba + y * outStride);
        // Makes the row just built the previous row; the old buffer in cur is fully overwritten by
        // the next row before it is read.
        std::swap(prev, cur);
    }
    return true;
}

} // namespace pm::codec
