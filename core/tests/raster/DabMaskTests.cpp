#include "raster/Bitmap.h"
#include "raster/DabMask.h"
#include "raster/RowKernels.h"
#include "raster/SoftShapes.h"
#include "raster/SourceOver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

using namespace pm::raster;

namespace {

// In premultiplied terms: the colour of a nearly transparent pixel barely shows.
int worstChannelDifference(const Bitmap& a, const Bitmap& b) {
    double worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            Rgba8 p = a.pixel(x, y), q = b.pixel(x, y);
            auto channel = [&](int u, int v) { return std::abs(u * p.a - v * q.a) / 255.0; };
            worst = std::max({worst, channel(p.r, q.r), channel(p.g, q.g), channel(p.b, q.b),
                              static_cast<double>(std::abs(p.a - q.a))});
        }
    return static_cast<int>(std::lround(worst));
}

} // namespace

// The kernels take shortcuts for opaque pixels and for pixels already in the brush's
// colour; every mix of those with ordinary pixels must still equal the per-pixel code,
// in the vector kernels of this machine and in the portable ones the wasm build runs.
TEST(DabMasks, SpanKernelsEqualPerPixelSourceOverOnStrokePixels) {
    const uint32_t* reciprocal = reciprocalTable();
    const int rgb[3] = {51, 77, 178};
    const uint8_t own[4] = {51, 77, 178, 0};
    enum Kind { Opaque, Own, Empty, Other };
    // Runs of 8 of one kind, then mixes, so every branch of the vector loop is taken.
    const std::vector<std::vector<Kind>> layouts = {
        {Opaque}, {Own}, {Empty}, {Own, Empty}, {Opaque, Own}, {Opaque, Empty, Own}, {Other, Own}, {Other}};
    for (const auto& layout : layouts) {
        for (int length : {1, 7, 8, 21}) {
            for (int da : {1, 128, 254}) {
                std::vector<uint8_t> start(static_cast<std::size_t>(length) * 4);
                for (int i = 0; i < length; ++i) {
                    uint8_t* px = &start[static_cast<std::size_t>(i) * 4];
                    auto v = static_cast<uint8_t>(i * 53 + 7);
                    switch (layout[static_cast<std::size_t>(i) % layout.size()]) {
                    case Opaque:
                        px[0] = v, px[1] = static_cast<uint8_t>(255 - v), px[2] = 77, px[3] = 255;
                        break;
                    case Own:
                        std::memcpy(px, own, 3);
                        px[3] = static_cast<uint8_t>(da + i);
                        break;
                    case Empty:
                        px[0] = v, px[1] = 3, px[2] = 9, px[3] = 0;
                        break;
                    case Other:
                        px[0] = v, px[1] = 200, px[2] = static_cast<uint8_t>(v ^ 0x3c),
                        px[3] = static_cast<uint8_t>(da);
                        break;
                    }
                }
                for (int alpha : {255, 200, 1}) {
                    for (int shift = 0; shift < 256; shift += 17) {
                        // What lies past the row (the next row of a mask) must not be blended.
                        std::vector<uint8_t> coverage(static_cast<std::size_t>(length) + 7, 255);
                        for (int i = 0; i < length; ++i)
                            coverage[static_cast<std::size_t>(i)] =
                                static_cast<uint8_t>(i % 5 == 0 ? 0 : (shift + i * 41) % 256);
                        std::vector<uint16_t> alphas(static_cast<std::size_t>(length));
                        std::vector<uint8_t> throughMask = start, perAlpha = start, oneAlpha = start;
                        for (int i = 0; i < length; ++i) {
                            auto k = static_cast<std::size_t>(i);
                            alphas[k] = static_cast<uint16_t>(mulDiv255(coverage[k], alpha));
                            sourceOverSolid(&throughMask[k * 4], rgb, alphas[k], reciprocal);
                            sourceOverSolid(&oneAlpha[k * 4], rgb, alpha, reciprocal);
                        }
                        perAlpha = throughMask;
                        struct Kernel {
                            const char* name;
                            const std::vector<uint8_t>& expected;
                            std::function<void(uint8_t*)> run;
                        };
                        const Kernel kernels[] = {
                            {"mask", throughMask,
                             [&](uint8_t* p) {
                                 sourceOverSolidMask(p, rgb, coverage.data(), alpha, length);
                             }},
                            {"portable mask", throughMask,
                             [&](uint8_t* p) {
                                 sourceOverSolidMaskPortable(p, rgb, coverage.data(), alpha, length);
                             }},
                            {"span", perAlpha,
                             [&](uint8_t* p) { sourceOverSolidSpan(p, rgb, alphas.data(), length); }},
                            {"portable span", perAlpha,
                             [&](uint8_t* p) { sourceOverSolidSpanPortable(p, rgb, alphas.data(), length); }},
                            {"fill", oneAlpha,
                             [&](uint8_t* p) { sourceOverSolidFill(p, rgb, alpha, length); }},
                            {"portable fill", oneAlpha,
                             [&](uint8_t* p) { sourceOverSolidFillPortable(p, rgb, alpha, length); }},
                        };
                        for (const Kernel& kernel : kernels) {
                            std::vector<uint8_t> got = start;
                            kernel.run(got.data());
                            ASSERT_EQ(got, kernel.expected)
                                << kernel.name << ", layout " << layout.size() << "/" << layout[0]
                                << " length " << length << " da " << da << " alpha " << alpha << " shift "
                                << shift;
                        }
                    }
                }
            }
        }
    }
}

