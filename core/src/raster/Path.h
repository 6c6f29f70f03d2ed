#pragma once

#include "raster/Affine.h"
#include "raster/Geometry.h"

#include <span>
#include <vector>

namespace pm::raster {

enum class FillRule { NonZero, EvenOdd };
enum class LineCap { Round, Butt };

// Closed polygonal contours. Curves are flattened on the way in, finely enough
// that the flattening error stays far below what 8-bit coverage can show.
class Path {
  public:
    using Contour = std::vector<PointF>;

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void close();

    // Shapes added by these helpers all wind the same way (positive area after
    // `transform`), so a non-zero fill of several of them is their union.
    void addPolygon(std::span<const PointF> points, const Affine& transform = {});
    void addRect(double x, double y, double w, double h, const Affine& transform = {});
    void addEllipse(double cx, double cy, double rx, double ry, const Affine& transform = {});
    void addCircle(double cx, double cy, double r) { addEllipse(cx, cy, r, r); }
    void addCapsule(PointF a, PointF b, double radius, const Affine& transform = {});

    // A polyline of the given width: round caps and joins, or butt caps with round joins.
    void addStroke(std::span<const PointF> points, double width, LineCap cap = LineCap::Round,
                   const Affine& transform = {});

    const std::vector<Contour>& contours() const { return m_contours; }
    bool empty() const { return m_contours.empty(); }
    // Bounding box of every point, as {left, top, right, bottom}.
    void bounds(double& l, double& t, double& r, double& b) const;

  private:
    void addOriented(Contour c);
    std::vector<Contour> m_contours;
};

// Segments used for a full circle of radius r (in device pixels).
int circleSegments(double radius);

} // namespace pm::raster
