/*
 * Reads brush definitions from JSON into BrushSettings, and writes them back.
 * normalizeBrushSettings first rewrites legacy keys into a separate object and merges it over the
 * input. It then reads every number, bool and text field through member-pointer tables with
 * per-field rules, repairs a few enums and dependent ranges, and keeps unknown keys in extra.
 * resolveBrushSettings and readStoredBrushSettings strip per-use keys before normalizing; the
 * toolbar and preview helpers map slider values into a definition's min/max range.
 */
#include "brush/BrushSettings.h"

#include "brush/ColorText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace pm::brush {

using nlohmann::json;

namespace {

// Used as the bounds of AsStored fields, which are never clamped anyway.
constexpr double Unbounded = std::numeric_limits<double>::infinity();

// How a number field is fixed after migration.
enum class NumberRule { Clamp, RoundClamp, AsStored };

// The member pointer lets one loop read, round, clamp and store each field, and lets toJson write
// it back; lo and hi only matter when the rule is not AsStored.
struct NumberField {
    const char* key;
    double BrushSettings::*member;
    double lo;
    double hi;
    NumberRule rule;
};

// AsStored accepts only real booleans, Truthy follows JavaScript truthiness (so 1 or "yes" count),
// and TrueUnlessFalse turns off only on an explicit false, so null or 0 leave it on.
enum class BoolRule { AsStored, Truthy, TrueUnlessFalse };

struct BoolField {
    const char* key;
    bool BrushSettings::*member;
    BoolRule rule;
};

struct TextField {
    const char* key;
    std::string BrushSettings::*member;
};

using S = BrushSettings;

// maxSize, maxOpacity and previewStrokeSize are fixed after this table (they depend on
// other fields or on legacy keys).
const NumberField NumberFields[] = {
    {"spacing", &S::spacing, 0, 400, NumberRule::Clamp},
    {"jitter", &S::jitter, 0, 100, NumberRule::Clamp},
    {"streamline", &S::streamline, 0, 100, NumberRule::Clamp},
    {"falloff", &S::falloff, 0, 100, NumberRule::Clamp},
    {"stampRows", &S::stampRows, 1, 7, NumberRule::RoundClamp},
    {"rowSpacing", &S::rowSpacing, 0, 400, NumberRule::Clamp},
    {"rowOffset", &S::rowOffset, -100, 100, NumberRule::Clamp},
    {"stampCount", &S::stampCount, 1, 20, NumberRule::RoundClamp},
    {"stampCountJitter", &S::stampCountJitter, 0, 100, NumberRule::Clamp},
    {"scatter", &S::scatter, -Unbounded, Unbounded, NumberRule::AsStored},
    {"shapeRotation", &S::shapeRotation, -100, 100, NumberRule::Clamp},
    {"rotationJitter", &S::rotationJitter, -Unbounded, Unbounded, NumberRule::AsStored},
    {"flow", &S::flow, 1, 100, NumberRule::Clamp},
    {"splatterRadius", &S::splatterRadius, -Unbounded, Unbounded, NumberRule::AsStored},
    {"hardness", &S::hardness, 1, 100, NumberRule::Clamp},
    {"textureAmount", &S::textureAmount, -Unbounded, Unbounded, NumberRule::AsStored},
    {"grainMovement", &S::grainMovement, 0, 100, NumberRule::Clamp},
    {"grainScale", &S::grainScale, 1, 400, NumberRule::Clamp},
    {"grainZoom", &S::grainZoom, 0, 100, NumberRule::Clamp},
    {"grainRotation", &S::grainRotation, -100, 100, NumberRule::Clamp},
    {"grainDepth", &S::grainDepth, 0, 100, NumberRule::Clamp},
    {"grainDepthMinimum", &S::grainDepthMinimum, 0, 100, NumberRule::Clamp},
    {"grainDepthJitter", &S::grainDepthJitter, 0, 100, NumberRule::Clamp},
    {"grainContrast", &S::grainContrast, -100, 100, NumberRule::Clamp},
    {"grainBrightness", &S::grainBrightness, -100, 100, NumberRule::Clamp},
    {"grainTileScale", &S::grainTileScale, 25, 400, NumberRule::Clamp},
    {"grainTileRotate", &S::grainTileRotate, -180, 180, NumberRule::Clamp},
    {"grainTileBorderOverlap", &S::grainTileBorderOverlap, 0, 100, NumberRule::Clamp},
    {"grainTileMaskHardness", &S::grainTileMaskHardness, 0, 100, NumberRule::Clamp},
    {"pressureFlow", &S::pressureFlow, 0, 100, NumberRule::Clamp},
    {"pressureWetness", &S::pressureWetness, 0, 100, NumberRule::Clamp},
    {"pressureRoundness", &S::pressureRoundness, -100, 100, NumberRule::Clamp},
    {"pressureTaperStart", &S::pressureTaperStart, 0, 100, NumberRule::Clamp},
    {"pressureTaperEnd", &S::pressureTaperEnd, 0, 100, NumberRule::Clamp},
    {"pressureTaperSize", &S::pressureTaperSize, 0, 100, NumberRule::Clamp},
    {"pressureTaperOpacity", &S::pressureTaperOpacity, 0, 100, NumberRule::Clamp},
    {"pressureTaperTip", &S::pressureTaperTip, 0, 100, NumberRule::Clamp},
    {"nonPressureTaperStart", &S::nonPressureTaperStart, 0, 100, NumberRule::Clamp},
    {"nonPressureTaperEnd", &S::nonPressureTaperEnd, 0, 100, NumberRule::Clamp},
    {"nonPressureTaperSize", &S::nonPressureTaperSize, 0, 100, NumberRule::Clamp},
    {"nonPressureTaperOpacity", &S::nonPressureTaperOpacity, 0, 100, NumberRule::Clamp},
    {"nonPressureTaperTip", &S::nonPressureTaperTip, 0, 100, NumberRule::Clamp},
    {"wetEdges", &S::wetEdges, 0, 100, NumberRule::Clamp},
    {"burntEdges", &S::burntEdges, 0, 100, NumberRule::Clamp},
    {"paintAccumulation", &S::paintAccumulation, 0, 100, NumberRule::Clamp},
    {"wetMix", &S::wetMix, 0, 100, NumberRule::Clamp},
    {"dilution", &S::dilution, 0, 100, NumberRule::Clamp},
    {"pull", &S::pull, 0, 100, NumberRule::Clamp},
    {"wetCharge", &S::wetCharge, 0, 100, NumberRule::Clamp},
    {"wetGrade", &S::wetGrade, 0, 100, NumberRule::Clamp},
    {"wetnessJitter", &S::wetnessJitter, 0, 100, NumberRule::Clamp},
    {"wetSmoothness", &S::wetSmoothness, 0, 100, NumberRule::Clamp},
    {"colorHueJitter", &S::colorHueJitter, 0, 100, NumberRule::Clamp},
    {"colorSaturationJitter", &S::colorSaturationJitter, 0, 100, NumberRule::Clamp},
    {"colorBrightnessJitter", &S::colorBrightnessJitter, 0, 100, NumberRule::Clamp},
    {"colorDarknessJitter", &S::colorDarknessJitter, 0, 100, NumberRule::Clamp},
    {"strokeColorHueJitter", &S::strokeColorHueJitter, 0, 100, NumberRule::Clamp},
    {"strokeColorSaturationJitter", &S::strokeColorSaturationJitter, 0, 100, NumberRule::Clamp},
    {"strokeColorLightnessJitter", &S::strokeColorLightnessJitter, 0, 100, NumberRule::Clamp},
    {"strokeColorDarknessJitter", &S::strokeColorDarknessJitter, 0, 100, NumberRule::Clamp},
    {"colorPressureHue", &S::colorPressureHue, -100, 100, NumberRule::Clamp},
    {"colorPressureSaturation", &S::colorPressureSaturation, -100, 100, NumberRule::Clamp},
    {"colorPressureBrightness", &S::colorPressureBrightness, -100, 100, NumberRule::Clamp},
    {"colorRandomPerStroke", &S::colorRandomPerStroke, 0, 100, NumberRule::Clamp},
    {"colorRandomPerStamp", &S::colorRandomPerStamp, 0, 100, NumberRule::Clamp},
    {"colorJitter", &S::colorJitter, 0, 100, NumberRule::Clamp},
    {"speedSize", &S::speedSize, -100, 100, NumberRule::Clamp},
    {"speedOpacity", &S::speedOpacity, -100, 100, NumberRule::Clamp},
    {"speedSpacing", &S::speedSpacing, 0, 100, NumberRule::Clamp},
    {"randomSize", &S::randomSize, 0, 100, NumberRule::Clamp},
    {"randomOpacity", &S::randomOpacity, 0, 100, NumberRule::Clamp},
    {"tiltSize", &S::tiltSize, 0, 100, NumberRule::Clamp},
    {"tiltOpacity", &S::tiltOpacity, 0, 100, NumberRule::Clamp},
    {"tiltGrain", &S::tiltGrain, 0, 100, NumberRule::Clamp},
    {"minSize", &S::minSize, 0, 100, NumberRule::Clamp},
    {"maxSize", &S::maxSize, 0, 100, NumberRule::Clamp},
    {"minOpacity", &S::minOpacity, 0, 100, NumberRule::Clamp},
    {"maxOpacity", &S::maxOpacity, 0, 100, NumberRule::Clamp},
    {"previewStrokeSize", &S::previewStrokeSize, 0, 100, NumberRule::Clamp},
};

// Fields absent from the JSON keep DEFAULT_BRUSH_SETTINGS' value, whatever their rule.
const BoolField BoolFields[] = {
    {"stampFlipX", &S::stampFlipX, BoolRule::AsStored},
    {"stampFlipY", &S::stampFlipY, BoolRule::AsStored},
    {"rotateStamp90", &S::rotateStamp90, BoolRule::AsStored},
    {"grainOffsetJitter", &S::grainOffsetJitter, BoolRule::AsStored},
    {"grainInvert", &S::grainInvert, BoolRule::AsStored},
    {"grainAutoRepeat", &S::grainAutoRepeat, BoolRule::AsStored},
    {"grainTileMirrorOverlap", &S::grainTileMirrorOverlap, BoolRule::AsStored},
    {"grainTilePyramidBlending", &S::grainTilePyramidBlending, BoolRule::AsStored},
    {"pressureSensitivity", &S::pressureSensitivity, BoolRule::AsStored},
    {"pressureOpacitySensitivity", &S::pressureOpacitySensitivity, BoolRule::AsStored},
    {"pressureTaperLinkTips", &S::pressureTaperLinkTips, BoolRule::AsStored},
    {"nonPressureTaperLinkTips", &S::nonPressureTaperLinkTips, BoolRule::AsStored},
    {"taperLivePreview", &S::taperLivePreview, BoolRule::TrueUnlessFalse},
    {"luminanceBlending", &S::luminanceBlending, BoolRule::Truthy},
    {"tiltAzimuth", &S::tiltAzimuth, BoolRule::AsStored},
    {"useStampPreview", &S::useStampPreview, BoolRule::Truthy},
};

// Text fields take only JSON strings; other types leave the default.
const TextField TextFields[] = {
    {"tipShape", &S::tipShape},   {"texture", &S::texture},
    {"grainMode", &S::grainMode}, {"renderMode", &S::renderMode},
    {"blendMode", &S::blendMode}, {"burntEdgesBlendMode", &S::burntEdgesBlendMode},
};

// Stripped before normalizing, since they are in no table and would otherwise land in extra;
// resolveBrushSettings reads them from the raw input instead.
const char* const PerUseKeys[] = {"size", "hardness", "opacity", "color", "taperInput"};

// Non-numbers, including numeric strings such as "5", and NaN or infinities give nullopt, so
// callers fall back to their default.
std::optional<double> finiteNumber(const json& v) {
    if (!v.is_number())
        return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

// JavaScript's Boolean(value).
bool truthy(const json& v) {
    // Arrays and objects, even empty ones, fall through to true.
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_null())
        return false;
    if (v.is_number()) {
        double d = v.get<double>();
        return d != 0 && !std::isnan(d);
    }
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    return true;
}

// JavaScript's Math.round: halves go up.
double jsRound(double v) {
    // jsRound(-2.5) is floor(-2.0) = -2, where std::round would give -3.
    return std::floor(v + 0.5);
}

bool contains(std::span<const std::string_view> list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Linear scan over all three tables; keys it rejects are copied into extra.
bool isKnownKey(std::string_view key) {
    for (const NumberField& f : NumberFields)
        if (key == f.key)
            return true;
    for (const BoolField& f : BoolFields)
        if (key == f.key)
            return true;
    for (const TextField& f : TextFields)
        if (key == f.key)
            return true;
    return false;
}

// The three legacy names map to their glaze modes, and anything not in RENDER_MODES falls back to
// uniform-glaze.
std::string fixRenderMode(const std::string& mode) {
    if (mode == "glazed")
        return "light-glaze";
    if (mode == "blended")
        return "uniform-glaze";
    if (mode == "intense")
        return "intense-glaze";
    if (contains(RENDER_MODES, mode))
        return mode;
    return "uniform-glaze";
}

// Arrays, null or scalars become an empty object, so the contains, erase and update calls that
// follow act on an object.
json objectOrEmpty(const json& raw) {
    return raw.is_object() ? raw : json::object();
}

} // namespace

const BrushSettings DEFAULT_BRUSH_SETTINGS{};

// Built once at static initialisation, from the defaults with these overrides.
const BrushSettings PENCIL_BRUSH_SETTINGS = [] {
    BrushSettings s;
    s.tipShape = "round";
    s.spacing = 0;
    s.texture = "grain";
    s.grainMode = "moving";
    s.textureAmount = 100;
    s.renderMode = "uniform-glaze";
    s.pressureSensitivity = true;
    s.pressureOpacitySensitivity = false;
    return s;
}();

// Only these three names are translated; every other name is returned unchanged.
std::string_view blendModeToComposite(std::string_view blendMode) {
    if (blendMode == "normal")
        return "source-over";
    if (blendMode == "add")
        return "lighter";
    if (blendMode == "hard-mix")
        return "hard-light";
    return blendMode;
}

// Only "pen" selects the pressure taper set; mouse, touch and any other type get the non-pressure
// set.
TaperInput taperInputForPointer(std::string_view pointerType) {
    return pointerType == "pen" ? TaperInput::Pressure : TaperInput::NonPressure;
}

std::string_view taperInputName(TaperInput input) {
    return input == TaperInput::Pressure ? "pressure" : "non-pressure";
}

// Legacy keys are rewritten into migrated, never into raw, and each migration runs only when the
// newer key is absent.
BrushSettings normalizeBrushSettings(const json& rawInput) {
    const json raw = objectOrEmpty(rawInput);
    json migrated = json::object();

    // A truthy followStroke becomes shapeRotation 100, and any other value becomes 0.
    if (raw.contains("followStroke") && !raw.contains("shapeRotation"))
        migrated["shapeRotation"] = truthy(raw["followStroke"]) ? 100 : 0;

    // A legacy row count above 1 becomes a stamp count: stampRows 3.4 gives stampCount 3 and
    // stampRows 1. A missing or non-finite value counts as 1 and migrates nothing.
    if (!raw.contains("stampCount")) {
        double rows = raw.contains("stampRows") ? finiteNumber(raw["stampRows"]).value_or(1) : 1;
        if (rows > 1) {
            migrated["stampCount"] = jsRound(rows);
            migrated["stampRows"] = 1;
        }
    }

    // One legacy taper set seeds both new sets. The pressure set gets size 100, the non-pressure
    // set gets size and opacity 0, and any new key already present wins; the tip keys are not
    // touched.
    if (raw.contains("taperStart") || raw.contains("taperEnd") || raw.contains("taperOpacity")) {
        auto legacy = [&](const char* key) {
            return raw.contains(key) ? finiteNumber(raw[key]).value_or(0) : 0.0;
        };
        double start = legacy("taperStart"), end = legacy("taperEnd"), opacity = legacy("taperOpacity");
        auto fill = [&](const char* key, double value) {
            if (!raw.contains(key))
                migrated[key] = value;
        };
        fill("pressureTaperStart", start);
        fill("nonPressureTaperStart", start);
        fill("pressureTaperEnd", end);
        fill("nonPressureTaperEnd", end);
        fill("pressureTaperOpacity", opacity);
        fill("pressureTaperSize", 100);
        fill("nonPressureTaperSize", 0);
        fill("nonPressureTaperOpacity", 0);
    }

    // Only a legacy "moving" stays moving; any other legacy value becomes texturized.
    if (!raw.contains("grainMode") && raw.contains("grainTextureMode")) {
        const json& legacy = raw["grainTextureMode"];
        migrated["grainMode"] =
            legacy.is_string() && legacy.get<std::string>() == "moving" ? "moving" : "texturized";
    }

    // update lets migrated values override raw ones. grainTextureMode is erased so it does not
    // reach extra, while other legacy keys such as followStroke stay and are kept there.
    json merged = raw;
    merged.update(migrated);
    merged.erase("grainTextureMode");

    BrushSettings out;
    // Default first, then a finite stored number. RoundClamp rounds before clamping, so stampCount
    // 25.5 becomes 26 then 20, and stampRows 0.4 becomes 0 then 1.
    for (const NumberField& f : NumberFields) {
        double value = DEFAULT_BRUSH_SETTINGS.*f.member;
        if (merged.contains(f.key)) {
            if (auto n = finiteNumber(merged[f.key]))
                value = *n;
        }
        if (f.rule == NumberRule::RoundClamp)
            value = jsRound(value);
        if (f.rule != NumberRule::AsStored)
            value = std::clamp(value, f.lo, f.hi);
        out.*f.member = value;
    }
    for (const BoolField& f : BoolFields) {
        bool value = DEFAULT_BRUSH_SETTINGS.*f.member;
        if (merged.contains(f.key)) {
            const json& v = merged[f.key];
            switch (f.rule) {
            case BoolRule::AsStored:
                if (v.is_boolean())
                    value = v.get<bool>();
                break;
            case BoolRule::Truthy:
                value = truthy(v);
                break;
            case BoolRule::TrueUnlessFalse:
                value = !(v.is_boolean() && !v.get<bool>());
                break;
            }
        }
        out.*f.member = value;
    }
    // A key holding a non-string keeps the default set by BrushSettings' constructor.
    for (const TextField& f : TextFields) {
        if (merged.contains(f.key) && merged[f.key].is_string())
            out.*f.member = merged[f.key].get<std::string>();
    }

    // A custom tip is read as round.
    if (out.tipShape == "custom")
        out.tipShape = "round";
    // Only moving and texturized survive; any other mode, including an empty one, becomes
    // texturized.
    if (out.grainMode != "moving")
        out.grainMode = "texturized";
    if (out.grainBrightness == 50)
        out.grainBrightness = 0;
    if (out.grainContrast == 50)
        out.grainContrast = 0;
    // minSize and minOpacity are already clamped to 0..100, so these clamps get lo <= hi; a max
    // below its min is raised to it.
    out.maxSize = std::clamp(out.maxSize, out.minSize, 100.0);
    out.maxOpacity = std::clamp(out.maxOpacity, out.minOpacity, 100.0);
    // The table's value is replaced: previewStrokeSize comes from raw, then from the legacy
    // previewWidth, then 50, and is clamped to 0..100.
    std::optional<double> preview;
    if (raw.contains("previewStrokeSize"))
        preview = finiteNumber(raw["previewStrokeSize"]);
    if (!preview && raw.contains("previewWidth"))
        preview = finiteNumber(raw["previewWidth"]);
    out.previewStrokeSize = std::clamp(preview.value_or(50.0), 0.0, 100.0);
    out.renderMode = fixRenderMode(out.renderMode);
    // Unknown blend modes fall back: normal for the main blend, color-burn for burnt edges.
    if (!contains(BLEND_MODES, out.blendMode))
        out.blendMode = "normal";
    if (!contains(BLEND_MODES, out.burntEdgesBlendMode))
        out.burntEdgesBlendMode = "color-burn";

    // Keys in no table are copied into extra, so toJson can write them back untouched.
    for (auto it = merged.begin(); it != merged.end(); ++it)
        if (!isKnownKey(it.key()))
            out.extra[it.key()] = it.value();
    return out;
}

// The definition is normalized without per-use keys, then those keys are read from the original
// input.
ResolvedBrushSettings resolveBrushSettings(const json& rawInput) {
    json rest = objectOrEmpty(rawInput);
    for (const char* key : PerUseKeys)
        rest.erase(key);
    ResolvedBrushSettings out;
    static_cast<BrushSettings&>(out) = normalizeBrushSettings(rest);
    const json raw = objectOrEmpty(rawInput);
    auto number = [&](const char* key, double fallback) {
        return raw.contains(key) ? finiteNumber(raw[key]).value_or(fallback) : fallback;
    };
    // Per-use numbers are neither clamped nor rounded here; a missing or non-finite value takes
    // DEFAULT_BRUSH_USE's.
    out.size = number("size", DEFAULT_BRUSH_USE.size);
    out.hardness = number("hardness", DEFAULT_BRUSH_USE.hardness);
    out.opacity = number("opacity", DEFAULT_BRUSH_USE.opacity);
    out.color = raw.contains("color") && raw["color"].is_string() ? raw["color"].get<std::string>()
                                                                  : std::string(DEFAULT_BRUSH_USE.color);
    // taperInput strings other than the two names are ignored, leaving the field as
    // default-constructed.
    if (raw.contains("taperInput") && raw["taperInput"].is_string()) {
        const std::string& t = raw["taperInput"].get_ref<const std::string&>();
        if (t == "pressure")
            out.taperInput = TaperInput::Pressure;
        else if (t == "non-pressure")
            out.taperInput = TaperInput::NonPressure;
    }
    return out;
}

// The same definition that resolveBrushSettings builds, without the per-use values.
BrushSettings readStoredBrushSettings(const json& rawInput) {
    json rest = objectOrEmpty(rawInput);
    for (const char* key : PerUseKeys)
        rest.erase(key);
    return normalizeBrushSettings(rest);
}

// Starts from extra so unknown keys survive; table fields overwrite any extra key of the same
// name.
json toJson(const BrushSettings& s) {
    json out = s.extra.is_object() ? s.extra : json::object();
    for (const NumberField& f : NumberFields)
        out[f.key] = s.*f.member;
    for (const BoolField& f : BoolFields)
        out[f.key] = s.*f.member;
    for (const TextField& f : TextFields)
        out[f.key] = s.*f.member;
    return out;
}

json toJson(const ResolvedBrushSettings& s) {
    json out = toJson(static_cast<const BrushSettings&>(s));
    out["size"] = s.size;
    out["opacity"] = s.opacity;
    out["color"] = s.color;
    // Written only when set, so an unset taperInput stays absent in the JSON.
    if (s.taperInput)
        out["taperInput"] = taperInputName(*s.taperInput);
    return out;
}

namespace {

// A percentage of max, never below 1 px; 0 or less also gives 1. For example, 25 % of 200 gives
// 50, and 0.1 % of 100 gives 1.
double edge(double percent, double max) {
    return percent <= 0 ? 1 : std::max(1.0, percent / 100 * max);
}

// The per-use values land unchanged on a copy of the definition.
ResolvedBrushSettings withUse(const BrushSettings& definition, double size, double hardness, double opacity,
                              std::string color) {
    ResolvedBrushSettings out;
    static_cast<BrushSettings&>(out) = definition;
    if (out.tipShape == "custom")
        out.tipShape = "round";
    out.size = size;
    out.hardness = hardness;
    out.opacity = opacity;
    out.color = std::move(color);
    return out;
}

} // namespace

// Linear map of the slider's min..max onto the definition's size range. With min 1, max 200,
// minSize 10 and maxSize 100: lo 20, hi 200, and value 100 gives t = 99 / 199 and about 109.5 px.
// The max(1.0, ...) guard avoids a zero divisor.
double mapToolbarSize(double value, const BrushSettings& definition, double min, double max) {
    double lo = edge(definition.minSize, max);
    double hi = std::max(lo, edge(definition.maxSize, max));
    double t = std::clamp((value - min) / std::max(1.0, max - min), 0.0, 1.0);
    return lo + t * (hi - lo);
}

// Slider 1..100 mapped onto the opacity range and rounded: with minOpacity 20 and maxOpacity 80,
// value 50 gives t = 49 / 99 and 20 + 29.7, rounded to 50.
double mapToolbarOpacity(double value, const BrushSettings& definition) {
    double lo = edge(definition.minOpacity, 100);
    double hi = std::max(lo, edge(definition.maxOpacity, 100));
    double t = std::clamp((value - 1) / 99, 0.0, 1.0);
    return jsRound(lo + t * (hi - lo));
}

ResolvedBrushSettings brushForToolbar(const BrushSettings& definition, Rgb color, double opacityPercent,
                                      double size, std::optional<double> hardness, double toolbarMax) {
    double h = definition.hardness;
    // A zero, non-finite or missing hardness keeps the definition's; any other value is rounded
    // and kept within 1..100.
    if (hardness && std::isfinite(*hardness) && *hardness != 0)
        h = std::clamp(jsRound(*hardness), 1.0, 100.0);
    return withUse(definition, mapToolbarSize(size, definition, 1, toolbarMax), h,
                   mapToolbarOpacity(opacityPercent, definition), formatHexColor(color));
}

ResolvedBrushSettings brushForPreview(const BrushSettings& definition,
                                      const std::optional<PreviewOverrides>& overrides,
                                      double sizeToolbarMax) {
    // Size and opacity go through the same toolbar mapping, but a given hardness is used as is,
    // without rounding or clamping.
    PreviewOverrides o = overrides.value_or(PreviewOverrides{});
    double size = o.size.value_or(DEFAULT_BRUSH_USE.size);
    double opacity = o.opacity.value_or(DEFAULT_BRUSH_USE.opacity);
    std::string color = o.color.value_or(std::string(DEFAULT_BRUSH_USE.color));
    double hardness = o.hardness.value_or(definition.hardness);
    return withUse(definition, mapToolbarSize(size, definition, 1, sizeToolbarMax), hardness,
                   mapToolbarOpacity(opacity, definition), std::move(color));
}

// Size is at least 1, and a non-finite hardness becomes 100. Opacity 100 still passes through the
// pencil definition's opacity range.
ResolvedBrushSettings pencilBrushSettings(Rgb color, double size, double hardness) {
    PreviewOverrides o;
    o.color = formatHexColor(color);
    o.size = std::max(1.0, size);
    o.hardness = std::clamp(jsRound(std::isfinite(hardness) ? hardness : 100), 1.0, 100.0);
    o.opacity = 100;
    return brushForPreview(PENCIL_BRUSH_SETTINGS, o);
}

} // namespace pm::brush
