/*
 * Derives the colour of each dab from the resolved brush: per-stroke jitter, then per-dab jitter,
 * then the pressure shift, then an optional lift for luminance blending, all computed in HSL
 * through the ColorText helpers. Randomness comes only from hashing a HashPoint with fixed salts,
 * so one seed point always gives one colour. Stroke and dab jitter use separate salt bases (20 and
 * 10), so the two never draw the same hash. dabColor adds a fade toward white for "grain"
 * textures; grainStrokeColor is the same path without that fade.
 */
#include "brush/ColorDynamics.h"

#include "brush/ColorText.h"

#include <algorithm>
#include <cmath>

namespace pm::brush {

// Each HSL channel hashes with its own salt (b to b+3), so the channels vary independently for the
// same point.
std::string jitterColor(std::string_view color, JitterAmounts a, HashPoint p, double b) {
    if (a.hue <= 0 && a.saturation <= 0 && a.lightness <= 0 && a.darkness <= 0)
        return std::string(color);
    Hsl hsl = rgbToHsl(parseColor(color));
    // At 100 or more the hue is replaced by a random one; below that it moves by up to ±amount% of
    // 180 degrees, and hslToRgb wraps the result.
    if (a.hue >= 100)
        hsl.h = hashPoint01(p.x, p.y, b) * 360;
    else if (a.hue > 0)
        hsl.h += (2 * hashPoint01(p.x, p.y, b) - 1) * a.hue / 100 * 180;
    if (a.saturation >= 100)
        hsl.s = hashPoint01(p.x, p.y, b + 1) * 100;
    else if (a.saturation > 0)
        hsl.s = std::clamp(hsl.s + (2 * hashPoint01(p.x, p.y, b + 1) - 1) * a.saturation, 0.0, 100.0);
    // Lightness and darkness both scale from the original l0, so one does not feed the other: l
    // 40, lightness 50, hash 0.5 gives +0.25 × 60 = 15, so 55.
    double l0 = hsl.l;
    if (a.lightness > 0)
        hsl.l += hashPoint01(p.x, p.y, b + 2) * a.lightness / 100 * (100 - l0);
    if (a.darkness > 0)
        hsl.l -= hashPoint01(p.x, p.y, b + 3) * a.darkness / 100 * l0;
    hsl.l = std::clamp(hsl.l, 0.0, 100.0);
    return formatHexColor(hslToRgb(hsl));
}

std::string pressureColor(std::string_view color, const ResolvedBrushSettings& brush, double pressure) {
    double H = brush.colorPressureHue, S = brush.colorPressureSaturation, B = brush.colorPressureBrightness;
    if (H == 0 && S == 0 && B == 0)
        return std::string(color);
    // Only pen input scales with pressure; other input acts as full pressure (q = 1). The 0.05
    // floor keeps zero pressure from reaching q = 0.
    double q = brush.taperInput == TaperInput::Pressure ? 0.05 + 0.95 * pressure : 1;
    Hsl hsl = rgbToHsl(parseColor(color));
    double h = hsl.h, s = hsl.s, l = hsl.l;
    // A positive amount rotates the hue more as pressure rises, a negative one more as it falls.
    if (H != 0)
        h += (H > 0 ? q : 1 - q) * std::abs(H) / 100 * 360;
    // Saturation shrinks by the fraction e × (1 − t), and lightness is pulled toward 100 by the
    // same fraction.
    if (S != 0) {
        double e = std::abs(S) / 100, t = S > 0 ? q : 1 - q;
        s = hsl.s * t * e + hsl.s * (1 - e);
        l = 100 * (1 - t) * e + hsl.l * (1 - e) + hsl.l * t * e;
    }
    // Brightness is worked from the original lightness, so when it is set it replaces the
    // lightness from the saturation step. With B = 100 and full pen pressure (w = 1), l becomes 0.
    if (B != 0) {
        double e = std::abs(B) / 100, w = B > 0 ? q : 1 - q;
        l = hsl.l + (100 * (1 - w) - hsl.l) * e;
    }
    return formatHexColor(hslToRgb({h, std::clamp(s, 0.0, 100.0), std::clamp(l, 0.0, 100.0)}));
}

namespace {

bool hasStrokeJitter(const BrushSettings& b) {
    return b.strokeColorHueJitter > 0 || b.strokeColorSaturationJitter > 0 ||
           b.strokeColorLightnessJitter > 0 || b.strokeColorDarknessJitter > 0;
}

// Order matters: stroke jitter, then dab jitter on top of it, then the pressure shift on the
// jittered colour.
ColorRgb baseDabColor(const ResolvedBrushSettings& brush, double pressure, const DabColorOptions& o) {
    std::string color = brush.color;
    if (o.strokeColorSeed)
        color = jitterColor(color,
                            {brush.strokeColorHueJitter, brush.strokeColorSaturationJitter,
                             brush.strokeColorLightnessJitter, brush.strokeColorDarknessJitter},
                            *o.strokeColorSeed, 20);
    if (o.stampColorJitter && o.stampPoint)
        color = jitterColor(color,
                            {brush.colorHueJitter, brush.colorSaturationJitter, brush.colorBrightnessJitter,
                             brush.colorDarknessJitter},
                            *o.stampPoint, 10);
    color = pressureColor(color, brush, o.penPressure.value_or(pressure));
    ColorRgb rgb = parseColor(color);
    // Luminance blending lifts lightness by 12% of its headroom: l 50 becomes 56.
    if (brush.luminanceBlending) {
        Hsl hsl = rgbToHsl(rgb);
        hsl.l = std::min(100.0, hsl.l + (100 - hsl.l) * 0.12);
        rgb = hslToRgb(hsl);
    }
    return rgb;
}

} // namespace

// Shifts the start point by up to 10000 in each axis so nearby strokes do not share nearby hash
// inputs.
std::optional<HashPoint> strokeColorSeedFromPoint(const BrushSettings& brush, double x, double y) {
    if (!hasStrokeJitter(brush))
        return std::nullopt;
    return HashPoint{x + hashPoint01(x, y, 20) * 10000, y + hashPoint01(x, y, 21) * 10000};
}

// Depends on the seed alone, so a replayed stroke gets the same stroke colour.
std::optional<HashPoint> strokeColorSeedFromSeed(const BrushSettings& brush, uint32_t seed) {
    if (!hasStrokeJitter(brush))
        return std::nullopt;
    return HashPoint{seededHash01(seed, 0, 0, 20) * 10000, seededHash01(seed, 0, 0, 21) * 10000};
}

std::string dabColor(const ResolvedBrushSettings& brush, double pressure, const DabColorOptions& options) {
    ColorRgb rgb = baseDabColor(brush, pressure, options);
    if (brush.texture == "grain") {
        // Light pressure fades toward white, as a pencil does.
        double k = 0.12 + 0.88 * pressure;
        // k runs from 0.12 at pressure 0 to 1 at pressure 1. A black channel at pressure 0 gives
        // 255 − 255 × 0.12 = 224.4, which rounds to 224.
        auto fade = [k](double c) { return std::floor(255 + (c - 255) * k + 0.5); };
        rgb = {fade(rgb.r), fade(rgb.g), fade(rgb.b)};
    }
    return formatRgbColor(rgb);
}

std::string grainStrokeColor(const ResolvedBrushSettings& brush, double pressure,
                             const DabColorOptions& options) {
    return formatRgbColor(baseDabColor(brush, pressure, options));
}

} // namespace pm::brush
