/*
 * Expands one placed stroke position into the dabs stamped there. A base record is filled once
 * with the shared values: diameter, alpha, squash, blur, seed, tangents and pressures. Each row
 * and each layered copy then gets its own position, rotation, flips, colour and optional grain
 * data. All variation comes from hash functions of positions and the stroke seed, so the same
 * input gives the same dabs. Rows are spread across the tangent, and odd rows are shifted along
 * it. Copies share a centre but get distinct seed points.
 */
#include "brush/DabExpansion.h"

#include "brush/BrushDynamics.h"
#include "brush/ColorDynamics.h"
#include "brush/DabAlpha.h"
#include "brush/DabPlacement.h"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace pm::brush {

namespace {

constexpr double Pi = std::numbers::pi;

Vec2 unitOr(Vec2 v, Vec2 fallback) {
    double len = std::hypot(v.x, v.y);
    // A zero, tiny or NaN vector returns the fallback direction.
    if (!(len > 1e-9))
        return fallback;
    return {v.x / len, v.y / len};
}

double dabRotation(const ResolvedBrushSettings& brush, Vec2 unit, double sx, double sy,
                   std::optional<double> tilt) {
    double theta = std::atan2(unit.y, unit.x);
    double u = std::clamp(brush.shapeRotation / 100, -1.0, 1.0);
    // Positive shapeRotation follows the stroke direction by the factor u. Negative shapeRotation
    // follows the reversed direction by -u. Zero keeps the tip fixed. Example: u=-0.5 and theta=0
    // give pi/2.
    double rotation = u > 0 ? theta * u : u < 0 ? (theta + Pi) * -u : 0;
    // Rotation jitter and scatter use hash channels 1 and 2, so their offsets vary independently.
    // Each is scaled by its setting times pi/90.
    if (brush.rotationJitter > 0)
        rotation += signedHashPoint(sx, sy, 1) * brush.rotationJitter * Pi / 90;
    if (brush.scatter > 0)
        rotation += signedHashPoint(sx, sy, 2) * brush.scatter * Pi / 90;
    if (brush.rotateStamp90 && brush.tipShape == "flat")
        rotation += Pi / 2;
    // Tilt adds a quarter turn per unit of tilt magnitude.
    if (brush.tiltAzimuth && tilt && *tilt > 0)
        rotation += *tilt * Pi / 2;
    return rotation;
}

} // namespace

bool isTextured(const BrushSettings& brush, bool hasGrainImage) {
    return hasGrainImage || brush.texture != "smooth";
}

int copiesAt(const BrushSettings& brush, double baseX, double baseY) {
    // stampCount is rounded, with a minimum of 1.
    int n = std::max(1, static_cast<int>(std::lround(brush.stampCount)));
    if (n == 1)
        return 1;
    double j = brush.stampCountJitter / 100;
    if (j <= 0)
        return n;
    // s is a hashed count of 1 or more taken at the row base. Jitter moves the result from n
    // toward s. Example: n=5, h=0.5 gives s=3; j=0.5 then gives round(4) = 4.
    double h = hashPoint01(baseX, baseY, 3);
    int s = 1 + static_cast<int>(std::floor(h * (n - 1)));
    if (j >= 1)
        return s;
    return std::clamp(static_cast<int>(std::lround(n + (s - n) * j)), 1, n);
}

