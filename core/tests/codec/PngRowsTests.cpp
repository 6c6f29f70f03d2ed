/*
 * Tests the PNG row codec both ways: filterRgbaRows picks one filter per row for 8-bit RGBA, and
 * unfilterToRgba undoes any filter for every colour type and bit depth, expanding the result to
 * RGBA8. Fixtures come from two local helpers. mixedImage paints content on which each filter type
 * wins on some row. filterAs applies one chosen filter to raw rows, so the decoder is checked
 * against input the encoder under test did not make. Malformed buffers and layouts must make
 * unfilterToRgba return false.
 */
#include "codec/PngRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace pm::codec;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Straight-alpha content that makes every filter win somewhere: flat runs,
// horizontal and vertical gradients, noise, and every alpha value.
Bytes mixedImage(std::uint32_t w, std::uint32_t h) {
    Bytes px(std::size_t(w) * h * 4);
    // A fixed seed keeps the noise rows identical on every run.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            // The generator advances for every pixel, not only on noise rows, so each noise row
            // gets fresh values.
            seed = seed * 1103515245u + 12345u;
            // Rows cycle through five patterns by y % 5; 40 rows give every pattern eight times,
            // with each pattern below a different one.
            switch (y % 5) {
            case 0: // flat
                p[0] = 40, p[1] = 80, p[2] = 120, p[3] = 255;
                break;
            case 1: // horizontal ramp
                p[0] = std::uint8_t(x * 3), p[1] = std::uint8_t(x), p[2] = 7, p[3] = std::uint8_t(x * 5);
                break;
            case 2: // repeats the row above's pattern shifted
                p[0] = std::uint8_t(x * 3 + 1), p[1] = std::uint8_t(x + 1), p[2] = 8,
                p[3] = std::uint8_t(x * 5);
                break;
            case 3: // noise
                p[0] = std::uint8_t(seed >> 24), p[1] = std::uint8_t(seed >> 16),
                p[2] = std::uint8_t(seed >> 8), p[3] = std::uint8_t(seed >> 4);
                break;
            default: // diagonal ramp
                p[0] = p[1] = p[2] = std::uint8_t(x + y * 2), p[3] = std::uint8_t((x + y) & 0xff);
            }
        }
    }
    return px;
}

// The forward filters as the PNG format defines them, for hand-made fixtures.
Bytes filterAs(Bytes const& raw, std::size_t stride, std::size_t bpp, std::uint8_t filter) {
    // Any bytes past a whole multiple of stride are ignored; the output holds rows * (1 + stride)
    // bytes, each row led by its filter byte.
    const std::size_t rows = raw.size() / stride;
    Bytes out;
    for (std::size_t y = 0; y < rows; ++y) {
        out.push_back(filter);
        for (std::size_t i = 0; i < stride; ++i) {
            const int x = raw[y * stride + i];
            // a, b and c are the left, upper and upper-left neighbours, taken from the unfiltered
            // bytes; they count as 0 off the left edge (i < bpp) and on the first row.
            const int a = i >= bpp ? raw[y * stride + i - bpp] : 0;
            const int b = y ? raw[(y - 1) * stride + i] : 0;
            const int c = (y && i >= bpp) ? raw[(y - 1) * stride + i - bpp] : 0;
            int pred = 0;
            // Filter 0 and any value above 4 keep pred at 0, which writes the row unchanged.
            if (filter == 1)
                pred = a;
            else if (filter == 2)
                pred = b;
            else if (filter == 3)
                pred = (a + b) / 2;
            else if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties go to a, then to b, then to c. With a=10, b=20, c=10: p=20, pa=10, pb=0,
                // pc=10, so b is the prediction.
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            // The difference wraps modulo 256 in the uint8_t cast, as the format requires.
            out.push_back(std::uint8_t(x - pred));
        }
    }
    return out;
}

