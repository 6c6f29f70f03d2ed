/*
 * Pins down the numeric helpers behind brush dabs. These are the integer and sine hashes that seed
 * per-point randomness, taper factors along a stroke, and size and opacity dynamics from tilt,
 * speed, falloff and randomness. They also cover colour text parsing, HSL conversion, colour
 * jitter and pressure colour. Settings come from literal JSON through the local brush helper.
 * Points are default BrushStrokePoint values with only the fields under check set. Expected values
 * are exact, so any change to a formula shows up here.
 */
#include "brush/BrushDynamics.h"
#include "brush/ColorDynamics.h"
#include "brush/ColorText.h"
#include "brush/Hash.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pm::brush;
using nlohmann::json;

namespace {

// Resolves a literal record, so each check states only the settings it exercises.
ResolvedBrushSettings brush(const char* raw) {
    return resolveBrushSettings(json::parse(raw));
}

// A point with only strokeProgress set, for taper and falloff that depend on where along the
// stroke the dab falls.
BrushStrokePoint at(double progress) {
    BrushStrokePoint p;
    p.strokeProgress = progress;
    return p;
}

} // namespace

// The constants are independent reference outputs that fix each hash bit for bit; any change to
// the arithmetic breaks them.
TEST(Hash, FixedValuesOfTheIntegerAndSineHashes) {
    // Reference values computed independently with 64-bit floats and 32-bit unsigned wrap-around.
    struct MixCase {
        double v;
        uint32_t expected;
    };
    for (MixCase c : {MixCase{0, 0},
                      {1, 824515495u},
                      {123.456, 2000035243u},
                      {-5.25, 1609354059u},
                      {4294967296.5, 3192437470u}})
        EXPECT_EQ(mixSeed32(c.v), c.expected) << c.v;
    EXPECT_EQ(seedFromPoint(10, 20), 1082799135u);
    EXPECT_EQ(seedFromPoint(-3.5, 7.25), 3208727410u);
    EXPECT_EQ(seedFromPoint(0, 0), 3108667723u);
    // A zero input is expected to hash to exactly 0.0, and equal inputs must give equal results.
    EXPECT_EQ(hashPoint01(0, 0, 0), 0.0);
    EXPECT_NEAR(hashPoint01(1.5, 2.25, 3), 0.23228239767922787, 1e-9);
    EXPECT_NEAR(hashPoint01(-7, 11, 30), 0.010007042420966172, 1e-9);
    EXPECT_NEAR(seededHash01(123456789, 0, 0, 60), 0.9166214101715013, 1e-9);
    EXPECT_NEAR(seededHash01(4000000000u, 3.5, -2, 41), 0.8087328370747855, 1e-9);
    EXPECT_EQ(hashPoint01(3.25, 9.5, 4), hashPoint01(3.25, 9.5, 4));
    // 200 scattered inputs, with the third argument cycling 0..6, must all land in [0, 1), the
    // range callers rely on.
    for (int i = 0; i < 200; ++i) {
        double h = hashPoint01(i * 1.37, -i * 2.11, i % 7);
        EXPECT_GE(h, 0.0);
        EXPECT_LT(h, 1.0);
    }
}

TEST(Taper, FactorsAndCurve) {
    ResolvedBrushSettings b =
        brush(R"({"pressureTaperStart": 20, "pressureTaperSize": 100, "pressureTaperTip": 0})");
    EXPECT_DOUBLE_EQ(taperFactors(b, 0).size, 0.001);
    EXPECT_DOUBLE_EQ(taperFactors(b, 0.1).size, 0.75);
    EXPECT_DOUBLE_EQ(taperFactors(b, 0.5).size, 1);
    EXPECT_DOUBLE_EQ(taperFactors(b, std::nullopt).size, 1);
    // The mouse uses the other taper set, which is off here.
    b.taperInput = TaperInput::NonPressure;
    // NonPressure reads the other taper set, which is unset here, so the size factor stays 1.
    EXPECT_DOUBLE_EQ(taperFactors(b, 0).size, 1);

    // Start and end tapers of 50 with size 50: at progress 0.75 the opacity is 0.5. The size
    // blends the curve by half, giving 1 - (1 - 0.75) * 0.5 = 0.875.
    ResolvedBrushSettings ends = brush(
        R"({"pressureTaperStart": 50, "pressureTaperEnd": 50, "pressureTaperSize": 50, "pressureTaperOpacity": 100})");
    TaperScale mid = taperFactors(ends, 0.75);
    EXPECT_DOUBLE_EQ(mid.opacity, 0.5);
    EXPECT_DOUBLE_EQ(mid.size, 1 - (1 - taperCurve(0.5, 0)) * 0.5);

    // A second argument of 100 flattens the curve to 1, and a negative first argument gives 0.
    EXPECT_DOUBLE_EQ(taperCurve(0.5, 0), 0.75);
    EXPECT_DOUBLE_EQ(taperCurve(0, 100), 1.0);
    EXPECT_DOUBLE_EQ(taperCurve(-3, 0), 0);
    EXPECT_DOUBLE_EQ(taperCurve(0.5, 100), 1.0);
}

