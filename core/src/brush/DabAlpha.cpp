/*
 * Turns resolved brush settings and pen pressure into the per-dab numbers the drawing code needs:
 * edge blur, pressure squash, dab alpha, an alpha boost for single-pass runs, and the composite
 * operation. Every function is a pure computation on its arguments. Render-mode strings pick
 * multipliers and compositing. dabAlpha multiplies a chain of factors and clamps only once at the
 * end, so the factors can push the value above 1 along the way.
 */
#include "brush/DabAlpha.h"

#include <algorithm>
#include <cmath>

namespace pm::brush {

double softnessBlur(const ResolvedBrushSettings& b, double d) {
    // Heavy-glaze halves the wet-smoothness term. Example: d=20, hardness 0, wetEdges 0,
    // wetSmoothness 0 gives 20/2*min(1,1) = 10 px. Hardness 100 gives 0.
    double k = b.renderMode == "heavy-glaze" ? 0.5 : 1;
    return d / 2 * std::min(1.0, 1 - b.hardness / 100 + b.wetEdges / 100 * 0.85) +
           b.wetSmoothness / 100 * d / 4 * k;
}

double pressureSquash(const ResolvedBrushSettings& b, double p) {
    if (b.pressureRoundness == 0 || b.taperInput != TaperInput::Pressure)
        return 1;
    double r = std::abs(b.pressureRoundness) / 100;
    // g maps pressure 0..1 to 0.05..1, so zero pressure never collapses the dab. Positive
    // roundness squashes at low pressure and negative roundness at high pressure. Example:
    // roundness 100, p=0 gives 1 - 0.95*0.85 = 0.1925.
    double g = 0.05 + 0.95 * p;
    return b.pressureRoundness > 0 ? 1 - r * (1 - g) * 0.85 : 1 - r * g * 0.85;
}

double dabAlpha(const ResolvedBrushSettings& b, double p, double extra, double scale) {
    double a = b.flow / 100;
    // With pressureFlow at 100 and zero pressure, 35% of the flow remains.
    if (b.pressureFlow > 0)
        a *= 1 - (1 - p) * b.pressureFlow / 100 * 0.65;
    double o = b.opacity / 100 * a * extra * scale;
    if (b.pressureOpacitySensitivity)
        o *= 0.05 + 0.95 * p;
    // Only the render-mode factors use the clamped pressure; the earlier pressure terms take p as
    // given.
    double pc = std::clamp(p, 0.0, 1.0);
    const std::string& mode = b.renderMode;
    if (mode == "uniform-glaze" || mode == "intense-glaze")
        o *= 1 - (1 - pc) * 0.3;
    else if (mode == "uniform-blending")
        o *= 1 - (1 - pc) * 0.25;
    if (b.wetMix > 0) {
        double k = mode == "heavy-glaze" ? 0.5 : 1;
        o *= 1 - b.wetMix / 100 * (0.35 + b.dilution / 100 * 0.45) * k;
    }
    if (b.wetEdges > 0)
        o *= 1 - b.wetEdges / 100 * 0.18;
    double gain = 1;
    if (mode == "light-glaze")
        gain = 0.62;
    else if (mode == "intense-glaze")
        gain = 1.35;
    else if (mode == "heavy-glaze")
        gain = 1.69;
    else if (mode == "uniform-blending")
        gain = 1.44;
    else if (mode == "intense-blending")
        gain = 2;
    // Gains above 1 can lift alpha past 1, which the final clamp caps. Example: o=0.6 with
    // intense-blending gives 1.2, which is returned as 1.
    o *= gain;
    if (b.paintAccumulation > 0)
        o *= 1 + b.paintAccumulation / 100 * 0.45;
    return std::clamp(o, 0.0, 1.0);
}

double pathAlphaBoost(double a) {
    double c = std::clamp(a, 0.0, 1.0);
    // 1-(1-c)^3 is the coverage of three overlapping layers of alpha c. Example: 0.5 becomes
    // 0.875.
    return 1 - (1 - c) * (1 - c) * (1 - c);
}

raster::CompositeOp brushCompositeOperation(const ResolvedBrushSettings& b) {
    using raster::CompositeOp;
    // A non-normal blend mode takes precedence over texture and render mode. A name with no
    // composite operation falls back to SourceOver.
    if (b.blendMode != "normal")
        return raster::compositeOpFromName(blendModeToComposite(b.blendMode))
            .value_or(CompositeOp::SourceOver);
    if (b.texture == "grain")
        return CompositeOp::Multiply;
    const std::string& mode = b.renderMode;
    if (mode == "heavy-glaze" || mode == "uniform-blending" || mode == "intense-blending")
        return b.luminanceBlending ? CompositeOp::SourceOver : CompositeOp::Multiply;
    return CompositeOp::SourceOver;
}

} // namespace pm::brush
