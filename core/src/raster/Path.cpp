/*
 * Turns shapes into closed polygon contours in device coordinates for the rasterizer. Each shape
 * helper maps its points through an affine transform, and most of them pass the contour to
 * addOriented, which reverses it when its signed area is negative so all of those wind the same
 * way. circleSegments picks how many points a round shape gets, based on its radius after scaling.
 * Strokes are built from capsules, or from quads with discs at the joins, and bounds scans every
 * point of every contour.
 */
#include "raster/Path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pm::raster {

int circleSegments(double radius) {
    // Keep the chord's sagitta under 0.005 px, so small discs keep their area.
    double r = std::max(radius, 0.25);
    // The step angle is half the chord's angle, with r(1 - cos step) = 0.005, so a full circle
    // needs pi/step segments. For r = 10 the step is about 0.0316 and n = 100; for r = 0.25 it is
    // about 0.2 and n = 16. The 1e-3 floor stops the count from running away before the clamp.
    double step = std::acos(std::max(-1.0, 1.0 - 0.005 / r));
    int n = static_cast<int>(std::ceil(std::numbers::pi / std::max(step, 1e-3)));
    return std::clamp(n, 12, 1024);
}

// Shoelace formula; the index wraps so the closing edge from the last point to the first is
// included.
static double signedArea(const Path::Contour& c) {
    double s = 0;
    for (std::size_t i = 0, n = c.size(); i < n; ++i) {
        const PointF& p = c[i];
        const PointF& q = c[(i + 1) % n];
        s += p.x * q.y - q.x * p.y;
    }
    return s / 2;
}

void Path::moveTo(double x, double y) {
    m_contours.push_back({{x, y}});
}

void Path::lineTo(double x, double y) {
    if (m_contours.empty())
        m_contours.emplace_back();
    m_contours.back().push_back({x, y});
}

void Path::close() {}

void Path::addOriented(Contour c) {
    if (c.size() < 3)
        return;
    if (signedArea(c) < 0)
        std::reverse(c.begin(), c.end());
    m_contours.push_back(std::move(c));
}

// Keeps the points in the order given, with no reorientation, and drops a contour of fewer than
// three points.
void Path::addPolygon(std::span<const PointF> points, const Affine& transform) {
    Contour c;
    c.reserve(points.size());
    for (PointF p : points)
        c.push_back(transform.map(p));
    if (c.size() >= 3)
        m_contours.push_back(std::move(c));
}

void Path::addRect(double x, double y, double w, double h, const Affine& transform) {
    Contour c{transform.map({x, y}), transform.map({x + w, y}), transform.map({x + w, y + h}),
              transform.map({x, y + h})};
    addOriented(std::move(c));
}

void Path::addEllipse(double cx, double cy, double rx, double ry, const Affine& transform) {
    // The square root of the absolute determinant is the transform's mean scale, so the segment
    // count follows the size in device pixels; the 1e-6 floor keeps a degenerate transform from
    // collapsing the radius to zero.
    double scale = std::sqrt(std::abs(transform.determinant()));
    int n = circleSegments(std::max(std::abs(rx), std::abs(ry)) * std::max(scale, 1e-6));
    Contour c;
    c.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double t = 2 * std::numbers::pi * i / n;
        c.push_back(transform.map({cx + rx * std::cos(t), cy + ry * std::sin(t)}));
    }
    addOriented(std::move(c));
}

void Path::addCapsule(PointF a, PointF b, double radius, const Affine& transform) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len = std::hypot(dx, dy);
    // A zero-length segment has no direction, so it becomes a plain circle.
    if (len < 1e-9) {
        addEllipse(a.x, a.y, radius, radius, transform);
        return;
    }
    double theta = std::atan2(dy, dx);
    double scale = std::sqrt(std::abs(transform.determinant()));
    // Each end gets a half circle of `half` steps, with at least 6, so the contour has 2 * half +
    // 2 points. The straight sides come from joining the last point of one arc to the first point
    // of the other.
    int half = std::max(6, circleSegments(radius * std::max(scale, 1e-6)) / 2);
    Contour c;
    c.reserve(static_cast<std::size_t>(2 * half + 2));
    for (int i = 0; i <= half; ++i) {
        double t = theta - std::numbers::pi / 2 + std::numbers::pi * i / half;
        c.push_back(transform.map({b.x + radius * std::cos(t), b.y + radius * std::sin(t)}));
    }
    for (int i = 0; i <= half; ++i) {
        double t = theta + std::numbers::pi / 2 + std::numbers::pi * i / half;
        c.push_back(transform.map({a.x + radius * std::cos(t), a.y + radius * std::sin(t)}));
    }
    addOriented(std::move(c));
}

void Path::addStroke(std::span<const PointF> points, double width, LineCap cap, const Affine& transform) {
    double r = width / 2;
    // A single point only draws as a dot with round caps; butt caps give nothing, because there is
    // no direction.
    if (points.empty() || r <= 0)
        return;
    if (points.size() == 1) {
        if (cap == LineCap::Round)
            addEllipse(points[0].x, points[0].y, r, r, transform);
        return;
    }
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        PointF a = points[i], b = points[i + 1];
        // Consecutive capsules overlap at their shared end, which gives round joins with no
        // separate join shape.
        if (cap == LineCap::Round) {
            addCapsule(a, b, r, transform);
            continue;
        }
        double dx = b.x - a.x, dy = b.y - a.y;
        double len = std::hypot(dx, dy);
        if (len < 1e-9)
            continue;
        // This is the left normal scaled to half the width, and it offsets both ends to form the
        // segment's quad.
        double nx = -dy / len * r, ny = dx / len * r;
        Contour c{transform.map({a.x + nx, a.y + ny}), transform.map({b.x + nx, b.y + ny}),
                  transform.map({b.x - nx, b.y - ny}), transform.map({a.x - nx, a.y - ny})};
        addOriented(std::move(c));
        // Discs go only at interior vertices, so the path's two ends stay butt.
        if (i + 2 < points.size())
            addEllipse(b.x, b.y, r, r, transform);
    }
}

void Path::bounds(double& l, double& t, double& r, double& b) const {
    // An empty path leaves left and top at +infinity and right and bottom at -infinity, which
    // callers can detect with isfinite.
    l = t = std::numeric_limits<double>::infinity();
    r = b = -std::numeric_limits<double>::infinity();
    for (const Contour& c : m_contours)
        for (PointF p : c) {
            l = std::min(l, p.x);
            t = std::min(t, p.y);
            r = std::max(r, p.x);
            b = std::max(b, p.y);
        }
}

} // namespace pm::raster
