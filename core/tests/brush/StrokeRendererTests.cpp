/*
 * Tests for the brush pipeline, in the order a stroke passes through it. Appended points gain arc
 * length, progress and velocity; placement spaces dabs along segments and carries the leftover
 * distance; expansion multiplies each dab into rows and copies; a strategy is chosen per brush.
 * Whole and incremental renderers are then checked for bounds, determinism and coverage, alongside
 * pen-pressure normalisation and previews. The helpers below fix size, opacity and colour so each
 * test varies only the keys it names.
 */
#include "brush/BrushPreview.h"
#include "brush/DabExpansion.h"
#include "brush/DabPlacement.h"
#include "brush/PointerInput.h"
#include "brush/StrokePoints.h"
#include "brush/StrokeRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

using namespace pm::brush;
using nlohmann::json;
using pm::raster::Bitmap;

namespace {

// Size, opacity and colour are overwritten after the caller's keys, so tests cannot change them
// through raw. taperInput is forced to NonPressure after resolving; MouseInputDoesNotSquash relies
// on that default and switches it to Pressure itself.
ResolvedBrushSettings brush(json raw, double size = 20) {
    raw["size"] = size;
    raw["opacity"] = 100;
    raw["color"] = "#204060";
    ResolvedBrushSettings b = resolveBrushSettings(raw);
    b.taperInput = TaperInput::NonPressure;
    return b;
}

// Builds a bare point without appendBrushPoint, so arc length, progress and velocity keep their
// defaults; placement and expansion tests only need position and pressure.
BrushStrokePoint pt(double x, double y, double pressure = 1) {
    BrushStrokePoint p;
    p.x = x;
    p.y = y;
    p.pressure = pressure;
    return p;
}

// Evenly spaced points 16 ms apart, appended with a null brush so no velocity is computed. The n
// == 1 case avoids dividing by zero and yields one point at the start; for n = 5, i = 2 gives t =
// 0.5, the midpoint.
std::vector<BrushStrokePoint> line(double x0, double y0, double x1, double y1, int n) {
    std::vector<BrushStrokePoint> points;
    for (int i = 0; i < n; ++i) {
        double t = n == 1 ? 0 : static_cast<double>(i) / (n - 1);
        appendBrushPoint(points, StrokePoint{x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, 1, i * 16.0}, nullptr);
    }
    return points;
}

// Coverage counts any pixel with nonzero alpha, whatever its colour.
int paintedPixels(const Bitmap& b) {
    int n = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            n += b.pixel(x, y).a > 0;
    return n;
}

} // namespace

// Each step is a 3-4-5 triangle, so arc lengths run 0, 5, 10. Progress of earlier points is
// revised as later ones arrive: point 1 sits at 5 of 10 px, hence 0.5. Velocity is only filled in
// when a brush with speed dynamics is passed.
TEST(BrushPoints, ArcLengthProgressAndSmoothedVelocity) {
    ResolvedBrushSettings b = brush({{"speedSize", 50}});
    std::vector<BrushStrokePoint> points;
    appendBrushPoint(points, StrokePoint{0, 0, 1, 0.0}, &b);
    appendBrushPoint(points, StrokePoint{3, 4, 1, 10.0}, &b);
    appendBrushPoint(points, StrokePoint{6, 8, 1, 20.0}, &b);
    EXPECT_DOUBLE_EQ(points[2].arcLength, 10);
    EXPECT_DOUBLE_EQ(*points[1].strokeProgress, 0.5);
    EXPECT_DOUBLE_EQ(*points[2].strokeProgress, 1);
    EXPECT_DOUBLE_EQ(*points[1].velocity, 500); // 5 px in 10 ms
    EXPECT_DOUBLE_EQ(*points[2].velocity, 500); // steady speed stays put under smoothing
    std::vector<BrushStrokePoint> plain;
    appendBrushPoint(plain, StrokePoint{0, 0, 1, 0.0}, nullptr);
    appendBrushPoint(plain, StrokePoint{1, 0, 1, 5.0}, nullptr);
    EXPECT_FALSE(plain[1].velocity) << "no speed dynamics, no velocity";
}

