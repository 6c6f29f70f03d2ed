/*
 * Checks how JSON brush records become settings. normalizeBrushSettings turns stored records,
 * including legacy keys, wrong types and out-of-range numbers, into a BrushSettings that toJson
 * writes back. resolveBrushSettings and readStoredBrushSettings read raw records. The toolbar,
 * pencil and preview helpers build ResolvedBrushSettings. Most checks parse a literal record,
 * normalise or resolve it, then compare a single key or field. Keys the settings don't know are
 * expected to survive the round trip unchanged, and a second save must reproduce the first.
 */
#include "brush/BrushSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pm::brush;
using nlohmann::json;

TEST(BrushSettings, EmptyRecordIsTheDefaults) {
    // Null and array input are expected to give the same defaults as an empty object, so a
    // malformed record falls back rather than failing.
    EXPECT_EQ(normalizeBrushSettings(json::object()), DEFAULT_BRUSH_SETTINGS);
    EXPECT_EQ(normalizeBrushSettings(json()), DEFAULT_BRUSH_SETTINGS);
    EXPECT_EQ(normalizeBrushSettings(json::array({1, 2})), DEFAULT_BRUSH_SETTINGS);
    // The resolved size 16, hardness 100 and colour #111111 match ToolSettings' own defaults
    // (17,17,17 is #111111). Resolved opacity is on a 0..100 scale, unlike ToolSettings' 0..1.
    ResolvedBrushSettings r = resolveBrushSettings(json::object());
    EXPECT_EQ(r.size, 16);
    EXPECT_EQ(r.hardness, 100);
    EXPECT_EQ(r.opacity, 100);
    EXPECT_EQ(r.color, "#111111");
    EXPECT_FALSE(r.taperInput.has_value());
}

// Each case gives a stored record, one key of the normalised output and the value expected there.
// For example, stampRows 3 alone becomes stampCount 3 with stampRows reset to 1, while a record
// that already has stampCount keeps both values.
TEST(BrushSettings, NormalisationTable) {
    struct Case {
        const char* stored;
        const char* key;
        json expected;
    };
    // Further examples from the table: stampRows 2.5 gives stampCount 3. followStroke true becomes
    // shapeRotation 100 unless an explicit shapeRotation wins. An unknown renderMode such as
    // "wobbly" falls back to uniform-glaze. minSize 40 over maxSize 10 raises maxSize to 40.
    // Spacing 1000 clamps to 400. Flow and hardness of 0 become 1. A numeric string such as "50"
    // is not parsed and falls to the default.
    const Case cases[] = {
        {R"({"stampRows": 3})", "stampCount", 3},
        {R"({"stampRows": 3})", "stampRows", 1},
        {R"({"stampRows": 3, "stampCount": 2})", "stampRows", 3},
        {R"({"stampRows": 3, "stampCount": 2})", "stampCount", 2},
        {R"({"stampRows": 2.5})", "stampCount", 3},
        {R"({"followStroke": true})", "shapeRotation", 100},
        {R"({"followStroke": false})", "shapeRotation", 0},
        {R"({"followStroke": true, "shapeRotation": -40})", "shapeRotation", -40},
        {R"({"taperStart": 20})", "pressureTaperStart", 20},
        {R"({"taperStart": 20})", "nonPressureTaperStart", 20},
        {R"({"taperStart": 20})", "pressureTaperSize", 100},
        {R"({"taperStart": 20})", "nonPressureTaperSize", 0},
        {R"({"taperStart": 20})", "pressureTaperEnd", 0},
        {R"({"taperOpacity": 30, "pressureTaperOpacity": 10})", "pressureTaperOpacity", 10},
        {R"({"grainTextureMode": "static"})", "grainMode", "texturized"},
        {R"({"grainTextureMode": "moving"})", "grainMode", "moving"},
        {R"({"grainTextureMode": "static", "grainMode": "moving"})", "grainMode", "moving"},
        {R"({"grainMode": "static"})", "grainMode", "texturized"},
        {R"({"renderMode": "glazed"})", "renderMode", "light-glaze"},
        {R"({"renderMode": "blended"})", "renderMode", "uniform-glaze"},
        {R"({"renderMode": "intense"})", "renderMode", "intense-glaze"},
        {R"({"renderMode": "wobbly"})", "renderMode", "uniform-glaze"},
        {R"({"renderMode": "heavy-glaze"})", "renderMode", "heavy-glaze"},
        {R"({"blendMode": "sparkle"})", "blendMode", "normal"},
        {R"({"blendMode": "hard-mix"})", "blendMode", "hard-mix"},
        {R"({"burntEdgesBlendMode": "normalish"})", "burntEdgesBlendMode", "color-burn"},
        {R"({"grainBrightness": 50})", "grainBrightness", 0},
        {R"({"grainBrightness": 49})", "grainBrightness", 49},
        {R"({"grainContrast": 50})", "grainContrast", 0},
        {R"({"minSize": 40, "maxSize": 10})", "maxSize", 40},
        {R"({"minOpacity": 150, "maxOpacity": 10})", "maxOpacity", 100},
        {R"({"spacing": 1000})", "spacing", 400},
        {R"({"flow": 0})", "flow", 1},
        {R"({"hardness": 0})", "hardness", 1},
        {R"({"tipShape": "custom"})", "tipShape", "round"},
        {R"({"tipShape": "star"})", "tipShape", "star"},
        {R"({"texture": "splatter"})", "texture", "splatter"},
        {R"({"scatter": 250})", "scatter", 250},
        {R"({"taperLivePreview": 0})", "taperLivePreview", true},
        {R"({"taperLivePreview": false})", "taperLivePreview", false},
        {R"({"useStampPreview": "yes"})", "useStampPreview", true},
        {R"({"luminanceBlending": 0})", "luminanceBlending", false},
        {R"({"previewWidth": 70})", "previewStrokeSize", 70},
        {R"({"previewWidth": 70, "previewStrokeSize": 20})", "previewStrokeSize", 20},
        {R"({"previewStrokeSize": 300})", "previewStrokeSize", 100},
        // Garbage of every kind falls back to the default or the clamp.
        {R"({"spacing": "50"})", "spacing", 0},
        {R"({"spacing": {"nested": 1}})", "spacing", 0},
        {R"({"spacing": null})", "spacing", 0},
        {R"({"jitter": 1e308})", "jitter", 100},
        {R"({"rowOffset": -1e308})", "rowOffset", -100},
        {R"({"stampRows": "3"})", "stampRows", 1},
        {R"({"stampRows": "3"})", "stampCount", 1},
        {R"({"tipShape": 7})", "tipShape", "round"},
        {R"({"stampFlipX": "true"})", "stampFlipX", false},
        {R"({"grainOffsetJitter": false})", "grainOffsetJitter", false},
    };
    // Many cases share a key, so the trace prints the stored record and the stream names the key
    // of a failing case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        json out = toJson(normalizeBrushSettings(json::parse(c.stored)));
        EXPECT_EQ(out[c.key], c.expected) << c.key;
    }
}

