#pragma once

#include "raster/Affine.h"
#include "raster/Geometry.h"
#include "raster/Mask.h"
#include "raster/Path.h"

#include <cstdint>
#include <vector>

namespace pm::selection {

// A selection's outline: the unrotated box in document pixels, turned by `rotation`
// degrees about its centre, and optionally a lasso whose points are fractions of
// the box ((0, 0) top-left, (1, 1) bottom-right), so the outline follows the box
// when it is moved or scaled.
struct SelectionGeometry {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    double rotation = 0;
    std::vector<raster::PointF> lassoPoints;

    double width() const { return x2 - x1; }
    double height() const { return y2 - y1; }
    double centerX() const { return (x1 + x2) / 2; }
    double centerY() const { return (y1 + y2) / 2; }
    bool hasLasso() const { return lassoPoints.size() >= 3; }
    bool operator==(SelectionGeometry const&) const = default;
};

struct RotatedBounds {
    double minX = 0;
    double maxX = 0;
    double minY = 0;
    double maxY = 0;
    double centerX = 0;
    double centerY = 0;
};

// Axis-aligned bounds of the rotated box; the box itself when unrotated or empty.
RotatedBounds rotatedBounds(double x1, double y1, double x2, double y2, double rotationDegrees);

// Document point -> box frame: rotated by -rotation about the box centre.
raster::Affine boxFrameFromDocument(SelectionGeometry const& g);

// Even-odd against the lasso (in box fractions) once the point is turned into the box's frame.
bool pointInSelection(SelectionGeometry const& g, double x, double y);

// The outline as a closed path in document pixels: the box, or the lasso mapped onto it,
// turned about the box centre.
raster::Path selectionPath(SelectionGeometry const& g);

// Anti-aliased coverage (0..255) of the outline over a width x height canvas, filled
// non-zero: a lasso that crosses itself still selects everything it wraps.
std::vector<std::uint8_t> selectionCoverage(SelectionGeometry const& g, int width, int height);

// Mirrors lasso fractions in place: x -> 1 - x (horizontal) or y -> 1 - y.
void mirrorLasso(std::vector<raster::PointF>& points, bool horizontal);

} // namespace pm::selection