TEST(PngRows, FilteredRgbaComesBackExactlyAndUsesEveryFilter) {
    for (auto [w, h] : {std::pair{1u, 1u}, {2u, 7u}, {97u, 40u}}) {
        const Bytes px = mixedImage(w, h);
        // filteredSize must equal h rows of 1 + w*4 bytes; the filter-byte lookup below relies on
        // that layout.
        Bytes filtered(filteredSize(w, h));
        filterRgbaRows(px.data(), w, h, filtered.data());
        Bytes back(px.size());
        // The layout {w, h, 6, 8} is truecolour with alpha at 8 bits; no palette is needed for it.
        ASSERT_TRUE(unfilterToRgba(filtered.data(), filtered.size(), {w, h, 6, 8}, nullptr, back.data()));
        EXPECT_EQ(back, px) << w << "x" << h;
        // Only the 97x40 image is large enough to require all five filters. The 1x1 and 2x7 cases
        // test only the round trip.
        if (w == 97) {
            bool used[5] = {};
            for (std::uint32_t y = 0; y < h; ++y)
                used[filtered[y * (1 + w * 4)]] = true;
            for (int f = 0; f < 5; ++f)
                EXPECT_TRUE(used[f]) << "filter " << f << " never chosen";
        }
    }
}

TEST(PngRows, EmptyAndRepeatedRowsFilterToZeros) {
    // 16x4 RGBA, 64 bytes per row; rows 0 and 1 stay all zero.
    Bytes px(16 * 4 * 4, 0);
    for (std::size_t i = 2 * 16 * 4; i < px.size(); ++i)
        px[i] = std::uint8_t(i % 64 + 1); // rows 2 and 3 are the same painted row
    // Row 3 is set to an exact copy of row 2, so Up can predict it perfectly.
    std::copy(px.begin() + 2 * 64, px.begin() + 3 * 64, px.begin() + 3 * 64);
    // Prefilling with 0xAA makes any byte the encoder failed to write show up in the checks.
    Bytes filtered(filteredSize(16, 4), 0xAA);
    filterRgbaRows(px.data(), 16, 4, filtered.data());
    // Row 2 is left out: its bytes are not zero under any filter, since the row above it is blank.
    for (std::uint32_t y : {0u, 1u, 3u}) {
        const auto at = filtered.begin() + y * (1 + 64);
        // The bound accepts filter types 0 to 2.
        EXPECT_LE(*at, 2) << "row " << y; // None or Up
        EXPECT_EQ(Bytes(at + 1, at + 65), Bytes(64, 0)) << "row " << y;
    }
    Bytes back(px.size());
    ASSERT_TRUE(unfilterToRgba(filtered.data(), filtered.size(), {16, 4, 6, 8}, nullptr, back.data()));
    EXPECT_EQ(back, px);
}

// Layouts other encoders write (RGB without alpha, grey, 16-bit, palettes),
// each stored with every filter type.
struct LayoutCase {
    std::uint8_t colorType, bitDepth;
    std::uint32_t width;
    // Two rows at the case's width. Sub-byte samples are packed from the high bit down, and 16-bit
    // samples are stored high byte first.
    Bytes raw;      // two unfiltered rows
    // 16-bit samples reduce to their high byte, grey is copied into R, G and B, and alpha is 255
    // unless the layout carries one.
    Bytes expected; // RGBA8 of the first pixel of each row
};

