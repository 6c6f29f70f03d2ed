/*
 * Draws pen and eraser strokes as chains of quadratic curves, each sampled into a polyline and
 * rasterized with round caps inside its padded bounding box. drawPenCurves draws a range of
 * finished curves and returns the box they cover, so a caller can draw a stroke a few pieces at a
 * time. drawPenTail draws the straight end from the last curve's endpoint to the last sample, or a
 * disc for a lone point, and penTailBounds boxes that tail. pieceStart fixes where each curve
 * starts, so neighbouring curves share endpoints and the tail begins where the last curve ends.
 */
#include "tools/PenStroke.h"

#include "raster/Composite.h"
#include "raster/Path.h"
#include "raster/Rasterizer.h"
#include "raster/SoftShapes.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace pm::tools {

using raster::PointF;

namespace {

// Bounding union of two boxes; an empty box is skipped so it cannot stretch the result toward its
// origin.
raster::IntRect unite(raster::IntRect a, raster::IntRect b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

// Reads line[0], so the line must not be empty. The clip is the points' box grown by half the
// width plus one pixel, and it limits the rasterizer to that area; the clip is returned, or an
// empty box when it misses the target.
raster::IntRect strokePolyline(raster::BitmapView target, const std::vector<PointF>& line, double width,
                               raster::ColorF color) {
    double l = line[0].x, t = line[0].y, r = l, b = t;
    for (const auto& p : line) {
        l = std::min(l, p.x);
        r = std::max(r, p.x);
        t = std::min(t, p.y);
        b = std::max(b, p.y);
    }
    double h = width / 2 + 1;
    raster::IntRect clip = raster::IntRect::enclosing(l - h, t - h, r + h, b + h).intersected(target.rect());
    if (clip.empty())
        return {};
    raster::Path path;
    path.addStroke(line, width, raster::LineCap::Round);
    raster::fillMask(target, raster::rasterizePath(path, raster::FillRule::NonZero, clip), color, 1.0f,
                     raster::CompositeOp::SourceOver);
    return clip;
}

raster::IntRect strokeQuadratic(raster::BitmapView target, PointF a, PointF control, PointF b, double width,
                                raster::ColorF color) {
    double length =
        std::hypot(control.x - a.x, control.y - a.y) + std::hypot(b.x - control.x, b.y - control.y);
    // About one sample per 3 pixels of control-polygon length, which is never shorter than the
    // curve, kept between 1 and 64 steps; e.g. a length of 30 gives 10 steps and 11 points, both
    // ends included.
    int steps = std::clamp(static_cast<int>(std::ceil(length / 3)), 1, 64);
    std::vector<PointF> line;
    line.reserve(static_cast<std::size_t>(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps, u = 1 - t;
        line.push_back({u * u * a.x + 2 * u * t * control.x + t * t * b.x,
                        u * u * a.y + 2 * u * t * control.y + t * t * b.y});
    }
    return strokePolyline(target, line, width, color);
}

// Where curve `i` (0-based) starts: the first point, then the midpoints between samples.
struct PieceStart {
    PointF at;
    double pressure;
};

// With points p0..p3, curve 0 runs from p0 through control p1 to mid(p1,p2), and curve 1 from
// mid(p1,p2) through p2 to mid(p2,p3); a curve above 0 needs a point at curve + 1.
PieceStart pieceStart(std::span<const brush::StrokePoint> points, std::size_t curve) {
    if (curve == 0)
        return {{points[0].x, points[0].y}, points[0].pressure};
    const auto& a = points[curve];
    const auto& b = points[curve + 1];
    return {{(a.x + b.x) / 2, (a.y + b.y) / 2}, (a.pressure + b.pressure) / 2};
}

} // namespace

double penWidth(double size, double pressure, bool constantWidth) {
    // Pressure scales the width from 5% to 100% of size, with a floor of one pixel; e.g. size 20
    // at pressure 0.5 gives 20 * 0.525 = 10.5.
    return constantWidth ? size : std::max(1.0, size * (0.05 + 0.95 * pressure));
}

std::size_t penCurveCount(std::size_t points) {
    // Two points make no curve, so their whole mark is the tail.
    return points >= 2 ? points - 2 : 0;
}

raster::IntRect drawPenCurves(raster::BitmapView target, std::span<const brush::StrokePoint> points,
                              double size, bool constantWidth, raster::ColorF color, std::size_t from,
                              std::size_t to) {
    raster::IntRect touched;
    // Clamping lets callers pass an open-ended range; a `from` at or past the count draws nothing
    // and returns an empty box.
    to = std::min(to, penCurveCount(points.size()));
    for (std::size_t curve = from; curve < to; ++curve) {
        PieceStart start = pieceStart(points, curve);
        PieceStart end = pieceStart(points, curve + 1);
        const auto& control = points[curve + 1];
        // Each curve gets one width, from the mean pressure at its two ends.
        double width = penWidth(size, (start.pressure + end.pressure) / 2, constantWidth);
        touched =
            unite(touched, strokeQuadratic(target, start.at, {control.x, control.y}, end.at, width, color));
    }
    return touched;
}

raster::IntRect penTailBounds(std::span<const brush::StrokePoint> points, double size,
                              raster::IntRect canvas) {
    if (points.empty())
        return {};
    // With one point this is pieceStart(0), the point itself, so the box surrounds the lone disc.
    PieceStart start = pieceStart(points, penCurveCount(points.size()));
    const auto& last = points.back();
    // No mark is wider than the size itself; one more pixel for the anti-aliased edge.
    double h = size / 2 + 2;
    return raster::IntRect::enclosing(std::min(start.at.x, last.x) - h, std::min(start.at.y, last.y) - h,
                                      std::max(start.at.x, last.x) + h, std::max(start.at.y, last.y) + h)
        .intersected(canvas);
}

void drawPenTail(raster::BitmapView target, std::span<const brush::StrokePoint> points, double size,
                 bool constantWidth, raster::ColorF color) {
    if (points.empty())
        return;
    if (points.size() == 1) {
        raster::drawSoftDisc(target, {points[0].x, points[0].y},
                             penWidth(size, points[0].pressure, constantWidth) / 2, 0, color, 1.0f);
        return;
    }
    PieceStart start = pieceStart(points, penCurveCount(points.size()));
    const auto& last = points.back();
    // A two-point polyline at the mean of its end pressures; a later sample replaces it with a
    // curve, so it must be redrawn each time.
    strokePolyline(target, {start.at, {last.x, last.y}},
                   penWidth(size, (start.pressure + last.pressure) / 2, constantWidth), color);
}

void drawPenPoints(raster::BitmapView target, std::span<const brush::StrokePoint> points, double size,
                   bool constantWidth, raster::ColorF color) {
    // Curves first, tail last, the same order the piecewise calls use.
    drawPenCurves(target, points, size, constantWidth, color, 0, penCurveCount(points.size()));
    drawPenTail(target, points, size, constantWidth, color);
}

} // namespace pm::tools