TEST(Dynamics, LimitsFalloffSpeedAndDiameter) {
    BrushStrokePoint tilted;
    tilted.tiltMagnitude = 1;
    // Tilt alone cannot push size above 1. At velocity 1600, tiltSize 50 with speedSize 100
    // expects 0.6.
    EXPECT_DOUBLE_EQ(brushDynamics(brush(R"({"tiltSize": 100})"), tilted).sizeScale, 1);
    tilted.velocity = 1600;
    // Tilt only makes up for what speed took away.
    EXPECT_DOUBLE_EQ(brushDynamics(brush(R"({"tiltSize": 50, "speedSize": 100})"), tilted).sizeScale, 0.6);

    // Falloff 100 at mid-stroke is expected to cut opacity to 0.03125.
    EXPECT_DOUBLE_EQ(brushDynamics(brush(R"({"falloff": 100})"), at(0.5)).opacityScale, 0.03125);

    BrushStrokePoint fast;
    fast.velocity = 1600;
    // At velocity 1600, negative speedOpacity leaves opacity at 1 and positive speedOpacity drops
    // it to 0.01. speedFactor(800) is 0.5.
    EXPECT_DOUBLE_EQ(brushDynamics(brush(R"({"speedOpacity": -100})"), fast).opacityScale, 1);
    EXPECT_DOUBLE_EQ(brushDynamics(brush(R"({"speedOpacity": 100})"), fast).opacityScale, 0.01);
    EXPECT_DOUBLE_EQ(speedFactor(800), 0.5);

    BrushStrokePoint p;
    p.x = 3;
    p.y = 4;
    // randomSize 100 scales size by 0.5 plus the point's hash with third argument 30, capped at 1.
    double r = brushDynamics(brush(R"({"randomSize": 100})"), p).sizeScale;
    EXPECT_DOUBLE_EQ(r, std::min(1.0, 0.5 + hashPoint01(3, 4, 30)));

    // Pressure 0 gives diameter 1 unless pressure sensitivity is off. A start taper at progress 0
    // gives 0.35.
    EXPECT_DOUBLE_EQ(dabDiameter(brush(R"({"size": 20})"), 1, {}), 20);
    EXPECT_DOUBLE_EQ(dabDiameter(brush(R"({"size": 20})"), 0, {}), 1);
    EXPECT_DOUBLE_EQ(dabDiameter(brush(R"({"size": 20, "pressureSensitivity": false})"), 0, {}), 20);
    ResolvedBrushSettings tapered = brush(R"({"size": 20, "pressureTaperStart": 20})");
    EXPECT_DOUBLE_EQ(dabDiameter(tapered, 1, at(0)), 0.35);
}