// The record mixes legacy keys, an unknown nested key and per-stroke size and colour. The legacy
// followStroke and taperStart are expected to stay alongside their migrated forms.
// grainTextureMode is expected to disappear once turned into grainMode.
TEST(BrushSettings, UnknownKeysSurviveAndLegacyGrainKeyIsConsumed) {
    json stored = json::parse(R"({"followStroke": true, "taperStart": 20, "grainTextureMode": "static",
        "futureKnob": {"a": [1, 2]}, "size": 33, "color": "#abcdef"})");
    json saved = toJson(normalizeBrushSettings(stored));
    EXPECT_EQ(saved["followStroke"], true);
    EXPECT_EQ(saved["taperStart"], 20);
    EXPECT_EQ(saved["futureKnob"], stored["futureKnob"]);
    EXPECT_EQ(saved["size"], 33);
    EXPECT_EQ(saved["color"], "#abcdef");
    EXPECT_FALSE(saved.contains("grainTextureMode"));
    // Saving again is stable.
    EXPECT_EQ(toJson(normalizeBrushSettings(saved)), saved);
}

// NaN and infinities are set on the json value directly, since JSON text cannot carry them.
// Spacing and scatter fall to 0, and maxSize ends at 100.
TEST(BrushSettings, NaNAndInfinityNeverLeak) {
    json stored = json::object();
    stored["spacing"] = std::numeric_limits<double>::quiet_NaN();
    stored["scatter"] = std::numeric_limits<double>::infinity();
    stored["maxSize"] = -std::numeric_limits<double>::infinity();
    BrushSettings s = normalizeBrushSettings(stored);
    EXPECT_EQ(s.spacing, 0);
    EXPECT_EQ(s.scatter, 0);
    EXPECT_EQ(s.maxSize, 100);
}

// resolveBrushSettings keeps per-stroke fields as given, even out of range (size 500, hardness 0,
// opacity -4), yet still maps tipShape "custom" to round. readStoredBrushSettings instead leaves
// hardness at 100 and drops size and color from extra.
TEST(BrushSettings, ResolveAndReadStored) {
    json raw = json::parse(R"({"size": 500, "hardness": 0, "opacity": -4, "color": "#00ff00",
        "taperInput": "non-pressure", "tipShape": "custom", "spacing": 30})");
    ResolvedBrushSettings r = resolveBrushSettings(raw);
    EXPECT_EQ(r.size, 500);
    EXPECT_EQ(r.hardness, 0);
    EXPECT_EQ(r.opacity, -4);
    EXPECT_EQ(r.color, "#00ff00");
    EXPECT_EQ(r.taperInput, TaperInput::NonPressure);
    EXPECT_EQ(r.tipShape, "round");
    EXPECT_EQ(r.spacing, 30);
    // taperInput exists only on the resolved struct; slicing back to BrushSettings and serialising
    // must not write it.
    EXPECT_FALSE(toJson(static_cast<const BrushSettings&>(r)).contains("taperInput"));

    BrushSettings stored = readStoredBrushSettings(raw);
    EXPECT_EQ(stored.hardness, 100);
    EXPECT_FALSE(stored.extra.contains("size"));
    EXPECT_FALSE(stored.extra.contains("color"));
}

