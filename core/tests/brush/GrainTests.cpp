/*
 * Exercises grain texturing from the noise up to whole strokes. It covers per-pixel grain noise,
 * the cached procedural grain texture, where grain is sampled and how it rotates and deepens, and
 * the stamp and path renderers that combine a mask, a grain source and a colour into tint and
 * cover bitmaps. StampFixture gives stamp checks a striped 8×8 source so grain shows as a colour
 * pattern. Several checks draw the same thing twice to require determinism. The last two compare
 * regions statistically rather than pixel by pixel.
 */
#include "brush/BrushPreview.h"
#include "brush/Grain.h"
#include "brush/GrainStamp.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pm::brush;
using namespace pm::raster;
using nlohmann::json;

namespace {

// Resolves a literal record so each check names only the settings it needs.
ResolvedBrushSettings brush(const char* raw) {
    return resolveBrushSettings(json::parse(raw));
}

// A bitmap of one colour, used as a mask, a cover or a plain layer.
Bitmap solid(int w, int h, Rgba8 c) {
    Bitmap b(w, h);
    b.fill(c);
    return b;
}

// A stamp over a striped grain source, so any grain shows as a pattern in the colour.
struct StampFixture {
    // Held here because each stamp points at it; stamps must not outlive the fixture.
    ResolvedBrushSettings settings;
    // Filled in the constructor: white left half, black right half.
    Bitmap source{8, 8};
    // Reused by every stamp the fixture draws.
    GrainScratch scratch;

    explicit StampFixture(const char* raw) : settings(brush(raw)) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                source.setPixel(x, y, x < 4 ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255});
    }
    // A 20-wide, fully opaque stamp at (x, y) over the striped source, in a fixed orange-brown
    // colour.
    GrainStamp stamp(double x, double y) {
        GrainStamp s;
        s.x = x;
        s.y = y;
        s.stampDiameter = 20;
        s.settings = &settings;
        s.grainSource = source.view();
        s.strokeColor = "rgb(200,100,50)";
        s.stampAlpha = 1;
        return s;
    }
};

} // namespace

TEST(Grain, NoiseValuesAndDeterminism) {
    // grainNoise(0, 0) is exactly 0, and the other constants are reference outputs.
    EXPECT_EQ(grainNoise(0, 0), 0.0);
    EXPECT_NEAR(grainNoise(3, -5), 0.5755869968135812, 1e-9);
    EXPECT_NEAR(grainNoise(-1, -1), 0.7257359171489952, 1e-9);
    EXPECT_NEAR(grainNoise(100, 7), 0.6365264310862585, 1e-9);

    // Light paint loses more coverage than dark paint; transparent pixels stay as they are.
    Bitmap dark = solid(64, 64, {0, 0, 0, 255}), light = solid(64, 64, {240, 240, 240, 255});
    applyGrainNoise(dark.view(), 0, 0);
    applyGrainNoise(light.view(), 0, 0);
    double darkAlpha = 0, lightAlpha = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            darkAlpha += dark.pixel(x, y).a;
            lightAlpha += light.pixel(x, y).a;
        }
    // After noise, dark paint is expected to keep more than twice the alpha of light paint.
    EXPECT_GT(darkAlpha, lightAlpha * 2);

    // A sub-rectangle with its corner as origin lands exactly like the whole surface.
    Bitmap whole = solid(32, 32, {90, 60, 30, 200}), part = solid(32, 32, {90, 60, 30, 200});
    // Both calls use the same fourth argument 0.7. The sub-view starts at (8, 4) and is given (8,
    // 4) as its origin, so pixels inside it must match the whole surface; the noise follows
    // absolute coordinates.
    applyGrainNoise(whole.view(), 0, 0, 0.7);
    applyGrainNoise(part.view().sub({8, 4, 16, 20}), 8, 4, 0.7);
    EXPECT_EQ(whole.pixel(10, 10), part.pixel(10, 10));
    EXPECT_EQ(whole.pixel(23, 23), part.pixel(23, 23));

    Bitmap untouched = solid(4, 4, {1, 2, 3, 200});
    // A fourth argument of 0 must leave pixels unchanged.
    applyGrainNoise(untouched.view(), 0, 0, 0);
    EXPECT_EQ(untouched.pixel(2, 2), (Rgba8{1, 2, 3, 200}));
}

