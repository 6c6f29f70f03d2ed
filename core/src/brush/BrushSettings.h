#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pm::brush {

// A brush definition: the style of a brush without the toolbar's size, opacity,
// hardness and colour. Field names are the stored JSON keys. Keys this build does not
// know travel in `extra` so records written by newer builds survive a save.
struct BrushSettings {
    // Stroke path and shape.
    std::string tipShape{"round"};
    double spacing{0};
    double jitter{0};
    double streamline{0};
    double falloff{0};
    double stampRows{1};
    double rowSpacing{100};
    double rowOffset{0};
    double stampCount{1};
    double stampCountJitter{0};
    double scatter{0};
    double shapeRotation{0};
    double rotationJitter{0};
    bool stampFlipX{false};
    bool stampFlipY{false};
    bool rotateStamp90{false};
    double flow{100};
    double splatterRadius{100};
    double hardness{100};

    // Texture and grain.
    std::string texture{"smooth"};
    double textureAmount{100};
    std::string grainMode{"texturized"};
    double grainMovement{100};
    double grainScale{100};
    double grainZoom{100};
    double grainRotation{0};
    double grainDepth{100};
    double grainDepthMinimum{0};
    double grainDepthJitter{0};
    bool grainOffsetJitter{true};
    double grainContrast{0};
    double grainBrightness{0};
    bool grainInvert{false};
    bool grainAutoRepeat{false};
    double grainTileScale{100};
    double grainTileRotate{0};
    double grainTileBorderOverlap{50};
    double grainTileMaskHardness{50};
    bool grainTileMirrorOverlap{false};
    bool grainTilePyramidBlending{true};

    // Pressure and taper.
    bool pressureSensitivity{true};
    bool pressureOpacitySensitivity{true};
    double pressureFlow{0};
    double pressureWetness{0};
    double pressureRoundness{0};
    double pressureTaperStart{0};
    double pressureTaperEnd{0};
    bool pressureTaperLinkTips{true};
    double pressureTaperSize{100};
    double pressureTaperOpacity{0};
    double pressureTaperTip{0};
    double nonPressureTaperStart{0};
    double nonPressureTaperEnd{0};
    bool nonPressureTaperLinkTips{true};
    double nonPressureTaperSize{100};
    double nonPressureTaperOpacity{0};
    double nonPressureTaperTip{0};
    bool taperLivePreview{true};

    // Render and wet paint.
    std::string renderMode{"uniform-glaze"};
    std::string blendMode{"normal"};
    bool luminanceBlending{false};
    double wetEdges{0};
    double burntEdges{0};
    std::string burntEdgesBlendMode{"color-burn"};
    double paintAccumulation{0};
    double wetMix{0};
    double dilution{0};
    double pull{0};
    double wetCharge{0};
    double wetGrade{0};
    double wetnessJitter{0};
    double wetSmoothness{0};

    // Colour dynamics.
    double colorHueJitter{0};
    double colorSaturationJitter{0};
    double colorBrightnessJitter{0};
    double colorDarknessJitter{0};
    double strokeColorHueJitter{0};
    double strokeColorSaturationJitter{0};
    double strokeColorLightnessJitter{0};
    double strokeColorDarknessJitter{0};
    double colorPressureHue{0};
    double colorPressureSaturation{0};
    double colorPressureBrightness{0};
    double colorRandomPerStroke{0};
    double colorRandomPerStamp{0};
    double colorJitter{0};

    // Dynamics and preview.
    double speedSize{0};
    double speedOpacity{0};
    double speedSpacing{0};
    double randomSize{0};
    double randomOpacity{0};
    double tiltSize{0};
    double tiltOpacity{0};
    double tiltGrain{0};
    bool tiltAzimuth{false};
    double minSize{0};
    double maxSize{100};
    double minOpacity{0};
    double maxOpacity{100};
    bool useStampPreview{false};
    double previewStrokeSize{50};

    nlohmann::json extra = nlohmann::json::object();

    bool operator==(const BrushSettings&) const = default;
};

enum class TaperInput { Pressure, NonPressure };

// A definition resolved for one use: the five per-use values on top.
struct ResolvedBrushSettings : BrushSettings {
    double size{16};
    double opacity{100};
    std::string color{"#111111"};
    std::optional<TaperInput> taperInput;

    bool operator==(const ResolvedBrushSettings&) const = default;
};

struct BrushUse {
    double size;
    double hardness;
    double opacity;
    std::string_view color;
};

struct Rgb {
    int r{0};
    int g{0};
    int b{0};
    bool operator==(const Rgb&) const = default;
};

extern const BrushSettings DEFAULT_BRUSH_SETTINGS;
extern const BrushSettings PENCIL_BRUSH_SETTINGS;
inline constexpr BrushUse DEFAULT_BRUSH_USE{16, 100, 100, "#111111"};

inline constexpr std::array<std::string_view, 6> RENDER_MODES{
    "light-glaze", "uniform-glaze", "intense-glaze", "heavy-glaze", "uniform-blending", "intense-blending"};

inline constexpr std::array<std::string_view, 18> BLEND_MODES{
    "normal",      "multiply",  "darken",  "color-burn", "lighten",    "screen",
    "color-dodge", "add",       "overlay", "soft-light", "hard-light", "hard-mix",
    "difference",  "exclusion", "hue",     "saturation", "color",      "luminosity"};

// Canvas composite name of a blend mode ("normal" -> "source-over", "add" -> "lighter", ...).
std::string_view blendModeToComposite(std::string_view blendMode);

// "pen" gives the pressure taper set; mouse, touch and anything else the other one.
TaperInput taperInputForPointer(std::string_view pointerType);
std::string_view taperInputName(TaperInput input);

// Migrates, fills and clamps a stored record. Never throws: a value of the wrong type
// reads as the field's default, a number out of range as its clamp.
BrushSettings normalizeBrushSettings(const nlohmann::json& raw);
ResolvedBrushSettings resolveBrushSettings(const nlohmann::json& raw);
BrushSettings readStoredBrushSettings(const nlohmann::json& raw);

// The stored form: every field, then the unknown keys carried in `extra`.
nlohmann::json toJson(const BrushSettings& settings);
nlohmann::json toJson(const ResolvedBrushSettings& settings);

double mapToolbarSize(double value, const BrushSettings& definition, double min = 1, double max = 80);
double mapToolbarOpacity(double value, const BrushSettings& definition);

ResolvedBrushSettings brushForToolbar(const BrushSettings& definition, Rgb color, double opacityPercent,
                                      double size, std::optional<double> hardness, double toolbarMax = 150);

struct PreviewOverrides {
    std::optional<double> size;
    std::optional<double> opacity;
    std::optional<double> hardness;
    std::optional<std::string> color;
};

ResolvedBrushSettings brushForPreview(const BrushSettings& definition,
                                      const std::optional<PreviewOverrides>& overrides,
                                      double sizeToolbarMax = 80);
ResolvedBrushSettings pencilBrushSettings(Rgb color, double size, double hardness);

} // namespace pm::brush
