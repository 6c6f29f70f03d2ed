/*
 * Compares the vector and portable solid-colour blend kernels, and the soft-disc row coverage,
 * against per-pixel references, then checks the per-pixel blend against its general formula. The
 * blend tests sweep every destination and source alpha over a few colours and odd span lengths and
 * demand identical bytes. The coverage tests compare whole rows from rowAlphas with atSquared for
 * soft profiles and with at for hard ones.
 */
#include "raster/SoftShapes.h"
#include "raster/SourceOver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace pm::raster;

// The vector kernels must reproduce the per-pixel code byte for byte, or a dab would look
// different between the native and the wasm build.

TEST(SoftDabKernels, SpanBlendsEqualPerPixelSourceOver) {
    // One reciprocal table serves every reference call; the kernels under test take no table
    // argument.
    const uint32_t* reciprocal = reciprocalTable();
    const int colours[][3] = {{0, 0, 0}, {255, 255, 255}, {51, 77, 178}, {254, 1, 128}};
    const uint8_t dstValues[] = {0, 1, 100, 155, 254, 255};
    // Odd lengths, so the vector tails run too.
    for (int length : {1, 5, 13}) {
        for (const auto& rgb : colours) {
            for (int da = 0; da < 256; ++da) {
                std::vector<uint8_t> start(static_cast<std::size_t>(length) * 4);
                for (int i = 0; i < length; ++i) {
                    uint8_t v = dstValues[i % 6];
                    // Green is the complement of v and blue is v XOR 0x5a, so the three channels
                    // differ; every pixel of the span shares the swept alpha da.
                    uint8_t px[4] = {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v ^ 0x5a),
                                     static_cast<uint8_t>(da)};
                    std::memcpy(&start[static_cast<std::size_t>(i) * 4], px, 4);
                }
                for (int sa = 0; sa < 256; ++sa) {
                    std::vector<uint16_t> alphas(static_cast<std::size_t>(length));
                    for (int i = 0; i < length; ++i)
                        alphas[static_cast<std::size_t>(i)] = static_cast<uint16_t>((sa + i * 37) % 256);
                    std::vector<uint8_t> expected = start, span = start, fill = start, fillExpected = start;
                    for (int i = 0; i < length; ++i) {
                        sourceOverSolid(&expected[static_cast<std::size_t>(i) * 4], rgb,
                                        alphas[static_cast<std::size_t>(i)], reciprocal);
                        // The fill reference applies the one alpha sa to every pixel.
                        sourceOverSolid(&fillExpected[static_cast<std::size_t>(i) * 4], rgb, sa, reciprocal);
                    }
                    std::vector<uint8_t> portableSpan = start, portableFill = start;
                    sourceOverSolidSpan(span.data(), rgb, alphas.data(), length);
                    sourceOverSolidFill(fill.data(), rgb, sa, length);
                    sourceOverSolidSpanPortable(portableSpan.data(), rgb, alphas.data(), length);
                    sourceOverSolidFillPortable(portableFill.data(), rgb, sa, length);
                    ASSERT_EQ(span, expected) << "length " << length << " da " << da << " sa " << sa;
                    ASSERT_EQ(fill, fillExpected) << "length " << length << " da " << da << " sa " << sa;
                    ASSERT_EQ(portableSpan, expected) << "length " << length << " da " << da << " sa " << sa;
                    ASSERT_EQ(portableFill, fillExpected)
                        << "length " << length << " da " << da << " sa " << sa;
                }
            }
        }
    }
}

TEST(SoftDabKernels, RowAlphasEqualPerPixelCoverage) {
    struct Case {
        double radius, sigma;
        float a255;
    };
    // a255 may be fractional, as 97.5, and sigma may exceed the radius or be far below it.
    const Case cases[] = {{4, 2, 255}, {16, 8, 200}, {64, 32, 255}, {3, 9, 97.5f}, {40, 0.7, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " sigma " << c.sigma);
        SoftDiscProfile profile(c.radius, c.sigma);
        auto e = static_cast<float>(profile.extent());
        for (float dy : {0.0f, 0.37f, e * 0.5f, e - 0.2f, e + 1}) {
            // Rows that start outside the extent and run through the centre and out again.
            float first = -e - 1.63f;
            // With e = 10 the row runs from dx -11.63 over 23 pixels to 10.37, outside the extent
            // at both ends and through the centre.
            int count = static_cast<int>(2 * e) + 3;
            std::vector<uint16_t> out(static_cast<std::size_t>(count));
            profile.rowAlphas(dy * dy, first, count, c.a255, out.data());
            for (int i = 0; i < count; ++i) {
                float dx = first + static_cast<float>(i);
                // The expected value rounds coverage × a255 by adding 0.5 and truncating, in
                // float; rowAlphas must match it exactly.
                auto expected = static_cast<uint16_t>(profile.atSquared(dx * dx + dy * dy) * c.a255 + 0.5f);
                ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "dy " << dy << " pixel " << i;
            }
        }
    }
}