TEST(Grain, GeneratedTextureIsCachedByKey) {
    ResolvedBrushSettings a = brush(R"({"texture": "grain"})");
    // Equal settings share one cached texture. textureAmount 12.5 changes the key from "100-100"
    // to "100-12.5" and yields a new texture.
    auto first = proceduralGrainTexture(a);
    ASSERT_EQ(first->width(), 256);
    EXPECT_EQ(proceduralGrainTexture(a).get(), first.get());
    EXPECT_EQ(proceduralGrainKey(a), "100-100");
    ResolvedBrushSettings b = brush(R"({"texture": "grain", "textureAmount": 12.5})");
    EXPECT_EQ(proceduralGrainKey(b), "100-12.5");
    auto second = proceduralGrainTexture(b);
    EXPECT_NE(second.get(), first.get());
    // The centre's red channel is expected below the corner's.
    EXPECT_LT(first->pixel(128, 128).r, first->pixel(250, 250).r);
}

TEST(Grain, Placement) {
    ResolvedBrushSettings zoom0 = brush(R"({"grainZoom": 0})");
    ResolvedBrushSettings zoom100 = brush("{}");
    // grainZoom 0 doubles the scale factor of zoom 100.
    EXPECT_DOUBLE_EQ(grainScaleFactor(zoom0, 96), 2 * grainScaleFactor(zoom100, 96));

    ResolvedBrushSettings fixed = brush(R"({"grainOffsetJitter": false})");
    // With offset jitter off there is no offset. With it on, seeds 1 and 2 differ, and u is
    // seededHash01(1, 0, 0, 60) * 256, so it stays below 256.
    EXPECT_FALSE(grainOffsetForStroke(fixed, 16, std::nullopt, 1).has_value());
    auto o1 = grainOffsetForStroke(zoom100, 16, std::nullopt, 1);
    auto o2 = grainOffsetForStroke(zoom100, 16, std::nullopt, 2);
    ASSERT_TRUE(o1 && o2);
    EXPECT_NE(*o1, *o2);
    EXPECT_LT(o1->u, 256);
    EXPECT_DOUBLE_EQ(o1->u, seededHash01(1, 0, 0, 60) * 256);

    GrainSampleInput in;
    in.diameter = 20;
    in.x = 30;
    in.y = 40;
    in.arcLength = 100;
    in.tangent = Vec2{0, 2};
    // By default the sample offset is the dab position (30, 40). grainMovement 0 instead expects
    // (0, 55). An explicit offset of (1, 2) moves v from 40 to 42.
    GrainOffset anchored = grainSampleOffset(zoom100, in);
    EXPECT_DOUBLE_EQ(anchored.u, 30);
    EXPECT_DOUBLE_EQ(anchored.v, 40);
    ResolvedBrushSettings dragged = brush(R"({"grainMovement": 0})");
    GrainOffset drag = grainSampleOffset(dragged, in);
    EXPECT_DOUBLE_EQ(drag.u, 0);
    EXPECT_DOUBLE_EQ(drag.v, 55);
    in.offset = GrainOffset{1, 2};
    EXPECT_DOUBLE_EQ(grainSampleOffset(zoom100, in).v, 42);

    ResolvedBrushSettings rot = brush(R"({"grainRotation": 50})");
    // Without grainRotation the angle is 0. At 50, tangent (0, 1) expects (90 + 180) * 0.5, and a
    // previous tangent of (1, 0) leaves it unchanged.
    EXPECT_DOUBLE_EQ(grainRotationAngle(zoom100, {0, 1}, std::nullopt), 0);
    EXPECT_DOUBLE_EQ(grainRotationAngle(rot, {0, 1}, std::nullopt), (90 + 180) * 0.5);
    EXPECT_DOUBLE_EQ(grainRotationAngle(rot, {0, 1}, Vec2{1, 0}), (90 + 180) * 0.5);
    // A tangent just below the negative x-axis, with the previous one just above it, is expected
    // near (0 + 180) * 0.5.
    EXPECT_NEAR(grainRotationAngle(rot, {-1, -0.0001}, Vec2{-1, 0.0001}), (0 + 180) * 0.5, 0.01);

    // Without jitter, depth is grainDepth / 100. With jitter 100 it spans from the minimum 0.2 to
    // the maximum 0.8 by a point hash.
    EXPECT_DOUBLE_EQ(grainDepthAt(brush(R"({"grainDepth": 40})"), {1, 2}), 0.4);
    ResolvedBrushSettings jit =
        brush(R"({"grainDepth": 80, "grainDepthMinimum": 20, "grainDepthJitter": 100})");
    EXPECT_DOUBLE_EQ(grainDepthAt(jit, {1, 2}), 0.2 + hashPoint01(1, 2, 8) * 0.6);

    // Brightness 50 yields no filter at all, and 20 yields brightness(1.2).
    EXPECT_EQ(grainFilterText(brush(R"({"grainBrightness": 50})")), "");
    EXPECT_EQ(grainFilterText(brush(R"({"grainBrightness": 20})")), "brightness(1.2) contrast(1)");
    EXPECT_EQ(grainFilterText(brush(R"({"grainContrast": -50, "grainInvert": true})")),
              "brightness(1) contrast(0.5) invert(1)");
}