// Spacing 50 of size 20 gives 10 px. The 35 px segment gets dabs at 10, 20, 30 and returns 5 px
// carried; feeding that into the 35 to 50 segment puts the next dabs at 40 and 50.
TEST(DabPlacement, SpacingAlongSegmentsCarriesOver) {
    ResolvedBrushSettings b = brush({{"spacing", 50}}, 20); // 10 px apart
    std::vector<BrushStrokePoint> dabs;
    double carried = placeDabsAlong(b, pt(0, 0), pt(35, 0), 0, dabs);
    ASSERT_EQ(dabs.size(), 3u);
    EXPECT_NEAR(dabs[0].x, 10, 1e-9);
    EXPECT_NEAR(dabs[2].x, 30, 1e-9);
    EXPECT_NEAR(carried, 5, 1e-9);
    carried = placeDabsAlong(b, pt(35, 0), pt(35, 0), carried, dabs);
    EXPECT_NEAR(carried, 5, 1e-9) << "a zero-length segment carries unchanged";
    placeDabsAlong(b, pt(35, 0), pt(50, 0), carried, dabs);
    ASSERT_EQ(dabs.size(), 5u);
    EXPECT_NEAR(dabs[3].x, 40, 1e-9);
    EXPECT_NEAR(dabs[4].x, 50, 1e-9);
}

// Spacing 100 of size 20 gives 20 px. On the 41 px line the dabs fall at 20 and 40, and the end at
// 41 lies within 5 px (a quarter spacing) of 40, so no extra end dab is added.
TEST(DabPlacement, WholeStrokeEndsOnTheLastPoint) {
    ResolvedBrushSettings b = brush({{"spacing", 100}}, 20);
    auto dabs = placeWholeStroke(b, line(0, 0, 10, 0, 2));
    ASSERT_EQ(dabs.size(), 1u) << "spacing 20 fits nothing in 10 px: only the end dab";
    EXPECT_DOUBLE_EQ(dabs[0].x, 10);
    // The end point is skipped when the last dab lies within a quarter spacing of it.
    auto close = placeWholeStroke(b, line(0, 0, 41, 0, 2));
    ASSERT_EQ(close.size(), 2u);
    EXPECT_NEAR(close[1].x, 40, 1e-9);
}

// 200 points half a pixel apart are thinned to roughly 32 steps while both end points survive; a
// run of 33 is already short enough to pass through whole.
TEST(DabPlacement, ThinningKeepsEndsAndAboutThirtyTwoSteps) {
    std::vector<BrushStrokePoint> points;
    for (int i = 0; i < 200; ++i)
        points.push_back(pt(i * 0.5, 0));
    auto kept = thinRun(points);
    EXPECT_LE(kept.size(), 34u);
    EXPECT_GE(kept.size(), 30u);
    EXPECT_DOUBLE_EQ(kept.front().x, 0);
    EXPECT_DOUBLE_EQ(kept.back().x, 99.5);
    EXPECT_EQ(thinRun(std::span(points).first(33)).size(), 33u) << "33 points are left alone";
}

// Size 10 with rowSpacing 100 puts rows 10 px apart. The travel direction here is along x, so the
// three rows differ only in y: -10, 0 and +10 around the centre.
TEST(DabExpansion, RowsLieAcrossTheDirection) {
    ResolvedBrushSettings b = brush({{"stampRows", 3}, {"stampCount", 1}, {"rowSpacing", 100}}, 10);
    DabPosition at{pt(50, 50), {1, 0}, {1, 0}, {50, 50}};
    auto dabs = expandDabs(b, at, {});
    ASSERT_EQ(dabs.size(), 3u);
    std::set<long> across;
    for (const auto& d : dabs) {
        EXPECT_NEAR(d.x, 50, 1e-9);
        across.insert(std::lround(d.y - 50));
    }
    EXPECT_EQ(across, (std::set<long>{-10, 0, 10}));
}