TEST(DabMasks, MulDiv255RoundsToNearest) {
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            ASSERT_EQ(mulDiv255(a, b), (a * b * 2 + 255) / 510) << a << " " << b;
}

// A prepared mask is the direct profile at its quantised centre, and drawing through the
// cache stays within two levels of evaluating the profile at the exact centre: at the
// layer's edges, off its corner, at negative phases and with a partial alpha.
TEST(DabMasks, CachedDiscsStayWithinTwoLevelsOfTheDirectPath) {
    struct Case {
        PointF centre;
        double radius, sigma;
        float alpha;
    };
    const Case cases[] = {{{40.37, 33.81}, 4, 2, 1.0f}, {{40.02, 33.49}, 16, 8, 1.0f},
                          {{41.5, 30.97}, 9, 3, 0.63f}, {{2.3, 70.6}, 20, 10, 1.0f},
                          {{-3.71, -2.2}, 12, 4, 0.9f}, {{77.9, 76.03}, 30, 30, 1.0f},
                          {{40.5, 40.5}, 1.2, 5, 0.4f}, {{39.99, 40.01}, 64, 32, 1.0f}};
    DabMaskCache masks;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " sigma " << c.sigma << " at "
                                        << c.centre.x << ", " << c.centre.y);
        ASSERT_GT(dabMaskPhaseSteps(c.sigma), 0);
        ColorF color{0.9f, 0.1f, 0.4f, 1};
        Bitmap direct(80, 80), cached(80, 80);
        // Half the layer empty, half opaque: both kinds of pixel meet the dab.
        for (Bitmap* b : {&direct, &cached}) {
            b->view().sub({0, 40, 80, 40}).fill({20, 200, 20, 255});
            drawSoftDisc(b->view(), c.centre, c.radius, c.sigma, color, c.alpha, CompositeOp::SourceOver,
                         b == &cached ? &masks : nullptr);
        }
        EXPECT_LE(worstChannelDifference(direct, cached), 2);
        EXPECT_NE(worstChannelDifference(cached, Bitmap(80, 80)), 0);
    }
}

TEST(DabMasks, MaskIsTheProfileAtTheQuantisedCentre) {
    for (auto [radius, sigma, phaseX, phaseY] :
         {std::tuple{4.0, 2.0, 0, 0}, std::tuple{5.0, 2.5, 63, 17}, std::tuple{16.0, 8.0, 3, 12}}) {
        int steps = dabMaskPhaseSteps(sigma);
        DabMask m;
        softDiscDabMask(m, radius, sigma, steps, phaseX % steps, phaseY % steps);
        PointF centre{10 + static_cast<double>(phaseX % steps) / steps,
                      20 + static_cast<double>(phaseY % steps) / steps};
        Mask reference = softDiscMask(centre, radius, sigma, {-100, -100, 300, 300});
        for (int y = reference.bounds.y; y < reference.bounds.bottom(); ++y)
            for (int x = reference.bounds.x; x < reference.bounds.right(); ++x) {
                int i = x - 10 - m.bounds.x, j = y - 20 - m.bounds.y;
                int got = i >= 0 && j >= 0 && i < m.bounds.width && j < m.bounds.height ? m.row(j)[i] : 0;
                ASSERT_NEAR(got, reference.at(x, y) * 255, 1.0) << x << ", " << y;
                if (got) {
                    const DabMask::Row& row = m.rows[static_cast<std::size_t>(j)];
                    ASSERT_TRUE(i >= row.first && i < row.last);
                    ASSERT_EQ(got == 255, i >= row.coreFirst && i < row.coreLast);
                }
            }
    }
    // Edges too sharp for a cache of phases are drawn directly.
    EXPECT_EQ(dabMaskPhaseSteps(0), 0);
    EXPECT_EQ(dabMaskPhaseSteps(1), 0);
}