// The stamp is composed over a solid mask at three depths, and the row at y 8 is scanned for its
// darkest and lightest red.
TEST(GrainStamp, DepthBlendsBetweenGrainedAndPlainColour) {
    for (double depth : {0.0, 50.0, 100.0}) {
        std::string raw = R"({"texture": "grain", "grainDepth": )" + std::to_string(depth) + "}";
        StampFixture f(raw.c_str());
        Bitmap mask = solid(16, 16, {255, 255, 255, 255});
        GrainStamp s = f.stamp(8, 8);
        BitmapView tinted = composeGrainedStamp(mask.view(), s, 1, 0, 0, f.scratch);
        int lo = 255, hi = 0;
        for (int x = 0; x < 16; ++x) {
            lo = std::min<int>(lo, tinted.pixel(x, 8).r);
            hi = std::max<int>(hi, tinted.pixel(x, 8).r);
        }
        SCOPED_TRACE(depth);
        EXPECT_EQ(hi, 200); // where the grain is white the colour shows unchanged
        if (depth == 0)
            EXPECT_EQ(lo, 200);
        else if (depth == 50)
            EXPECT_NEAR(lo, 100, 2); // black grain multiplied, plain colour over it at half alpha
        else
            EXPECT_EQ(lo, 0);
    }
}

TEST(GrainStamp, AnchoredGrainIsFixedToTheCanvas) {
    // Moving mode with offset jitter off. Dabs at x 28 and 36 both cover x 30..33 fully, so those
    // pixels must agree.
    StampFixture f(R"({"texture": "grain", "grainMode": "moving", "grainOffsetJitter": false})");
    Bitmap a(64, 32), b(64, 32);
    drawGrainStamp(a.view(), f.stamp(28, 16), f.scratch);
    drawGrainStamp(b.view(), f.stamp(36, 16), f.scratch);
    // Where both dabs fully cover a pixel, they show the same grain value.
    for (int x = 30; x < 34; ++x)
        EXPECT_EQ(a.pixel(x, 16), b.pixel(x, 16)) << x;
    // And the stripes of the grain are visible inside the dab.
    EXPECT_NE(a.pixel(24, 16).r, a.pixel(28, 16).r);

    Bitmap again(64, 32);
    drawGrainStamp(again.view(), f.stamp(28, 16), f.scratch);
    // Redrawing the same stamp must reproduce every byte.
    EXPECT_TRUE(std::equal(a.pixels().begin(), a.pixels().end(), again.pixels().begin()));
}