// Hard rims are computed in float along a row; they must stay within a level of the
// exact per-pixel area, centre pixel and axis-aligned rows included.
TEST(SoftDabKernels, HardRowAlphasFollowThePixelArea) {
    for (double radius : {2.0, 4.0, 4.5, 16.3, 64.0}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        SoftDiscProfile profile(radius, 0);
        ASSERT_FALSE(profile.soft());
        auto e = static_cast<float>(profile.extent());
        for (float dy : {0.0f, 0.5f, 1.37f, e * 0.7f, e - 0.3f}) {
            for (float offset : {0.0f, 0.5f, 0.29f}) {
                // Offsets 0, 0.5 and 0.29 shift the pixel grid against the disc centre, so dx
                // lands on integers, halves and irregular fractions.
                float first = -std::floor(e) - 1 + offset;
                int count = static_cast<int>(2 * e) + 3;
                std::vector<uint16_t> out(static_cast<std::size_t>(count));
                profile.rowAlphas(dy * dy, first, count, 255, out.data());
                for (int i = 0; i < count; ++i) {
                    float dx = first + static_cast<float>(i);
                    double exact = profile.at(dx, dy) * 255.0;
                    ASSERT_NEAR(out[static_cast<std::size_t>(i)], exact, 1.0) << "dy " << dy << " dx " << dx;
                }
            }
        }
    }
}

// The per-pixel code is the reference of every kernel. Empty pixels and pixels already in
// the source's colour take a shortcut; it must give what the general formula gives.
TEST(SoftDabKernels, PerPixelShortcutsEqualTheGeneralFormula) {
    const uint32_t* reciprocal = reciprocalTable();
    const int rgb[3] = {51, 77, 178};
    const uint8_t colours[][3] = {{51, 77, 178}, {51, 77, 179}, {0, 0, 0}, {255, 255, 255}, {200, 13, 90}};
    for (const auto& colour : colours)
        for (int da = 0; da < 256; ++da)
            for (int sa = 0; sa < 256; ++sa) {
                uint8_t p[4] = {colour[0], colour[1], colour[2], static_cast<uint8_t>(da)};
                uint8_t expected[4] = {p[0], p[1], p[2], p[3]};
                // At sa 0 the pixel is expected unchanged; this also keeps ao, the reciprocal
                // index, away from 0 when da is 0.
                if (sa > 0) {
                    // k is the destination alpha left after the source and ao the output alpha
                    // times 255; e.g. da 255 and sa 128 give k 32385 and ao 65025, so alpha is
                    // (65025 + 127) / 255 = 255.
                    int k = da * (255 - sa), ao = sa * 255 + k;
                    for (int c = 0; c < 3; ++c) {
                        // Adding ao / 2 rounds, and multiplying by reciprocal[ao] then shifting 32
                        // bits stands in for dividing by ao.
                        auto n = static_cast<uint64_t>(rgb[c] * sa * 255 + p[c] * k + ao / 2);
                        expected[c] = static_cast<uint8_t>((n * reciprocal[ao]) >> 32);
                    }
                    expected[3] = static_cast<uint8_t>((ao + 127) / 255);
                    // An opaque destination is expected to follow the plain blend over 255,
                    // rounded by adding 127, whatever sa is.
                    if (da == 255)
                        for (int c = 0; c < 3; ++c)
                            expected[c] = static_cast<uint8_t>((rgb[c] * sa + p[c] * (255 - sa) + 127) / 255);
                }
                sourceOverSolid(p, rgb, sa, reciprocal);
                ASSERT_EQ(std::memcmp(p, expected, 4), 0)
                    << "colour " << int(colour[0]) << " da " << da << " sa " << sa << " got " << int(p[0])
                    << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
            }
}
