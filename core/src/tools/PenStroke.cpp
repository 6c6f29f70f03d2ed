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

void strokePolyline(raster::BitmapView target, const std::vector<PointF>& line, double width,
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
        return;
    raster::Path path;
    path.addStroke(line, width, raster::LineCap::Round);
    raster::fillMask(target, raster::rasterizePath(path, raster::FillRule::NonZero, clip), color, 1.0f,
                     raster::CompositeOp::SourceOver);
}

void strokeQuadratic(raster::BitmapView target, PointF a, PointF control, PointF b, double width,
                     raster::ColorF color) {
    double length =
        std::hypot(control.x - a.x, control.y - a.y) + std::hypot(b.x - control.x, b.y - control.y);
    int steps = std::clamp(static_cast<int>(std::ceil(length / 3)), 1, 64);
    std::vector<PointF> line;
    line.reserve(static_cast<std::size_t>(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps, u = 1 - t;
        line.push_back({u * u * a.x + 2 * u * t * control.x + t * t * b.x,
                        u * u * a.y + 2 * u * t * control.y + t * t * b.y});
    }
    strokePolyline(target, line, width, color);
}

} // namespace

double penWidth(double size, double pressure, bool constantWidth) {
    return constantWidth ? size : std::max(1.0, size * (0.05 + 0.95 * pressure));
}

void drawPenPoints(raster::BitmapView target, std::span<const brush::StrokePoint> points, double size,
                   bool constantWidth, raster::ColorF color) {
    if (points.empty())
        return;
    auto width = [&](double p) { return penWidth(size, p, constantWidth); };
    if (points.size() == 1) {
        raster::drawSoftDisc(target, {points[0].x, points[0].y}, width(points[0].pressure) / 2, 0, color,
                             1.0f);
        return;
    }
    PointF end{points[0].x, points[0].y};
    double endPressure = points[0].pressure;
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        PointF mid{(points[i].x + points[i + 1].x) / 2, (points[i].y + points[i + 1].y) / 2};
        double midPressure = (points[i].pressure + points[i + 1].pressure) / 2;
        strokeQuadratic(target, end, {points[i].x, points[i].y}, mid, width((endPressure + midPressure) / 2),
                        color);
        end = mid;
        endPressure = midPressure;
    }
    const auto& last = points.back();
    strokePolyline(target, {end, {last.x, last.y}}, width((endPressure + last.pressure) / 2), color);
}

} // namespace pm::tools