TEST(GrainStamp, EraseFormCutsTheCoverOpen) {
    StampFixture f(R"({"texture": "grain"})");
    Bitmap tint(40, 40), cover = solid(40, 40, {250, 250, 250, 255});
    // Passing a cover makes the stamp erase it: cover alpha goes to 0 under the dab and stays 255
    // away from it, while the tint is drawn only under the dab.
    drawGrainStamp(tint.view(), f.stamp(20, 20), f.scratch, cover.view());
    EXPECT_EQ(cover.pixel(20, 20).a, 0);
    EXPECT_EQ(cover.pixel(2, 2).a, 255);
    EXPECT_EQ(tint.pixel(20, 20).a, 255);
    EXPECT_EQ(tint.pixel(2, 2).a, 0);
}

TEST(GrainStamp, GrainPathDrawsOneTexturedRun) {
    // A 12-wide pencil along y 30 from x 10 to 110 must darken the line and leave y 5 white.
    ResolvedBrushSettings pencil = pencilBrushSettings({20, 20, 20}, 12, 100);
    GrainScratch scratch;
    Bitmap layer = solid(120, 60, {255, 255, 255, 255});
    std::vector<BrushStrokePoint> points(5);
    for (int i = 0; i < 5; ++i) {
        points[i].x = 10 + i * 25;
        points[i].y = 30;
    }
    ASSERT_TRUE(renderGrainPath(layer.view(), points, pencil, std::nullopt, std::nullopt, {}, scratch));
    EXPECT_LT(layer.pixel(60, 30).r, 200);
    EXPECT_EQ(layer.pixel(60, 5), (Rgba8{255, 255, 255, 255}));

    Bitmap twice = solid(120, 60, {255, 255, 255, 255});
    renderGrainPath(twice.view(), points, pencil, std::nullopt, std::nullopt, {}, scratch);
    // A second render into a fresh layer must match byte for byte.
    EXPECT_TRUE(std::equal(layer.pixels().begin(), layer.pixels().end(), twice.pixels().begin()));

    ResolvedBrushSettings smooth = brush("{}");
    // A brush without grain is expected to make renderGrainPath return false.
    EXPECT_FALSE(renderGrainPath(layer.view(), points, smooth, std::nullopt, std::nullopt, {}, scratch));
}