// Whatever the cache holds or has dropped, the same dabs give the same bytes, and it
// keeps to its budget.
TEST(DabMasks, BoundedCacheDrawsTheSameBytes) {
    DabMaskCache roomy, tight(4096);
    Bitmap a(120, 90), b(120, 90);
    // Three passes over the same dabs: seen once, kept, then drawn from the cache.
    for (int i = 0; i < 90; ++i) {
        int k = i % 30;
        PointF c{10 + k * 3.731, 20 + (k % 7) * 9.13};
        double radius = 3 + (k % 4) * 2.5;
        for (auto [cache, target] : {std::pair{&roomy, &a}, std::pair{&tight, &b}})
            drawSoftDisc(target->view(), c, radius, radius / 2, {0.2f, 0.5f, 0.9f, 1}, 0.7f,
                         CompositeOp::SourceOver, cache);
        ASSERT_LE(tight.bytes(), std::max<std::size_t>(4096, tight.size() == 1 ? tight.bytes() : 0));
    }
    EXPECT_EQ(worstChannelDifference(a, b), 0);
    EXPECT_GT(roomy.size(), tight.size());
}

// A dab wider than a few megabytes of mask is drawn directly: the cache would hold one.
TEST(DabMasks, HugeSoftDabsAreNotPrepared) {
    DabMaskCache masks;
    Bitmap layer(64, 64);
    for (int pass = 0; pass < 2; ++pass)
        drawSoftDisc(layer.view(), {32, 32}, 900, 100, {0.2f, 0.5f, 0.9f, 1}, 1.0f, CompositeOp::SourceOver,
                     &masks);
    EXPECT_EQ(masks.size(), 0u);
    EXPECT_EQ(layer.pixel(32, 32).a, 255);
    for (int pass = 0; pass < 2; ++pass)
        drawSoftDisc(layer.view(), {32, 32}, 9, 5, {0.2f, 0.5f, 0.9f, 1}, 1.0f, CompositeOp::SourceOver,
                     &masks);
    EXPECT_EQ(masks.size(), 1u);
}

// A size met once (every dab under pressure) is evaluated while it blends, with no mask
// prepared; it must give the bytes the kept mask gives for the same dab, over every kind
// of pixel, whole cores included, in this machine's rows and in the portable ones.
TEST(DabMasks, FirstUseDrawsTheBytesOfAKeptMask) {
    struct Case {
        PointF centre;
        double radius, sigma;
        float alpha;
    };
    const Case cases[] = {{{40.37, 33.81}, 4, 2, 1.0f},    {{40.02, 33.49}, 16, 8, 0.55f},
                          {{2.3, 70.6}, 20, 10, 1.0f},     {{-3.71, -2.2}, 12, 4, 0.9f},
                          {{39.99, 40.01}, 30, 3, 1.0f},   {{61.3, 17.77}, 27, 2.7, 0.35f},
                          {{79.6, 79.2}, 5.5, 2.75, 1.0f}, {{40.5, 40.5}, 64, 32, 0.8f}};
    const ColorF color{0.2f, 0.3f, 0.7f, 1};
    auto background = [](Bitmap& b) {
        // Bands of opaque, empty, partly covered, and partly covered in the dab's colour.
        b.view().sub({0, 0, 80, 20}).fill({20, 200, 20, 255});
        b.view().sub({0, 40, 80, 20}).fill({200, 20, 90, 120});
        b.view().sub({0, 60, 80, 20}).fill({51, 77, 178, 60});
    };
    for (RowKernels rows : {RowKernels::Best, RowKernels::Portable}) {
        setRowKernels(rows);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "radius " << c.radius << " sigma " << c.sigma << " at " << c.centre.x << ", "
                         << c.centre.y << (rows == RowKernels::Portable ? " portable" : ""));
            ASSERT_GT(dabMaskPhaseSteps(c.sigma), 0);
            DabMaskCache fresh, primed;
            Bitmap scratch(80, 80), first(80, 80), kept(80, 80);
            for (int i = 0; i < 2; ++i)
                drawSoftDisc(scratch.view(), c.centre, c.radius, c.sigma, color, c.alpha,
                             CompositeOp::SourceOver, &primed);
            ASSERT_EQ(primed.size(), 1u);
            background(first);
            background(kept);
            drawSoftDisc(first.view(), c.centre, c.radius, c.sigma, color, c.alpha, CompositeOp::SourceOver,
                         &fresh);
            drawSoftDisc(kept.view(), c.centre, c.radius, c.sigma, color, c.alpha, CompositeOp::SourceOver,
                         &primed);
            EXPECT_EQ(fresh.size(), 0u);
            ASSERT_EQ(std::memcmp(first.pixels().data(), kept.pixels().data(), first.pixels().size()), 0);
        }
    }
    setRowKernels(RowKernels::Best);
}