// With minSize 20 and maxSize 50, toolbar 1 is expected to give 30 and toolbar 150 to give 75.
// Defaults pass sizes through unchanged. For faint, 50.5, halfway along 1..100, lands on 25,
// halfway between 10 and 40.
TEST(BrushSettings, ToolbarMapping) {
    BrushSettings limited = normalizeBrushSettings(json::parse(R"({"minSize": 20, "maxSize": 50})"));
    EXPECT_DOUBLE_EQ(mapToolbarSize(1, limited, 1, 150), 30);
    EXPECT_DOUBLE_EQ(mapToolbarSize(150, limited, 1, 150), 75);
    for (double v : {1.0, 7.0, 80.0})
        EXPECT_DOUBLE_EQ(mapToolbarSize(v, DEFAULT_BRUSH_SETTINGS), v);
    EXPECT_EQ(mapToolbarOpacity(0, DEFAULT_BRUSH_SETTINGS), 1);
    EXPECT_EQ(mapToolbarOpacity(1, DEFAULT_BRUSH_SETTINGS), 1);
    EXPECT_EQ(mapToolbarOpacity(100, DEFAULT_BRUSH_SETTINGS), 100);
    BrushSettings faint = normalizeBrushSettings(json::parse(R"({"minOpacity": 10, "maxOpacity": 40})"));
    EXPECT_EQ(mapToolbarOpacity(50.5, faint), 25);
}

TEST(BrushSettings, ToolbarAndPencilResolution) {
    BrushSettings def = normalizeBrushSettings(json::parse(R"({"hardness": 40, "tipShape": "square"})"));
    ResolvedBrushSettings t = brushForToolbar(def, {255, 0, 16}, 100, 24, 0);
    EXPECT_EQ(t.hardness, 40);
    EXPECT_EQ(t.color, "#ff0010");
    EXPECT_EQ(t.size, 24);
    EXPECT_EQ(t.opacity, 100);
    EXPECT_EQ(brushForToolbar(def, {0, 0, 0}, 50, 24, 72.6).hardness, 73);
    EXPECT_EQ(brushForToolbar(def, {0, 0, 0}, 50, 24, 300).hardness, 100);
    EXPECT_EQ(brushForToolbar(def, {0, 0, 0}, 50, 400, 50).size, 150);

    // The pencil caps size at 80 and raises 0 to 1. It rounds hardness (55.2 to 55), uses a moving
    // grain texture and switches off pressure opacity.
    ResolvedBrushSettings p = pencilBrushSettings({1, 2, 3}, 200, 55.2);
    EXPECT_EQ(p.size, 80);
    EXPECT_EQ(p.hardness, 55);
    EXPECT_EQ(p.opacity, 100);
    EXPECT_EQ(p.color, "#010203");
    EXPECT_EQ(p.texture, "grain");
    EXPECT_EQ(p.grainMode, "moving");
    EXPECT_FALSE(p.pressureOpacitySensitivity);
    EXPECT_EQ(pencilBrushSettings({0, 0, 0}, 0, 100).size, 1);

    // With no override, the preview falls back to the default size 16 and colour #111111.
    ResolvedBrushSettings preview = brushForPreview(def, std::nullopt);
    EXPECT_EQ(preview.size, 16);
    EXPECT_EQ(preview.color, "#111111");
}

// Blend modes map to canvas composite operation names, with hard-mix approximated by hard-light.
// Only the "pen" pointer reads the pressure taper set; mouse and touch use the non-pressure one.
TEST(BrushSettings, BlendModesAndPointers) {
    EXPECT_EQ(BLEND_MODES.size(), 18u);
    EXPECT_EQ(blendModeToComposite("normal"), "source-over");
    EXPECT_EQ(blendModeToComposite("add"), "lighter");
    EXPECT_EQ(blendModeToComposite("hard-mix"), "hard-light");
    EXPECT_EQ(blendModeToComposite("soft-light"), "soft-light");
    EXPECT_EQ(taperInputForPointer("pen"), TaperInput::Pressure);
    EXPECT_EQ(taperInputForPointer("mouse"), TaperInput::NonPressure);
    EXPECT_EQ(taperInputForPointer("touch"), TaperInput::NonPressure);
}