TEST(GrainStamp, TexturizedPreviewStacksItsLayers) {
    ResolvedBrushSettings b = brush(R"({"texture": "grain", "grainDepth": 100, "color": "#ff0000"})");
    // Only the cover's (0, 0) pixel is opaque.
    Bitmap target(4, 4), pattern = solid(4, 4, {10, 20, 30, 255}), cover(4, 4);
    cover.setPixel(0, 0, {250, 250, 250, 255});
    composeTexturizedPreview(target.view(), pattern.view(), cover.view(), b, std::nullopt, {1, 1, 1, 1});
    // Where the cover is opaque it shows on top; elsewhere the pattern shows. Without a pattern,
    // (1, 1) is expected to be white.
    EXPECT_EQ(target.pixel(0, 0), (Rgba8{250, 250, 250, 255}));
    EXPECT_EQ(target.pixel(1, 1), (Rgba8{10, 20, 30, 255}));
    composeTexturizedPreview(target.view(), std::nullopt, cover.view(), b, std::nullopt, {1, 1, 1, 1});
    EXPECT_EQ(target.pixel(1, 1), (Rgba8{255, 255, 255, 255}));
}

// At movement 100 the grain belongs to the canvas: two runs crossing each other show the
// same texture where they overlap, whatever their own bounds and middle points.
TEST(GrainStamp, CrossingRunsShareTheCanvasGrain) {
    // The second record adds grainScale 150 and grainZoom 100, so the shared grain must hold under
    // scaling too.
    for (const char* raw : {R"({"texture": "grain", "grainMovement": 100, "color": "#ffffff", "size": 30})",
                            R"({"texture": "grain", "grainMovement": 100, "grainScale": 150, "grainZoom": 100,
                                "color": "#ffffff", "size": 30})"}) {
        ResolvedBrushSettings b = brush(raw);
        GrainScratch scratch;
        // Draws a four-point straight run from (x0, y0) to (x1, y1) into a fresh 160×160 layer.
        auto run = [&](double x0, double y0, double x1, double y1) {
            Bitmap layer(160, 160);
            std::vector<BrushStrokePoint> points(4);
            for (int i = 0; i < 4; ++i) {
                points[i].x = x0 + (x1 - x0) * i / 3;
                points[i].y = y0 + (y1 - y0) * i / 3;
            }
            EXPECT_TRUE(renderGrainPath(layer.view(), points, b, std::nullopt, std::nullopt, {}, scratch));
            return layer;
        };
        // The horizontal run at y 70 and the vertical one at x 80 cross around (80, 70). The 16×16
        // window 72..87 by 62..77 lies inside both 30-wide strokes.
        Bitmap across = run(5, 70, 150, 70), down = run(80, 5, 80, 140);
        // Pearson correlation of the grain (the red channel of white paint) over the overlap.
        double n = 0, sa = 0, sd = 0, saa = 0, sdd = 0, sad = 0;
        for (int y = 62; y < 78; ++y)
            for (int x = 72; x < 88; ++x) {
                double a = across.pixel(x, y).r, d = down.pixel(x, y).r;
                ASSERT_GT(across.pixel(x, y).a, 0);
                n += 1, sa += a, sd += d, saa += a * a, sdd += d * d, sad += a * d;
            }
        // Covariance and variances come from the running sums. va above 1 requires visible grain,
        // since a flat overlap would make the correlation meaningless.
        double cov = sad / n - sa / n * sd / n;
        double va = saa / n - sa / n * sa / n, vd = sdd / n - sd / n * sd / n;
        ASSERT_GT(va, 1) << "the overlap shows no grain";
        EXPECT_GT(cov / std::sqrt(va * vd), 0.95) << raw;
    }
}

// Below full opacity a texturized stroke lays its opacity once: retracing itself, its dabs
// overlapping, it cuts the cover no deeper and tints no denser than a single pass would.
TEST(GrainStamp, TexturizedStrokeLaysItsOpacityOnce) {
    // The path runs 10 to 110 and back to 10 with spacing 10, so the dabs overlap and the stroke
    // covers its own track twice.
    for (double opacity : {50.0, 30.0}) {
        json raw = {{"texture", "grain"}, {"grainMode", "texturized"}, {"spacing", 10},     {"hardness", 100},
                    {"size", 16},         {"opacity", opacity},        {"color", "#204060"}};
        ResolvedBrushSettings b = resolveBrushSettings(raw);
        std::vector<BrushStrokePoint> points;
        for (double x : {10.0, 110.0, 10.0}) {
            BrushStrokePoint p;
            p.x = x;
            p.y = 30;
            points.push_back(p);
        }
        Bitmap cover = solid(120, 60, {255, 255, 255, 255}), tint(120, 60);
        BrushRenderScratch scratch;
        TexturizedStrokeLayer layer;
        renderTexturizedStroke(cover.view(), tint.view(), points, b, {}, {}, scratch, layer);
        double o = opacity / 100;
        // Single-pass alphas, with lround rounding halves up. At 50% the cover is 128 and the tint
        // is 128. At 30% the cover is 179 and the tint is 77.
        int coverOnce = static_cast<int>(std::lround((1 - o) * 255));
        int tintOnce = static_cast<int>(std::lround(o * 255));
        EXPECT_NEAR(cover.pixel(60, 30).a, coverOnce, 2) << opacity;
        EXPECT_NEAR(tint.pixel(60, 30).a, tintOnce, 2) << opacity;
        // No pixel anywhere may be cut deeper or tinted denser than one pass, within 2.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 120; ++x) {
                ASSERT_GE(cover.pixel(x, y).a, coverOnce - 2) << x << "," << y << " at " << opacity;
                ASSERT_LE(tint.pixel(x, y).a, tintOnce + 2) << x << "," << y << " at " << opacity;
            }
    }
}
