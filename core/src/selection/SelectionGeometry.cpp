/*
 * Maps a selection between document pixels and its box frame (the unrotated box), and turns its
 * outline into a path and a coverage mask. documentFromBoxFrame turns the box frame about the box
 * centre, and its inverse brings document points back so hit tests compare against plain
 * axis-aligned limits and lasso fractions. selectionPath sends the lasso fractions, or the four
 * box corners, through that turn. selectionCoverage fills the resulting path with ScanlineFill
 * under the non-zero rule and writes each run straight into a row-major byte buffer.
 */
#include "selection/SelectionGeometry.h"

#include "shape/ScanlineFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pm::selection {

namespace {

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Box frame (unrotated document pixels) -> document, turning about the box centre.
raster::Affine documentFromBoxFrame(SelectionGeometry const& g) {
    // A NaN or infinite rotation counts as none, so the affine stays finite and can be inverted.
    double r = std::isfinite(g.rotation) ? g.rotation : 0.0;
    return raster::Affine::translation(g.centerX(), g.centerY())
        .rotated(radians(r))
        .translated(-g.centerX(), -g.centerY());
}

} // namespace

// A box with half-sizes hw and hh turned by t reaches hw|cos t| + hh|sin t| along x and hw|sin t|
// + hh|cos t| along y. For example, a 10 x 4 box turned 90 degrees gives ex = 2 and ey = 5, so the
// bounds become about 4 wide and 10 tall.
RotatedBounds rotatedBounds(double x1, double y1, double x2, double y2, double rotationDegrees) {
    double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    RotatedBounds b{std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2), cx, cy};
    // A box with zero width or height returns its own unturned min and max, even when a rotation
    // is set.
    bool flat = x1 == x2 || y1 == y2;
    if (!std::isfinite(rotationDegrees) || rotationDegrees == 0 || flat)
        return b;
    double t = radians(rotationDegrees), cs = std::cos(t), sn = std::sin(t);
    double hw = std::abs(x2 - x1) / 2, hh = std::abs(y2 - y1) / 2;
    double ex = std::abs(hw * cs) + std::abs(hh * sn);
    double ey = std::abs(hw * sn) + std::abs(hh * cs);
    return {cx - ex, cx + ex, cy - ey, cy + ey, cx, cy};
}

raster::Affine boxFrameFromDocument(SelectionGeometry const& g) {
    return documentFromBoxFrame(g).inverted();
}

bool pointInSelection(SelectionGeometry const& g, double x, double y) {
    raster::PointF p = boxFrameFromDocument(g).map({x, y});
    double l = std::min(g.x1, g.x2), r = std::max(g.x1, g.x2);
    double t = std::min(g.y1, g.y2), b = std::max(g.y1, g.y2);
    // The test is written as a negated conjunction, so a NaN coordinate, which fails every
    // comparison, falls outside.
    if (!(p.x >= l && p.x <= r && p.y >= t && p.y <= b))
        return false;
    if (!g.hasLasso())
        return true;
    double w = g.width(), h = g.height();
    // With a zero-size box the fractions below would divide by zero.
    if (w == 0 || h == 0)
        return false;
    // The fractions are measured from x1 and y1 with the signed width and height, the same way
    // selectionPath places lasso points, so a box whose corners are swapped still agrees with its
    // drawn outline.
    double u = (p.x - g.x1) / w, v = (p.y - g.y1) / h;
    bool inside = false;
    auto const& pts = g.lassoPoints;
    // This is an even-odd ray cast. j trails i, so each pair is one lasso edge, including the
    // closing edge from the last point to the first. hasLasso guarantees at least three points, so
    // size() - 1 cannot wrap.
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        // The edge must straddle v, with one end strictly above and one not, so its two y values
        // differ and the division below is never by zero.
        if ((pts[i].y > v) != (pts[j].y > v)) {
            double cross = pts[j].x + (v - pts[j].y) / (pts[i].y - pts[j].y) * (pts[i].x - pts[j].x);
            if (u < cross)
                inside = !inside;
        }
    }
    return inside;
}

raster::Path selectionPath(SelectionGeometry const& g) {
    raster::Path path;
    raster::Affine toDocument = documentFromBoxFrame(g);
    std::vector<raster::PointF> outline;
    if (g.hasLasso()) {
        outline.reserve(g.lassoPoints.size());
        for (auto const& p : g.lassoPoints)
            outline.push_back(toDocument.map({g.x1 + p.x * g.width(), g.y1 + p.y * g.height()}));
    } else {
        outline = {toDocument.map({g.x1, g.y1}), toDocument.map({g.x2, g.y1}), toDocument.map({g.x2, g.y2}),
                   toDocument.map({g.x1, g.y2})};
    }
    // The lasso keeps the winding the user drew: non-zero counts loops either way.
    bool first = true;
    for (auto const& p : outline) {
        // Non-finite points, which come from NaN box values, are dropped. If all of them are
        // dropped, the path gets no contour and stays empty.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        if (first)
            path.moveTo(p.x, p.y);
        else
            path.lineTo(p.x, p.y);
        first = false;
    }
    if (!first)
        path.close();
    return path;
}

std::vector<std::uint8_t> selectionCoverage(SelectionGeometry const& g, int width, int height) {
    // Negative sizes clamp to zero and give an empty buffer.
    std::vector<std::uint8_t> out(
        static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height)), 0);
    raster::Path path = selectionPath(g);
    if (path.empty() || out.empty())
        return out;
    // A lasso's inside comes as one run per row between its edges, so a lift over a
    // whole 4K layer costs its rows and edge pixels, not a float mask of every pixel.
    shape::ScanlineFill fill;
    fill.addPath(path);
    fill.render({0, 0, width, height}, raster::FillRule::NonZero,
                [&](int y, std::span<shape::CoverageRun const> runs) {
                    // render clips to {0, 0, width, height}, so every row y and every run stays
                    // inside the buffer.
                    std::uint8_t* line = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
                    for (auto const& r : runs)
                        std::memset(line + r.x, r.value, static_cast<size_t>(r.length));
                });
    return out;
}

// Because the points are box fractions, 1 - x mirrors them within the box wherever it sits and
// whatever its size: 0.2 becomes 0.8.
void mirrorLasso(std::vector<raster::PointF>& points, bool horizontal) {
    for (auto& p : points) {
        if (horizontal)
            p.x = 1 - p.x;
        else
            p.y = 1 - p.y;
    }
}

} // namespace pm::selection