// The copy count is derived from position rather than from a running random sequence: the same
// coordinates always give the same count within 1..5, yet over 200 positions more than three
// counts appear. expandDabs must emit exactly that many dabs.
TEST(DabExpansion, CopiesAreFixedByPosition) {
    ResolvedBrushSettings b = brush({{"stampCount", 5}, {"stampCountJitter", 100}});
    std::set<int> seen;
    for (int i = 0; i < 200; ++i) {
        int n = copiesAt(b, i * 3.7, i * 1.3);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 5);
        EXPECT_EQ(n, copiesAt(b, i * 3.7, i * 1.3));
        seen.insert(n);
    }
    EXPECT_GT(seen.size(), 3u) << "the count varies from position to position";
    DabPosition at{pt(12.5, 7.25), {1, 0}, {1, 0}, {0, 0}};
    EXPECT_EQ(expandDabs(b, at, {}).size(), static_cast<size_t>(copiesAt(b, 12.5, 7.25)));
}

// Pressure 0.2 with pressureRoundness squashes the dab only when taper input is Pressure; under
// NonPressure squash stays 1.
TEST(DabExpansion, MouseInputDoesNotSquash) {
    ResolvedBrushSettings b = brush({{"pressureRoundness", 50}});
    DabPosition at{pt(0, 0, 0.2), {1, 0}, {1, 0}, {0, 0}};
    EXPECT_DOUBLE_EQ(expandDabs(b, at, {})[0].squash, 1);
    b.taperInput = TaperInput::Pressure;
    EXPECT_LT(expandDabs(b, at, {})[0].squash, 1);
}

