/*
 * Spaces dabs along a stroke. spacingAt gives the distance to the next dab from the diameter and
 * speed at a point. placeDabsAlong walks one segment and carries leftover distance, so spacing
 * stays even across segment joins. placeWholeStroke chains it over consecutive points and closes
 * the stroke with the end point. thinRun reduces long runs of raw samples to fewer points before
 * placement.
 */
#include "brush/DabPlacement.h"

#include "brush/BrushDynamics.h"
#include "brush/StrokePoints.h"
#include <algorithm>
#include <cmath>

namespace pm::brush {

namespace {

bool interpolatesVelocity(const BrushSettings& brush) {
    return brush.speedSize != 0 || brush.speedOpacity != 0 || brush.speedSpacing > 0;
}

double distance(const BrushStrokePoint& a, const BrushStrokePoint& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

} // namespace

double spacingFraction(const BrushSettings& brush) {
    bool movingGrain = brush.grainMode == "moving" && brush.texture != "smooth";
    // The spacing fraction has a floor of 4% of the diameter, or 1.2% for moving grain on a
    // textured brush.
    return std::max(movingGrain ? 0.012 : 0.04, brush.spacing / 100);
}

double spacingAt(const ResolvedBrushSettings& brush, const BrushStrokePoint& point) {
    // The 0.35 px floor keeps spacing positive for tiny diameters.
    double s = std::max(0.35, dabDiameter(brush, point.pressure, point) * spacingFraction(brush));
    if (brush.speedSpacing > 0 && point.velocity)
        s *= 1 + brush.speedSpacing / 100 * speedFactor(*point.velocity);
    return s;
}

double baseSpacing(const ResolvedBrushSettings& brush) {
    return std::max(1.0, brush.size * spacingFraction(brush));
}

double placeDabsAlong(const ResolvedBrushSettings& brush, const BrushStrokePoint& a,
                      const BrushStrokePoint& b, double carried, std::vector<BrushStrokePoint>& out) {
    double length = distance(a, b);
    // A zero-length or NaN segment places nothing and passes carried through unchanged.
    if (!(length > 0))
        return carried;
    bool velocity = interpolatesVelocity(brush);
    double t = 0;
    double c = carried;
    for (;;) {
        // Spacing is measured at the current position, before stepping to the next dab.
        double s = spacingAt(brush, interpolatePoint(a, b, t / length, velocity));
        // Example: length 10, carried 3, s=4. Dabs fall at t=1, 5 and 9, and 1 px is carried on.
        if (c + (length - t) < s)
            break;
        t += s - c;
        out.push_back(interpolatePoint(a, b, t / length, velocity));
        c = 0;
    }
    return c + (length - t);
}

std::vector<BrushStrokePoint> placeWholeStroke(const ResolvedBrushSettings& brush,
                                               std::span<const BrushStrokePoint> points) {
    std::vector<BrushStrokePoint> dabs;
    if (points.empty())
        return dabs;
    double carried = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        carried = placeDabsAlong(brush, points[i], points[i + 1], carried, dabs);
    const BrushStrokePoint& last = points.back();
    // The end point is added unless the last dab lies within a quarter spacing of it. A
    // single-point stroke therefore returns that point.
    if (dabs.empty() || distance(dabs.back(), last) > spacingAt(brush, last) / 4)
        dabs.push_back(last);
    return dabs;
}

std::vector<BrushStrokePoint> thinRun(std::span<const BrushStrokePoint> points) {
    std::vector<BrushStrokePoint> kept(points.begin(), points.end());
    // Runs of 33 points or fewer are kept as they are.
    if (points.size() <= 33)
        return kept;
    double total = 0;
    for (std::size_t i = 1; i < points.size(); ++i)
        total += distance(points[i - 1], points[i]);
    // The step is at least 1 px.
    double step = std::max(1.0, total / 32);
    kept.clear();
    kept.push_back(points.front());
    double since = 0;
    // Only interior points are tested; the first and last points are always kept.
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        since += distance(points[i - 1], points[i]);
        if (since >= step) {
            kept.push_back(points[i]);
            since = 0;
        }
    }
    kept.push_back(points.back());
    if (kept.size() < 2)
        kept.assign(points.end() - 2, points.end());
    return kept;
}

} // namespace pm::brush