TEST(PngRows, UnfiltersEveryLayoutToRgba) {
    const LayoutCase cases[] = {
        {2, 8, 2, {10, 20, 30, 40, 50, 60, 11, 22, 33, 44, 55, 66}, {10, 20, 30, 255, 11, 22, 33, 255}},
        {0, 8, 3, {9, 200, 7, 10, 201, 8}, {9, 9, 9, 255, 10, 10, 10, 255}},
        {4, 8, 2, {9, 128, 1, 2, 10, 0, 3, 4}, {9, 9, 9, 128, 10, 10, 10, 0}},
        {6, 16, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {1, 3, 5, 7, 9, 11, 13, 15}},
        {2, 16, 1, {250, 1, 128, 2, 3, 4, 251, 1, 129, 2, 4, 4}, {250, 128, 3, 255, 251, 129, 4, 255}},
        {0, 1, 9, {0b10000000, 0, 0b01000000, 0}, {255, 255, 255, 255, 0, 0, 0, 255}},
        {0, 4, 2, {0xF0, 0x50}, {255, 255, 255, 255, 85, 85, 85, 255}},
        {3, 4, 3, {0x12, 0x30, 0x21, 0x00}, {1, 1, 1, 20, 2, 2, 2, 30}},
        {3, 8, 2, {2, 1, 1, 2}, {2, 2, 2, 30, 1, 1, 1, 20}},
    };
    // Only entries 0 to 3 are set: grey level i with alpha i*10+10, so index 1 reads (1,1,1,20)
    // and index 2 reads (2,2,2,30).
    Bytes palette(256 * 4, 0);
    for (int i = 0; i < 4; ++i)
        palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = std::uint8_t(i),
                    palette[i * 4 + 3] = std::uint8_t(i * 10 + 10);
    for (auto const& c : cases) {
        const PngLayout layout{c.width, 2, c.colorType, c.bitDepth};
        const std::size_t stride = rowBytes(layout);
        ASSERT_EQ(stride * 2, c.raw.size()) << int(c.colorType) << "/" << int(c.bitDepth);
        // This is whole bytes per pixel with a floor of 1. For example, RGB8 at width 2 has stride
        // 6, giving 6*8/2/8 = 3.
        const std::size_t bpp = std::max<std::size_t>(1, stride * 8 / c.width / 8);
        for (std::uint8_t filter = 0; filter < 5; ++filter) {
            // For bit depths under 8, the filters step back by one byte, whatever the pixel count
            // per byte.
            const Bytes data = filterAs(c.raw, stride, c.bitDepth < 8 ? 1 : bpp, filter);
            // 0xEE marks any output byte the decoder left unwritten.
            Bytes rgba(std::size_t(c.width) * 2 * 4, 0xEE);
            ASSERT_TRUE(unfilterToRgba(data.data(), data.size(), layout, palette.data(), rgba.data()));
            const Bytes firsts(rgba.begin(), rgba.begin() + 4);
            // The second row's first pixel starts width*4 bytes into the RGBA output.
            const Bytes seconds(rgba.begin() + c.width * 4, rgba.begin() + c.width * 4 + 4);
            EXPECT_EQ(firsts, Bytes(c.expected.begin(), c.expected.begin() + 4))
                << int(c.colorType) << "/" << int(c.bitDepth) << " filter " << int(filter);
            EXPECT_EQ(seconds, Bytes(c.expected.begin() + 4, c.expected.end()))
                << int(c.colorType) << "/" << int(c.bitDepth) << " filter " << int(filter);
        }
    }
}

TEST(PngRows, RejectsWhatItCannotRead) {
    // A 1x1 RGBA8 image needs exactly these 5 bytes: filter 0 and then one pixel.
    const Bytes row = {0, 1, 2, 3, 4};
    Bytes rgba(4);
    // One byte short of the row.
    EXPECT_FALSE(unfilterToRgba(row.data(), row.size() - 1, {1, 1, 6, 8}, nullptr, rgba.data())) << "short";
    const Bytes badFilter = {5, 1, 2, 3, 4};
    // Filter type 5 does not exist.
    EXPECT_FALSE(unfilterToRgba(badFilter.data(), badFilter.size(), {1, 1, 6, 8}, nullptr, rgba.data()));
    // RGBA exists only at 8 and 16 bits.
    EXPECT_FALSE(unfilterToRgba(row.data(), row.size(), {1, 1, 6, 4}, nullptr, rgba.data())) << "bad depth";
    EXPECT_FALSE(unfilterToRgba(row.data(), row.size(), {1, 1, 5, 8}, nullptr, rgba.data())) << "bad colour";
    // The 2 bytes are a complete palette row for 1x1 at 8 bits, so the missing palette is the only
    // reason for refusal.
    EXPECT_FALSE(unfilterToRgba(row.data(), 2, {1, 1, 3, 8}, nullptr, rgba.data())) << "palette missing";
    EXPECT_FALSE(unfilterToRgba(row.data(), row.size(), {1, 0, 6, 8}, nullptr, rgba.data())) << "no rows";
}

} // namespace