std::vector<DabRecord> expandDabs(const ResolvedBrushSettings& brush, const DabPosition& position,
                                  const DabContext& context) {
    const BrushStrokePoint& point = position.point;
    double p = point.pressure;
    double q = point.opacityPressure.value_or(p);
    double pf = brush.pressureSensitivity ? p : 1;
    DynamicsScale dynamics = brushDynamics(brush, point);

    DabRecord base;
    // The diameter has a 1 px floor. Pressure maps into 0.05..1 only when pressure sensitivity is
    // on.
    base.diameter = std::max(1.0, brush.size * (0.05 + 0.95 * pf) * dynamics.sizeScale);
    base.alpha = dabAlpha(brush, q, 1, dynamics.opacityScale);
    base.squash = pressureSquash(brush, q);
    base.blurPx = softnessBlur(brush, base.diameter);
    base.tipShape = brush.tipShape;
    base.sizeScale = dynamics.sizeScale;
    base.opacityScale = dynamics.opacityScale;
    // Without a given stroke seed, the seed is derived from the stroke origin.
    base.strokeSeed = context.strokeSeed.value_or(seedFromPoint(position.origin.x, position.origin.y));
    base.tangentX = position.tangent.x;
    base.tangentY = position.tangent.y;
    base.prevTangentX = position.prevTangent.x;
    base.prevTangentY = position.prevTangent.y;
    base.pressure = p;
    base.opacityPressure = q;
    base.strokeOriginX = position.origin.x;
    base.strokeOriginY = position.origin.y;
    base.strokeProgress = point.strokeProgress;
    base.arcLength = point.arcLength;
    base.velocity = point.velocity;
    base.tiltMagnitude = point.tiltMagnitude;

    Vec2 unit = unitOr(position.tangent, {1, 0});
    Vec2 perpendicular{-unit.y, unit.x};

    Vec2 jitter;
    if (brush.jitter > 0) {
        double radius = brush.jitter / 100 * brush.size;
        // The square root of the hash spreads offsets evenly over the disc's area. The jitter is
        // computed once per position, so all rows and copies move together.
        double angle = seededHash01(base.strokeSeed, point.x, point.y, 40) * 2 * Pi;
        double dist = std::sqrt(seededHash01(base.strokeSeed, point.x, point.y, 41)) * radius;
        double along = std::cos(angle) * dist, across = std::sin(angle) * dist;
        jitter = {unit.x * along + perpendicular.x * across, unit.y * along + perpendicular.y * across};
    }

    bool textured = isTextured(brush, context.hasGrainImage);
    bool moving = textured && brush.grainMode == "moving";
    bool texturized = textured && brush.grainMode == "texturized";

    // The row count is rounded and limited to 1..7.
    int rows = std::clamp(static_cast<int>(std::lround(brush.stampRows)), 1, 7);
    std::vector<DabRecord> dabs;
    for (int row = 0; row < rows; ++row) {
        Vec2 offset;
        if (rows > 1) {
            // Rows are centred on the point. Example: 3 rows, size 20, rowSpacing 50 give across
            // offsets -10, 0 and 10.
            double across = (row - (rows - 1) / 2.0) * brush.size * brush.rowSpacing / 100;
            // Odd rows are shifted along the tangent by half of rowOffset percent of the base
            // spacing.
            double along = row % 2 == 1 ? brush.rowOffset / 100 * baseSpacing(brush) / 2 : 0;
            offset = {unit.x * along + perpendicular.x * across, unit.y * along + perpendicular.y * across};
        }
        double baseX = point.x + offset.x, baseY = point.y + offset.y;
        double cx = baseX + jitter.x, cy = baseY + jitter.y;
        int copies = copiesAt(brush, baseX, baseY);
        for (int k = 0; k < copies; ++k) {
            DabRecord dab = base;
            dab.x = cx;
            dab.y = cy;
            dab.rowIndex = row;
            dab.dabIndex = k;
            // Small per-copy offsets give each copy its own hash inputs, so rotation and flips
            // differ while the centre stays the same.
            dab.seedX = baseX + 0.137 * k;
            dab.seedY = baseY + 0.091 * k;
            dab.rotation = dabRotation(brush, unit, dab.seedX, dab.seedY, point.tiltMagnitude);
            // Each flip is chosen by the sign of a hash on channel 4 or 5.
            dab.flipX = brush.stampFlipX && signedHashPoint(dab.seedX, dab.seedY, 4) >= 0;
            dab.flipY = brush.stampFlipY && signedHashPoint(dab.seedX, dab.seedY, 5) >= 0;
            DabColorOptions colorOptions;
            colorOptions.stampPoint = HashPoint{cx, cy};
            colorOptions.strokeColorSeed = context.strokeColorSeed;
            colorOptions.penPressure = p;
            dab.color = dabColor(brush, q, colorOptions);
            // Grain data is attached only for moving or texturized grain. Its colour is hashed at
            // the seed point, not at the jittered centre.
            if (moving || texturized) {
                DabColorOptions grainOptions = colorOptions;
                grainOptions.stampPoint = HashPoint{dab.seedX, dab.seedY};
                dab.grain = DabGrain{moving, texturized, grainStrokeColor(brush, pf, grainOptions), pf,
                                     context.grainOffset};
            }
            dabs.push_back(std::move(dab));
        }
    }
    return dabs;
}

} // namespace pm::brush