// Default brushes draw a continuous path; spacing, texturized grain or a square tip switch to
// dabs, moving grain to a grain path. Taper start with size uses a taper mask, but adding taper
// opacity falls back to a continuous path.
TEST(StrokeStrategy, ChosenFromTheBrush) {
    struct Case {
        json raw;
        StrokeStrategy expected;
    };
    Case cases[] = {
        {json::object(), StrokeStrategy::ContinuousPath},
        {{{"spacing", 10}}, StrokeStrategy::Dabs},
        {{{"texture", "grain"}, {"grainMode", "moving"}}, StrokeStrategy::GrainPath},
        {{{"texture", "grain"}, {"grainMode", "texturized"}}, StrokeStrategy::Dabs},
        {{{"nonPressureTaperStart", 30}, {"nonPressureTaperSize", 100}}, StrokeStrategy::TaperMask},
        {{{"nonPressureTaperStart", 30}, {"nonPressureTaperSize", 100}, {"nonPressureTaperOpacity", 50}},
         StrokeStrategy::ContinuousPath},
        {{{"nonPressureTaperStart", 30}, {"nonPressureTaperOpacity", 50}, {"spacing", 20}},
         StrokeStrategy::ContinuousPath},
        {{{"tipShape", "square"}}, StrokeStrategy::Dabs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strokeStrategy(brush(c.raw), {}), c.expected) << c.raw.dump();
    ResolvedBrushSettings tapered = brush({{"nonPressureTaperStart", 30}, {"nonPressureTaperSize", 100}});
    EXPECT_TRUE(isTaperLivePreview(tapered));
    // incrementalBrush turns the tapered brush into one that draws as a continuous path.
    EXPECT_EQ(strokeStrategy(incrementalBrush(tapered), {}), StrokeStrategy::ContinuousPath);
}

// With spacing 0 or 50 a single point gives one disc of diameter 20, area pi x 10 x 10 = about 314
// pixels; the 40 pixel slack absorbs antialiased edge pixels.
TEST(StrokeRendering, OnePointStrokeIsOneDiscOfItsDiameter) {
    for (double spacing : {0.0, 50.0}) {
        Bitmap canvas(64, 64);
        ResolvedBrushSettings b = brush({{"spacing", spacing}}, 20);
        auto points = line(32, 32, 32, 32, 1);
        renderBrushStroke(canvas.view(), points, b, {}, {}, *std::make_unique<BrushRenderScratch>());
        EXPECT_NEAR(paintedPixels(canvas), 3.14159 * 100, 40) << "spacing " << spacing;
        EXPECT_EQ(canvas.pixel(32, 32).a, 255);
    }
}

// Jitter, rows, row offset, flat tip and rotation jitter all push paint outward, so this is a hard
// case for brushStrokeBounds.
TEST(StrokeRendering, PaintStaysInsideTheBounds) {
    ResolvedBrushSettings b = brush({{"spacing", 30},
                                     {"jitter", 80},
                                     {"stampRows", 3},
                                     {"stampCount", 1},
                                     {"rowOffset", 50},
                                     {"tipShape", "flat"},
                                     {"hardness", 40},
                                     {"rotationJitter", 90}},
                                    24);
    auto points = line(60, 60, 140, 100, 12);
    Bitmap canvas(200, 200);
    BrushRenderScratch scratch;
    WholeStrokeOptions options;
    options.strokeSeed = 7u;
    renderBrushStroke(canvas.view(), points, b, {}, options, scratch);
    pm::raster::FloatRect r = brushStrokeBounds(points, b);
    ASSERT_GT(paintedPixels(canvas), 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (canvas.pixel(x, y).a > 0) {
                // A pixel at x covers x to x + 1, so it counts as inside when any part of it
                // overlaps the bounds.
                ASSERT_GE(x + 1, r.x);
                ASSERT_LE(x, r.x + r.width);
                ASSERT_GE(y + 1, r.y);
                ASSERT_LE(y, r.y + r.height);
            }
}

// Each brush adds a source of randomness. Rendering twice from one state must match pixel for
// pixel, and the incremental path must reach both ends of the line.
TEST(StrokeRendering, SameStateRendersIdenticalPixels) {
    // Jitter, colour jitter and moving grain: every random choice must come from the state.
    json raws[] = {{{"spacing", 20}, {"jitter", 60}, {"colorHueJitter", 40}, {"strokeColorHueJitter", 30}},
                   {{"texture", "grain"}, {"grainMode", "moving"}, {"spacing", 15}},
                   {{"texture", "grain"}, {"grainMode", "moving"}}};
    for (const auto& raw : raws) {
        ResolvedBrushSettings b = brush(raw, 18);
        auto points = line(10, 20, 110, 60, 20);
        BrushStrokeState state = createBrushStrokeState(&b, std::nullopt, 1234);
        Bitmap first(128, 80), second(128, 80), incremental(128, 80);
        BrushRenderScratch scratch;
        // The seeds and grain offset are taken from the created state so whole and incremental
        // renders draw on the same randomness.
        WholeStrokeOptions options{{1, 0}, state.grainOffset, state.strokeColorSeed, state.strokeSeed, {}};
        renderBrushStroke(first.view(), points, b, {}, options, scratch);
        renderBrushStroke(second.view(), points, b, {}, options, scratch);
        EXPECT_TRUE(std::ranges::equal(first.pixels(), second.pixels())) << raw.dump();
        EXPECT_GT(paintedPixels(first), 500) << raw.dump();
        // Drawn frame by frame the stroke also covers its whole length.
        BrushStrokeState s = state;
        // Prefixes of 5, 10, 15 and 20 points mimic frames; each call returns the state that the
        // next call needs.
        for (std::size_t n = 5; n <= points.size(); n += 5)
            s = renderBrushStrokeIncremental(incremental.view(), std::span(points).first(n), s, b, {},
                                             scratch);
        // 20 points end at index 19, so the last segment was drawn.
        EXPECT_EQ(s.segmentEndIndex, points.size() - 1);
        // (100, 56) lies near the line's end at (110, 60) and (20, 24) near its start at (10, 20).
        EXPECT_GT(incremental.pixel(100, 56).a, 0) << raw.dump();
        EXPECT_GT(incremental.pixel(20, 24).a, 0) << raw.dump();
    }
}

TEST(PointerInput, PenPressureKeepsItsLastValue) {
    struct Case {
        const char* type;
        double pressure, fallback, expected;
    } cases[] = {
        {"pen", 0.6, 0, 0.6}, {"pen", 0, 0.6, 0.6}, {"pen", 0, 0, 0.05}, {"pen", 0.01, 0, 0.05},
        {"pen", 2, 0, 1},     {"mouse", 0.3, 0, 1}, {"touch", 0, 0, 1},  {"pen", NAN, 0.4, 0.4},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(normalizePenPressure(c.type, c.pressure, c.fallback), c.expected)
            << c.type << " " << c.pressure;
    // With the third argument false, a pen reading of 0.3 still gives pressure 1.
    EXPECT_DOUBLE_EQ(pressureForInput("pen", 0.3, false), 1);
}

// Plain and texturized brushes get a 280 x 40 strip, stamp previews a 72 x 72 square. The corner
// must show the 0xfa background, and a 24 column band about the middle must hold more than 20
// pixels with red under 0xf0.
TEST(BrushPreview, StrokeStampAndTexturizedPreviews) {
    struct Case {
        json raw;
        int width, height;
    } cases[] = {{json::object(), 280, 40},
                 {{{"useStampPreview", true}, {"spacing", 50}}, 72, 72},
                 {{{"texture", "grain"}, {"grainMode", "texturized"}, {"spacing", 10}}, 280, 40}};
    for (const auto& c : cases) {
        ResolvedBrushSettings b = brush(c.raw);
        PreviewSize size = brushPreviewSize(b);
        ASSERT_EQ(size.width, c.width);
        ASSERT_EQ(size.height, c.height);
        Bitmap canvas(size.width, size.height);
        BrushRenderScratch scratch;
        renderBrushPreview(canvas.view(), b, {}, scratch);
        EXPECT_EQ(canvas.pixel(1, 1), (pm::raster::Rgba8{0xfa, 0xfa, 0xfa, 255})) << c.raw.dump();
        // Something darker than the background was drawn near the middle.
        int darker = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = size.width / 2 - 12; x < size.width / 2 + 12; ++x)
                darker += canvas.pixel(x, y).r < 0xf0;
        EXPECT_GT(darker, 20) << c.raw.dump();
    }
}

// The 8 px tip is white only in rows 2 to 5. Scaled to 32 px centred at 32, each tip row covers 4
// px, so y 16 to 23 come from the clear rows 0 and 1. The white tip must take the brush colour
// #204060 exactly.
TEST(StrokeRendering, ImageTipsTakeTheDabColour) {
    Bitmap tip(8, 8);
    for (int y = 2; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            tip.setPixel(x, y, {255, 255, 255, 255}); // a horizontal bar
    ResolvedBrushSettings b = brush({{"tipShape", "image"}, {"spacing", 400}}, 32);
    Bitmap canvas(64, 64);
    BrushRenderScratch scratch;
    BrushImages images;
    images.tip = tip.view();
    EXPECT_EQ(strokeStrategy(b, images), StrokeStrategy::Dabs);
    renderBrushStroke(canvas.view(), line(32, 32, 32, 32, 1), b, images, {}, scratch);
    auto centre = canvas.pixel(32, 32);
    EXPECT_EQ((std::array{centre.r, centre.g, centre.b}), (std::array<uint8_t, 3>{0x20, 0x40, 0x60}));
    EXPECT_GT(centre.a, 200);
    EXPECT_EQ(canvas.pixel(32, 19).a, 0) << "the bar's transparent rows stay empty";
    EXPECT_GT(canvas.pixel(20, 32).a, 200);
}

// With a stroke layer in the options, every incremental frame paints into that layer and the
// target stays empty; sampling every 4 px along y = 30 checks that frames join without gaps.
TEST(StrokeRendering, StrokeLayerRunsStayOffTheTarget) {
    ResolvedBrushSettings b = brush({{"texture", "grain"}, {"grainMode", "moving"}}, 16);
    auto points = line(10, 30, 150, 30, 30);
    Bitmap target(160, 60), stroke(160, 60);
    BrushRenderScratch scratch;
    BrushStrokeState s = createBrushStrokeState(&b, std::nullopt, 5);
    IncrementalOptions options;
    options.strokeLayer = stroke.view();
    for (std::size_t n = 10; n <= points.size(); n += 10)
        s = renderBrushStrokeIncremental(target.view(), std::span(points).first(n), s, b, {}, scratch,
                                         options);
    EXPECT_EQ(paintedPixels(target), 0);
    for (int x = 12; x < 148; x += 4)
        EXPECT_GT(stroke.pixel(x, 30).a, 0) << "gap at " << x;
}