// Six-digit hex is accepted in either case. rgb() and rgba() values are clamped and rounded (300
// to 255, -5 to 0, 2.5 to 3), with alpha dropped. Short hex, bare digits, hsl() and bad components
// all give black.
TEST(ColorText, ParsingAndFormatting) {
    struct Case {
        const char* text;
        const char* hex;
    };
    const Case cases[] = {
        {"#abcdef", "#abcdef"},
        {"#ABCDEF", "#abcdef"},
        {"#abc", "#000000"},
        {"#12345g", "#000000"},
        {"abcdef", "#000000"},
        {"", "#000000"},
        {"rgb(1, 2, 3)", "#010203"},
        {"rgba(10,20,30,0.5)", "#0a141e"},
        {"rgb(300,-5,2.5)", "#ff0003"},
        {"rgb(1,2)", "#000000"},
        {"hsl(10, 20%, 30%)", "#000000"},
        {"rgb(a,b,c)", "#000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatHexColor(parseColor(c.text)), c.hex) << c.text;
    // parseHexColor does not accept rgb() text.
    EXPECT_EQ(formatHexColor(parseHexColor("rgb(1,2,3)")), "#000000");
    // Components are rounded and clamped: 12.5 to 13, 254.6 to 255, -3 to 0.
    EXPECT_EQ(formatRgbColor({12.5, 254.6, -3}), "rgb(13,255,0)");

    // Each hex must survive the HSL round trip exactly. Hues outside 0..360 wrap, so -120 gives
    // blue and 480 gives green.
    for (const char* hex : {"#ff0000", "#00ff80", "#123456", "#fefefe", "#808080", "#ff00aa"})
        EXPECT_EQ(formatHexColor(hslToRgb(rgbToHsl(parseColor(hex)))), hex);
    EXPECT_EQ(formatHexColor(hslToRgb({-120, 100, 50})), "#0000ff");
    EXPECT_EQ(formatHexColor(hslToRgb({480, 100, 50})), "#00ff00");
}

TEST(ColorDynamics, JitterStaysWithinItsAmounts) {
    for (int i = 0; i < 50; ++i) {
        HashPoint p{i * 3.1, i * 0.7};
        // std::remainder folds the hue into -180..180. With the first jitter amount at 50, hashed
        // points must stay within 90 degrees of red, plus 0.5 for 8-bit rounding.
        double hue = rgbToHsl(parseColor(jitterColor("#ff0000", {50, 0, 0, 0}, p, 10))).h;
        double moved = std::abs(std::remainder(hue, 360.0));
        EXPECT_LE(moved, 90.5) << i;
    }
    bool sawBlueSide = false;
    for (int i = 0; i < 50; ++i) {
        // At amount 100 at least one point must move more than 120 degrees away.
        double hue = rgbToHsl(parseColor(jitterColor("#ff0000", {100, 0, 0, 0}, {i * 3.1, 1}, 10))).h;
        sawBlueSide |= std::abs(std::remainder(hue, 360.0)) > 120;
    }
    EXPECT_TRUE(sawBlueSide);
    // With no jitter the text comes back as given, not reformatted to hex.
    EXPECT_EQ(jitterColor("rgb(1,2,3)", {}, {1, 1}, 10), "rgb(1,2,3)");
    // Lightness jitter moves toward white, darkness toward black, by hashed fractions.
    std::string lighter = jitterColor("#404040", {0, 0, 100, 0}, {2, 3}, 10);
    // #404040 has lightness about 25.1. The third amount at 100 moves it toward 100 by the
    // fraction hashPoint01(2, 3, 12).
    double h12 = hashPoint01(2, 3, 12);
    EXPECT_NEAR(rgbToHsl(parseColor(lighter)).l, 25.1 + h12 * (100 - 25.1), 0.5);
}

TEST(ColorDynamics, PressureColourAndDabColour) {
    ResolvedBrushSettings b = brush(R"({"colorPressureBrightness": 100, "color": "#3366cc"})");
    b.taperInput = TaperInput::Pressure;
    // colorPressureBrightness 100 gives black at full pressure. NonPressure ignores pressure, so
    // 0.2 is black too. Pressure 0 lightens to weight 0.05.
    EXPECT_EQ(pressureColor(b.color, b, 1), "#000000");
    b.taperInput = TaperInput::NonPressure;
    EXPECT_EQ(pressureColor(b.color, b, 0.2), "#000000");
    b.taperInput = TaperInput::Pressure;
    EXPECT_EQ(pressureColor(b.color, b, 0), "#ebf0fa"); // weight 0.05: lightness 95, hue and saturation kept

    ResolvedBrushSettings pencil = brush(R"({"texture": "grain", "color": "#000000"})");
    // A black grain brush is expected to dab light grey at pressure 0 and black at pressure 1,
    // while its grain stroke colour stays black.
    EXPECT_EQ(dabColor(pencil, 0), "rgb(224,224,224)");
    EXPECT_EQ(dabColor(pencil, 1), "rgb(0,0,0)");
    EXPECT_EQ(grainStrokeColor(pencil, 0), "rgb(0,0,0)");

    ResolvedBrushSettings lift = brush(R"({"luminanceBlending": true, "color": "#000000"})");
    // luminanceBlending is expected to lift black to 31.
    EXPECT_EQ(dabColor(lift, 1), "rgb(31,31,31)");

    // Stamp jitter needs a stamp point and can be switched off; stroke jitter needs a seed.
    ResolvedBrushSettings jittery =
        brush(R"({"colorHueJitter": 100, "strokeColorHueJitter": 100, "color": "#ff0000"})");
    // Without a stamp point, stamp hue jitter does not apply.
    EXPECT_EQ(dabColor(jittery, 1), "rgb(255,0,0)");
    DabColorOptions o;
    o.stampPoint = HashPoint{5, 6};
    EXPECT_NE(dabColor(jittery, 1, o), "rgb(255,0,0)");
    o.stampColorJitter = false;
    EXPECT_EQ(dabColor(jittery, 1, o), "rgb(255,0,0)");
    // Seed 77 yields a stroke colour seed, and equal options give equal colours.
    o.strokeColorSeed = strokeColorSeedFromSeed(jittery, 77);
    ASSERT_TRUE(o.strokeColorSeed.has_value());
    EXPECT_EQ(dabColor(jittery, 1, o), dabColor(jittery, 1, o));
    EXPECT_NE(dabColor(jittery, 1, o), "rgb(255,0,0)");
}

TEST(ColorDynamics, StrokeColourSeeds) {
    ResolvedBrushSettings plain = brush("{}");
    // Without stroke jitter settings, neither seed source yields a seed.
    EXPECT_FALSE(strokeColorSeedFromSeed(plain, 5).has_value());
    EXPECT_FALSE(strokeColorSeedFromPoint(plain, 1, 2).has_value());
    ResolvedBrushSettings j = brush(R"({"strokeColorDarknessJitter": 10})");
    HashPoint s = *strokeColorSeedFromSeed(j, 123456789);
    // Each seed coordinate is a seeded hash, with third argument 20 for x and 21 for y, scaled by
    // 10000. The point form adds the point's x.
    EXPECT_DOUBLE_EQ(s.x, seededHash01(123456789, 0, 0, 20) * 10000);
    EXPECT_DOUBLE_EQ(s.y, seededHash01(123456789, 0, 0, 21) * 10000);
    HashPoint q = *strokeColorSeedFromPoint(j, 1, 2);
    EXPECT_DOUBLE_EQ(q.x, 1 + hashPoint01(1, 2, 20) * 10000);
}
