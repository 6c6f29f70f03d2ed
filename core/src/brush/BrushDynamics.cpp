/*
 * Turns a brush's dynamics settings and one stroke point into size and opacity multipliers and a
 * dab diameter. brushDynamics multiplies speed, tilt and random factors and clamps them to the
 * brush's min/max range. It then applies the taper factors that taperFactors derives from the
 * point's stroke progress, through taperSet and taperCurve, and finally the falloff fade.
 * dabDiameter combines that size multiplier with pressure into a pixel diameter.
 */
#include "brush/BrushDynamics.h"

#include "brush/Hash.h"

#include <algorithm>
#include <cmath>

namespace pm::brush {

// Eases 0..1 with zero slope at both ends: 0.25 gives 0.0625 * 2.5 = 0.15625, and 0.5 gives 0.5.
double smoothstep(double t) {
    return t * t * (3 - 2 * t);
}

// Speeds of 1600 px/s and above saturate at 1; 800 px/s gives smoothstep(0.5) = 0.5.
double speedFactor(double velocity) {
    return smoothstep(std::clamp(velocity / 1600, 0.0, 1.0));
}

double speedAmount(double amount, double e) {
    if (amount == 0)
        return 0;
    return std::abs(amount) / 100 * (amount > 0 ? e : 1 - e);
}

TaperSet taperSet(const ResolvedBrushSettings& b) {
    if (b.taperInput == TaperInput::NonPressure)
        return {b.nonPressureTaperStart, b.nonPressureTaperEnd, b.nonPressureTaperSize,
                b.nonPressureTaperOpacity, b.nonPressureTaperTip};
    return {b.pressureTaperStart, b.pressureTaperEnd, b.pressureTaperSize, b.pressureTaperOpacity,
            b.pressureTaperTip};
}

// Blends an ease-out (tip 0, n 0.5 gives 0.75) with a curve that starts at k and eases up,
// weighted by the tip share r. At tip 100, k is 1 and the curve is 1 everywhere, so the tip adds
// no narrowing.
double taperCurve(double t, double tip) {
    double n = std::clamp(t, 0.0, 1.0);
    double r = std::clamp(tip / 100, 0.0, 1.0);
    double sharp = n * (2 - n);
    double k = 0.08 + 0.92 * r;
    double blunt = k + (1 - k) * smoothstep(n);
    return sharp * (1 - r) + blunt * r;
}

// Without a progress value, or with both the size and opacity amounts at zero, both factors stay
// 1. For example, start 20, size 100 and tip 0 at p 0.1 give e 0.5 and size 1 - (1 - 0.75) = 0.75.
TaperScale taperFactors(const ResolvedBrushSettings& brush, std::optional<double> progress) {
    if (!progress)
        return {};
    double p = *progress;
    TaperSet set = taperSet(brush);
    double start = set.start / 100, end = set.end / 100, a = set.size / 100, b = set.opacity / 100;
    if (a <= 0 && b <= 0)
        return {};
    double size = 1, opacity = 1;
    if (start > 0 && p < start) {
        double e = p / start;
        size = 1 - (1 - taperCurve(e, set.tip)) * a;
        opacity = 1 - (1 - e) * b;
    }
    // On a short stroke the start and end zones can overlap; min keeps the thinner and fainter of
    // the two.
    if (end > 0 && p > 1 - end) {
        double e = (1 - p) / end;
        size = std::min(size, 1 - (1 - taperCurve(e, set.tip)) * a);
        opacity = std::min(opacity, 1 - (1 - e) * b);
    }
    // Size is floored at 0.001, so a full taper never yields a zero-size dab.
    return {std::max(0.001, size), std::max(0.0, opacity)};
}

DynamicsScale brushDynamics(const ResolvedBrushSettings& brush, const BrushStrokePoint& point) {
    TaperScale taper = taperFactors(brush, point.strokeProgress);
    // Each max bound is raised to at least its min bound, so the clamps below always get lo <= hi.
    double sizeLo = std::max(0.01, brush.minSize / 100), sizeHi = std::max(sizeLo, brush.maxSize / 100);
    double opacityLo = std::max(0.01, brush.minOpacity / 100),
           opacityHi = std::max(opacityLo, brush.maxOpacity / 100);
    double s = 1, o = 1;
    if ((brush.speedSize != 0 || brush.speedOpacity != 0) && point.velocity) {
        double e = speedFactor(*point.velocity);
        // Speed trims size by at most 60 %: speedSize 100 at full speed leaves a factor of 0.4.
        if (brush.speedSize != 0)
            s *= 1 - speedAmount(brush.speedSize, e) * 0.6;
        if (brush.speedOpacity != 0)
            o *= 1 - speedAmount(brush.speedOpacity, e);
    }
    double tilt = point.tiltMagnitude.value_or(0);
    // Tilt opacity is damped to 65 %; tiltSize 50 at tilt 0.6 multiplies size by 1.3.
    if (tilt > 0) {
        s *= 1 + brush.tiltSize / 100 * tilt;
        o *= 1 - brush.tiltOpacity / 100 * tilt * 0.65;
    }
    if (brush.randomSize > 0) {
        // Spreads the scale symmetrically around 1: randomSize 40 gives e 0.2 and a factor of 0.8
        // + 0.4 times the point's hash. Size and opacity hash with different salts (30 and 31).
        double e = brush.randomSize / 100 * 0.5;
        s *= 1 - e + 2 * e * hashPoint01(point.x, point.y, 30);
    }
    if (brush.randomOpacity > 0) {
        double e = brush.randomOpacity / 100 * 0.5;
        o *= 1 - e + 2 * e * hashPoint01(point.x, point.y, 31);
    }
    s = std::clamp(s, sizeLo, sizeHi);
    o = std::clamp(o, opacityLo, opacityHi);
    // Taper and falloff are applied after the min/max clamp, so they can push the result below
    // minSize or minOpacity.
    DynamicsScale out{s * taper.size, o * taper.opacity};
    if (brush.falloff > 0 && point.strokeProgress) {
        double p = std::clamp(*point.strokeProgress, 0.0, 1.0);
        // Falloff fades opacity along the stroke: falloff 30 gives exponent 2.2, so at progress
        // 0.5 the opacity is scaled by about 0.22.
        out.opacityScale *= std::pow(1 - p, 1 + brush.falloff / 100 * 4);
    }
    return out;
}

double dabDiameter(const ResolvedBrushSettings& brush, double pressure, const BrushStrokePoint& point) {
    double pf = brush.pressureSensitivity ? pressure : 1;
    double sizeScale = brushDynamics(brush, point).sizeScale;
    // Pressure maps to 5..100 % of the brush size: size 40 at pressure 0.5 gives 21 px before the
    // dynamics scale.
    double d = brush.size * (0.05 + 0.95 * pf) * sizeScale;
    // The floor shrinks with the size scale, so heavily tapered dabs can still be sub-pixel, down
    // to 0.35 px.
    double minimum = sizeScale <= 0.003  ? 0.35
                     : sizeScale <= 0.02 ? 0.5
                     : sizeScale <= 0.08 ? 0.75
                     : sizeScale <= 0.2  ? 0.9
                                         : 1;
    return std::max(minimum, d);
}

} // namespace pm::brush
