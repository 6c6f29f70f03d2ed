/*
 * Builds the per-point data a stroke carries. Each appended sample gets its running arc length and
 * a progress fraction. Where needed it also gets a velocity in pixels per second, smoothed against
 * the previous sample. withArcLengths redoes length and progress over a finished list, and
 * interpolatePoint blends two samples field by field.
 */
#include "brush/StrokePoints.h"

#include <algorithm>
#include <cmath>

namespace pm::brush {

namespace {

bool tracksSpeed(const BrushSettings* brush) {
    // Speed size or opacity counts when non-zero in either sign; speed spacing counts only when
    // positive.
    return brush && (brush->speedSize != 0 || brush->speedOpacity != 0 || brush->speedSpacing > 0);
}

std::optional<double> lerpOptional(std::optional<double> a, std::optional<double> b, double t) {
    if (a && b)
        return *a + (*b - *a) * t;
    // One missing end returns the other as it is; both missing gives nullopt.
    return a ? a : b;
}

} // namespace

void appendBrushPoint(std::vector<BrushStrokePoint>& points, const StrokePoint& point,
                      const BrushSettings* definition) {
    BrushStrokePoint p;
    p.x = point.x;
    p.y = point.y;
    p.pressure = point.pressure;
    p.time = point.time;
    appendBrushPoint(points, p, definition);
}

void appendBrushPoint(std::vector<BrushStrokePoint>& points, const BrushStrokePoint& point,
                      const BrushSettings* definition) {
    BrushStrokePoint p = point;
    if (points.empty()) {
        p.arcLength = 0;
        p.strokeProgress = 0;
        points.push_back(p);
        return;
    }
    BrushStrokePoint& q = points.back();
    double d = std::hypot(p.x - q.x, p.y - q.y);
    p.arcLength = q.arcLength + d;
    // Velocity is filled only when the sample brings one or the brush uses speed; otherwise it
    // stays as given.
    if (p.velocity || tracksSpeed(definition)) {
        bool timed = p.time && q.time;
        // The raw speed is distance over at least 1 ms, times 1000 for pixels per second: 10 px in
        // 20 ms is 500.
        if (!p.velocity && timed)
            p.velocity = d / std::max(*p.time - *q.time, 1.0) * 1000;
        if (p.velocity && q.velocity) {
            // Untimed pairs assume 16 ms between samples.
            double dt = timed ? std::max(*p.time - *q.time, 1.0) : 16;
            // Exponential smoothing with a 120 ms constant: at 16 ms, k is about 0.125, so a jump
            // from 100 to 500 gives about 150.
            double k = 1 - std::exp(-dt / 120);
            p.velocity = *q.velocity + (*p.velocity - *q.velocity) * k;
        }
    }
    // The previous point gets its share of the newest length, and the new point gets 1. Points
    // further back keep older fractions: arc 30 against 40 gives 0.75.
    q.strokeProgress = q.arcLength / std::max(p.arcLength, 0.0001);
    // A stroke that has not moved keeps progress 0.
    p.strokeProgress = p.arcLength > 0 ? 1 : 0;
    points.push_back(p);
}

std::vector<BrushStrokePoint> withArcLengths(std::span<const BrushStrokePoint> input) {
    std::vector<BrushStrokePoint> points(input.begin(), input.end());
    double total = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        points[i].arcLength = total;
    }
    // The floored divisor keeps coincident points from dividing by zero.
    double denominator = std::max(total, 0.0001);
    for (auto& p : points)
        p.strokeProgress = points.size() > 1 ? p.arcLength / denominator : 0;
    return points;
}

BrushStrokePoint interpolatePoint(const BrushStrokePoint& a, const BrushStrokePoint& b, double t,
                                  bool withVelocity) {
    BrushStrokePoint p;
    p.x = a.x + (b.x - a.x) * t;
    p.y = a.y + (b.y - a.y) * t;
    p.pressure = a.pressure + (b.pressure - a.pressure) * t;
    p.time = lerpOptional(a.time, b.time, t);
    p.arcLength = a.arcLength + (b.arcLength - a.arcLength) * t;
    p.strokeProgress = lerpOptional(a.strokeProgress, b.strokeProgress, t);
    p.opacityPressure = lerpOptional(a.opacityPressure, b.opacityPressure, t);
    p.tiltMagnitude = lerpOptional(a.tiltMagnitude, b.tiltMagnitude, t);
    if (withVelocity)
        p.velocity = lerpOptional(a.velocity, b.velocity, t);
    return p;
}

} // namespace pm::brush
