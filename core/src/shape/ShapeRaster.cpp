/*
 * Turns a ShapeSpec into fill and stroke paths in document pixels and paints them. shapePaths
 * builds the outlines for each type: corner polygons (optionally rounded), a sampled ellipse, line
 * and arrow segments, or cubic curves through the anchors. It turns them about the box centre,
 * then emits the fill as plain contours and the stroke as many pieces wound the same way, whose
 * non-zero union is the stroke. rasterizeShape clears an area and source-overs the fill and then
 * the stroke through ScanlineFill runs. shapeBounds unites both paths' pixel bounds, and hitShape
 * tests only the box grown by the line width.
 */
#include "raster/Path.h"
#include "raster/SourceOver.h"
#include "shape/ScanlineFill.h"
#include "shape/ShapeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

namespace pm::shape {

namespace {

using raster::PointF;
constexpr double Pi = std::numbers::pi;

double dist(PointF a, PointF b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// closed is false for lines and arrow barbs, which get no closing segment and no joins at their
// ends.
struct Outline {
    std::vector<PointF> points;
    bool closed = true;
};

// The corner polygon of the types that have corners (rect included).
std::vector<PointF> cornerPolygon(ShapeSpec const& s) {
    // Rect uses the min corner and absolute sizes. The other types use raw x1/y1/x2/y2, so a
    // triangle dragged upward points down, with its apex at y1.
    double cx = (s.x1 + s.x2) / 2, cy = (s.y1 + s.y2) / 2;
    double w = std::abs(s.x2 - s.x1), h = std::abs(s.y2 - s.y1);
    double l = std::min(s.x1, s.x2), t = std::min(s.y1, s.y2);
    switch (s.type) {
    case ShapeType::Rect:
        return {{l, t}, {l + w, t}, {l + w, t + h}, {l, t + h}};
    case ShapeType::Triangle:
        return {{cx, s.y1}, {s.x2, s.y2}, {s.x1, s.y2}};
    case ShapeType::Diamond:
        return {{cx, s.y1}, {s.x2, cy}, {cx, s.y2}, {s.x1, cy}};
    case ShapeType::Pentagon:
    case ShapeType::Star: {
        bool star = s.type == ShapeType::Star;
        // The inner radius is about 0.382 of the outer: an outer radius of 50 gives an inner
        // radius of about 19.1.
        double outer = std::min(w, h) / 2, inner = outer * (3 - std::sqrt(5.0)) / 2;
        int n = star ? 10 : 5;
        std::vector<PointF> pts;
        for (int i = 0; i < n; ++i) {
            // The first point is at -90 degrees, above the centre when y grows downward. A star
            // steps 36 degrees and puts odd points on the inner radius; a pentagon steps 72
            // degrees.
            double a = ((star ? 36.0 : 72.0) * i - 90) * Pi / 180;
            double r = star && i % 2 ? inner : outer;
            pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        return pts;
    }
    default:
        return {};
    }
}

double shortestEdge(std::vector<PointF> const& poly) {
    // 1e300 is a sentinel that any real edge replaces. An empty polygon returns 0.
    double m = 1e300;
    for (size_t i = 0; i < poly.size(); ++i)
        m = std::min(m, dist(poly[i], poly[(i + 1) % poly.size()]));
    return poly.empty() ? 0 : m;
}

void appendArc(std::vector<PointF>& out, PointF centre, double r, double from, double sweep) {
    // Steps are the swept fraction of a full circle times circleSegments(r), with at least 2. A
    // quarter turn with 64 segments gives 16 steps and 17 points, including both ends.
    int steps =
        std::max(2, static_cast<int>(std::ceil(std::abs(sweep) / (2 * Pi) * raster::circleSegments(r))));
    for (int i = 0; i <= steps; ++i) {
        double a = from + sweep * i / steps;
        out.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
    }
}

// Each corner cut by c = min(radius, 0.45 a, 0.45 b) and rounded with an arc of radius c tan(θ/2).
std::vector<PointF> roundCorners(std::vector<PointF> const& poly, double radius) {
    std::vector<PointF> out;
    size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        PointF p0 = poly[(i + n - 1) % n], p1 = poly[i], p2 = poly[(i + 1) % n];
        double a = dist(p1, p0), b = dist(p1, p2);
        // A corner with a zero-length neighbouring edge is kept sharp.
        if (a < 1e-9 || b < 1e-9) {
            out.push_back(p1);
            continue;
        }
        PointF u0{(p0.x - p1.x) / a, (p0.y - p1.y) / a}, u2{(p2.x - p1.x) / b, (p2.y - p1.y) / b};
        // theta is the interior angle at p1 between its two edges.
        double theta = std::acos(std::clamp(u0.x * u2.x + u0.y * u2.y, -1.0, 1.0));
        // Capping the cut at 0.45 of each edge means the cuts at the two ends of an edge (0.45 +
        // 0.45 < 1) never meet.
        double c = std::min({radius, 0.45 * a, 0.45 * b});
        double arc = c * std::tan(theta / 2);
        // Nearly straight or folded-back corners, and cuts or arcs of a quarter pixel or less,
        // keep the sharp vertex.
        if (theta < 0.001 || theta > Pi - 0.001 || c <= 0.25 || arc <= 0.25) {
            out.push_back(p1);
            continue;
        }
        PointF t1{p1.x + u0.x * c, p1.y + u0.y * c}, t2{p1.x + u2.x * c, p1.y + u2.y * c};
        PointF bis{u0.x + u2.x, u0.y + u2.y};
        double bl = std::hypot(bis.x, bis.y);
        // The arc centre lies on the bisector at c / cos(theta/2). A 90-degree corner with c = 10
        // puts it about 14.14 away, with arc radius 10.
        double toCentre = c / std::cos(theta / 2);
        PointF centre{p1.x + bis.x / bl * toCentre, p1.y + bis.y / bl * toCentre};
        double from = std::atan2(t1.y - centre.y, t1.x - centre.x);
        double to = std::atan2(t2.y - centre.y, t2.x - centre.x);
        // Wrapping the sweep into +/-pi makes the arc take the short way between the two tangent
        // points.
        double sweep = to - from;
        while (sweep > Pi)
            sweep -= 2 * Pi;
        while (sweep < -Pi)
            sweep += 2 * Pi;
        appendArc(out, centre, arc, from, sweep);
    }
    return out;
}

PointF cubicAt(PointF a, PointF b, PointF c, PointF d, double t) {
    double u = 1 - t;
    return {u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
            u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y};
}

std::vector<PointF> pathPoints(ShapeSpec const& s) {
    // Anchors and their handles are fractions of the signed box size, so the path follows the box
    // when it is moved or scaled.
    double w = s.x2 - s.x1, h = s.y2 - s.y1;
    std::vector<PointF> out;
    auto at = [&](PathAnchor const& a) { return PointF{s.x1 + a.x * w, s.y1 + a.y * h}; };
    size_t n = s.anchors.size();
    // Closed paths with more than two anchors add a segment back to the first anchor. Callers pass
    // at least two anchors, so n - 1 does not wrap.
    size_t segments = s.closed && n > 2 ? n : n - 1;
    for (size_t i = 0; i < segments; ++i) {
        auto const& a = s.anchors[i];
        auto const& b = s.anchors[(i + 1) % n];
        PointF p0 = at(a), p3 = at(b);
        PointF p1{p0.x + a.outX * w, p0.y + a.outY * h}, p2{p3.x + b.inX * w, p3.y + b.inY * h};
        // The control polygon's length bounds the curve's length, so this takes about one sample
        // per 2 px, from 1 to 512: a length of 100 gives 50 steps.
        double length = dist(p0, p1) + dist(p1, p2) + dist(p2, p3);
        int steps = std::clamp(static_cast<int>(std::ceil(length / 2)), 1, 512);
        // The start point is added once; each later segment begins where the previous one ended.
        if (i == 0)
            out.push_back(p0);
        for (int k = 1; k <= steps; ++k)
            out.push_back(cubicAt(p0, p1, p2, p3, double(k) / steps));
    }
    return out;
}

// A piece of a stroke wound the way the path's discs are (positive area): one wound the
// other way would cancel the discs it overlaps under the non-zero rule, and a thin
// outline of many short segments (an ellipse) came out dotted.
void addPiece(raster::Path& path, std::span<PointF> pts) {
    // This is the shoelace sum, twice the signed area. A negative sum means the opposite winding,
    // so the points are reversed.
    double area = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        PointF p = pts[i], q = pts[(i + 1) % pts.size()];
        area += p.x * q.y - q.x * p.y;
    }
    if (area < 0)
        std::reverse(pts.begin(), pts.end());
    path.addPolygon(pts);
}

// The pieces of a stroke, all wound the same way so a non-zero fill is their union:
// a butt quad per segment and a join per inner vertex (round disc, or the miter
// wedge, bevelled past a miter length of 2.5 widths).
void addStrokePieces(raster::Path& path, std::vector<PointF> const& pts, bool closed, double width,
                     bool roundJoins) {
    double hw = width / 2;
    size_t n = pts.size();
    if (n < 2)
        return;
    size_t segs = closed ? n : n - 1;
    for (size_t i = 0; i < segs; ++i) {
        PointF a = pts[i], b = pts[(i + 1) % n];
        double len = dist(a, b);
        if (len < 1e-9)
            continue;
        // The segment's unit normal scaled to half the width. The quad is the segment offset by it
        // on both sides.
        PointF nrm{-(b.y - a.y) / len * hw, (b.x - a.x) / len * hw};
        PointF quad[4] = {{a.x + nrm.x, a.y + nrm.y},
                          {b.x + nrm.x, b.y + nrm.y},
                          {b.x - nrm.x, b.y - nrm.y},
                          {a.x - nrm.x, a.y - nrm.y}};
        addPiece(path, quad);
    }
    // Open strokes get joins only at inner vertices; closed ones get a join at every vertex,
    // including the wrap.
    size_t first = closed ? 0 : 1, last = closed ? n : n - 1;
    for (size_t i = first; i < last; ++i) {
        PointF p = pts[i], prev = pts[(i + n - 1) % n], next = pts[(i + 1) % n];
        if (roundJoins) {
            // A disc of half the width covers the gap left by any turn.
            path.addCircle(p.x, p.y, hw);
            continue;
        }
        double l0 = dist(prev, p), l1 = dist(p, next);
        if (l0 < 1e-9 || l1 < 1e-9)
            continue;
        PointF d0{(p.x - prev.x) / l0, (p.y - prev.y) / l0}, d1{(next.x - p.x) / l1, (next.y - p.y) / l1};
        // The sign of the cross product gives the turn's direction. Collinear segments leave no
        // gap and are skipped.
        double cross = d0.x * d1.y - d0.y * d1.x;
        if (std::abs(cross) < 1e-9)
            continue;
        // The outer side of the turn.
        double side = cross > 0 ? -1 : 1;
        PointF n0{-d0.y * hw * side, d0.x * hw * side}, n1{-d1.y * hw * side, d1.x * hw * side};
        PointF e0{p.x + n0.x, p.y + n0.y}, e1{p.x + n1.x, p.y + n1.y};
        double cosTheta = std::clamp(-(d0.x * d1.x + d0.y * d1.y), -1.0, 1.0); // angle between the edges
        // The miter length in half-widths is 1 / sin(theta/2): a 90-degree turn gives about 1.41,
        // and 2.5 is reached near a 47-degree angle, below which the corner is bevelled.
        double miterRatio = 1 / std::sin(std::acos(cosTheta) / 2);
        if (miterRatio <= 2.5) {
            PointF mid{(n0.x + n1.x) / 2, (n0.y + n1.y) / 2};
            double ml = std::hypot(mid.x, mid.y);
            // The tip lies along the bisector of the two outer normals, at the miter length from
            // p.
            PointF tip{p.x + mid.x / ml * hw * miterRatio, p.y + mid.y / ml * hw * miterRatio};
            // The wedge p, e0, tip, e1 fills the notch between the outer corners of the two quads.
            PointF wedge[4] = {p, e0, tip, e1};
            addPiece(path, wedge);
        } else {
            PointF bevel[3] = {p, e0, e1};
            addPiece(path, bevel);
        }
    }
}

std::vector<PointF> rotated(std::vector<PointF> pts, ShapeSpec const& s) {
    // A zero or non-finite rotation returns the points unchanged.
    if (s.rotation == 0 || !std::isfinite(s.rotation))
        return pts;
    double cx = (s.x1 + s.x2) / 2, cy = (s.y1 + s.y2) / 2;
    double t = s.rotation * Pi / 180, cs = std::cos(t), sn = std::sin(t);
    for (auto& p : pts) {
        double dx = p.x - cx, dy = p.y - cy;
        // Each point is turned about the box centre; positive degrees turn clockwise when y grows
        // downward.
        p = {cx + dx * cs - dy * sn, cy + dx * sn + dy * cs};
    }
    return pts;
}

// Source-over by runs: a run of full coverage is one solid fill, and pixels the
// outline does not reach are never visited.
void fillCoverage(raster::BitmapView target, raster::Path const& path, raster::Rgba8 color) {
    // An empty path or a fully transparent colour draws nothing.
    if (path.empty() || color.a == 0)
        return;
    ScanlineFill fill;
    fill.addPath(path);
    int const rgb[3] = {color.r, color.g, color.b};
    fill.render(target.rect(), raster::FillRule::NonZero, [&](int y, std::span<CoverageRun const> runs) {
        std::uint8_t* line = target.row(y);
        for (auto const& r : runs) {
            // Run coverage is scaled by the colour's alpha; an opaque colour skips the multiply.
            int sa = color.a == 255 ? r.value : raster::mulDiv255(r.value, color.a);
            // Pixels are 4 bytes each, so a run starts at byte r.x * 4.
            raster::sourceOverSolidFill(line + r.x * 4, rgb, sa, r.length);
        }
    });
}

// What a shape is drawn from: its fill (when it has one) and its stroke, in document pixels.
struct ShapePaths {
    raster::Path fill;
    raster::Path stroke;
};

} // namespace

double largestCornerRadius(ShapeSpec const& s) {
    double w = std::abs(s.x2 - s.x1), h = std::abs(s.y2 - s.y1);
    // The limit is half the smaller side and, for corner types, 0.45 of the shortest edge, the
    // same caps roundCorners applies.
    double limit = std::min(w, h) / 2;
    if (hasCorners(s.type))
        limit = std::min(limit, 0.45 * shortestEdge(cornerPolygon(s)));
    return std::max(0.0, limit);
}

double effectiveCornerRadius(ShapeSpec const& s) {
    double w = std::abs(s.x2 - s.x1), h = std::abs(s.y2 - s.y1);
    double r = 0;
    // An explicit radius wins; otherwise rounded uses 18% of the smaller side, so a 100 x 60 box
    // gets 10.8.
    if (s.cornerRadius)
        r = *s.cornerRadius;
    else if (s.rounded)
        r = 0.18 * std::min(w, h);
    // A NaN, infinite or negative radius becomes 0.
    if (!std::isfinite(r) || r < 0)
        r = 0;
    r = std::min(r, std::min(w, h) / 2);
    if (hasCorners(s.type))
        r = std::min(r, 0.45 * shortestEdge(cornerPolygon(s)));
    return r;
}

namespace {

ShapePaths shapePaths(ShapeSpec const& s) {
    ShapePaths out;
    // The line width is kept within [1, 1e4]; a non-finite width becomes 1.
    double width = std::max(1.0, std::isfinite(s.lineWidth) ? std::min(s.lineWidth, 1e4) : 1.0);
    if (s.type == ShapeType::Path) {
        if (s.anchors.size() < 2)
            return out;
        auto pts = rotated(pathPoints(s), s);
        // Path shapes are stroke only, with round caps, and are never filled.
        out.stroke.addStroke(pts, width, raster::LineCap::Round);
        return out;
    }
    double radius = effectiveCornerRadius(s);
    // Radii of a quarter pixel or less draw square corners.
    bool round = radius > 0.25;
    std::vector<Outline> outlines;
    double w = std::abs(s.x2 - s.x1), h = std::abs(s.y2 - s.y1);
    switch (s.type) {
    case ShapeType::Ellipse: {
        Outline o;
        // Radii of at least 1 keep a zero-size ellipse from collapsing to a point.
        double rx = std::max(1.0, w / 2), ry = std::max(1.0, h / 2);
        double cx = (s.x1 + s.x2) / 2, cy = (s.y1 + s.y2) / 2;
        int n = std::max(16, raster::circleSegments(std::max(rx, ry)));
        for (int i = 0; i < n; ++i)
            o.points.push_back({cx + rx * std::cos(2 * Pi * i / n), cy + ry * std::sin(2 * Pi * i / n)});
        outlines.push_back(std::move(o));
        round = true; // a smooth curve: joins between its flat pieces must not show
        break;
    }
    case ShapeType::Line:
    case ShapeType::Arrow: {
        outlines.push_back({{{s.x1, s.y1}, {s.x2, s.y2}}, false});
        if (s.type == ShapeType::Arrow) {
            double len = dist({s.x1, s.y1}, {s.x2, s.y2});
            // The arrow head is a quarter of the length and at least 10 px; the two barbs leave
            // the tip at +/-30 degrees from the direction back along the line.
            double head = std::max(10.0, 0.25 * len);
            double back = std::atan2(s.y1 - s.y2, s.x1 - s.x2);
            for (double side : {-1.0, 1.0}) {
                double a = back + side * Pi / 6;
                outlines.push_back(
                    {{{s.x2, s.y2}, {s.x2 + head * std::cos(a), s.y2 + head * std::sin(a)}}, false});
            }
        }
        break;
    }
    default: {
        auto poly = cornerPolygon(s);
        outlines.push_back({round ? roundCorners(poly, radius) : poly, true});
        break;
    }
    }
    // Each outline starts a new contour with moveTo. ScanlineFill closes every contour, so the
    // fill needs no close().
    if (s.filled && canFill(s.type)) {
        for (auto const& o : outlines) {
            auto pts = rotated(o.points, s);
            bool first = true;
            for (auto const& p : pts) {
                if (first)
                    out.fill.moveTo(p.x, p.y);
                else
                    out.fill.lineTo(p.x, p.y);
                first = false;
            }
        }
    }
    for (auto const& o : outlines)
        addStrokePieces(out.stroke, rotated(o.points, s), o.closed, width, round);
    return out;
}

raster::IntRect pathPixels(raster::Path const& path) {
    if (path.empty())
        return {};
    double l, t, r, b;
    path.bounds(l, t, r, b);
    // Non-finite bounds give an empty rect rather than an undefined int conversion.
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b))
        return {};
    constexpr double Limit = 1 << 28;
    return raster::IntRect::enclosing(std::clamp(l, -Limit, Limit), std::clamp(t, -Limit, Limit),
                                      std::clamp(r, -Limit, Limit), std::clamp(b, -Limit, Limit));
}

raster::IntRect unite(raster::IntRect a, raster::IntRect b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    // Rects are {x, y, width, height}, so the union's size is measured from its new origin.
    int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

} // namespace

raster::IntRect shapeBounds(ShapeSpec const& s) {
    ShapePaths paths = shapePaths(s);
    return unite(pathPixels(paths.fill), pathPixels(paths.stroke));
}

void rasterizeShape(ShapeSpec const& s, raster::BitmapView target) {
    rasterizeShape(s, target, target.rect());
}

void rasterizeShape(ShapeSpec const& s, raster::BitmapView target, raster::IntRect clearArea) {
    // Clearing never reaches outside the target.
    clearArea = clearArea.intersected(target.rect());
    raster::Rgba8 color = parseCssColor(s.color);
    ShapePaths paths = shapePaths(s);
    // The clear goes row by row just ahead of the fill, so each row is still in the
    // cache when the fill writes it, and skips what an opaque run is about to cover
    // anyway: a large filled shape would otherwise be written twice over in memory.
    auto clearSpan = [&](int y, int from, int to) {
        from = std::max(from, clearArea.x);
        to = std::min(to, clearArea.right());
        if (to > from)
            std::memset(target.row(y) + from * 4, 0, static_cast<size_t>(to - from) * 4);
    };
    // cleared marks how far the clearing has gone. clearRowsBefore clears whole rows up to `end`,
    // which covers the rows render skips because they have no runs.
    int cleared = clearArea.y; // rows above this one are cleared
    auto clearRowsBefore = [&](int end) {
        for (end = std::min(end, clearArea.bottom()); cleared < end; ++cleared)
            clearSpan(cleared, clearArea.x, clearArea.right());
    };
    if (!paths.fill.empty() && color.a != 0 && !clearArea.empty()) {
        ScanlineFill fill;
        fill.addPath(paths.fill);
        int const rgb[3] = {color.r, color.g, color.b};
        fill.render(target.rect(), raster::FillRule::NonZero, [&](int y, std::span<CoverageRun const> runs) {
            clearRowsBefore(y);
            std::uint8_t* line = target.row(y);
            if (y >= clearArea.y && y < clearArea.bottom()) {
                int gap = clearArea.x;
                for (auto const& r : runs)
                    if (color.a == 255 && r.value == 255) {
                        clearSpan(y, gap, r.x);
                        gap = r.x + r.length;
                    }
                clearSpan(y, gap, clearArea.right());
                // The row is marked done so that a later clearRowsBefore does not erase the fill
                // just written.
                cleared = y + 1;
            }
            for (auto const& r : runs) {
                int sa = color.a == 255 ? r.value : raster::mulDiv255(r.value, color.a);
                raster::sourceOverSolidFill(line + r.x * 4, rgb, sa, r.length);
            }
        });
    }
    // This clears the rows below the last filled row, or the whole area when the fill branch did
    // not run.
    clearRowsBefore(clearArea.bottom());
    // When the branch above was skipped, the fill is painted here after the full clear.
    // fillCoverage returns at once for an empty path or zero alpha, so this only draws when
    // clearArea is empty.
    if (paths.fill.empty() || color.a == 0 || clearArea.empty())
        fillCoverage(target, paths.fill, color);
    fillCoverage(target, paths.stroke, color);
}

bool hitShape(ShapeSpec const& s, double x, double y) {
    double cx = (s.x1 + s.x2) / 2, cy = (s.y1 + s.y2) / 2;
    // The point is turned by -rotation about the centre into the unrotated box frame.
    double t = -s.rotation * Pi / 180, cs = std::cos(t), sn = std::sin(t);
    double dx = x - cx, dy = y - cy;
    double px = cx + dx * cs - dy * sn, py = cy + dx * sn + dy * cs;
    // The box is grown by the line width, at least 8 px, so thin shapes can still be clicked. The
    // test uses the box, not the exact outline.
    double grow = std::max(8.0, std::isfinite(s.lineWidth) ? s.lineWidth : 0.0);
    return px >= std::min(s.x1, s.x2) - grow && px <= std::max(s.x1, s.x2) + grow &&
           py >= std::min(s.y1, s.y2) - grow && py <= std::max(s.y1, s.y2) + grow;
}

} // namespace pm::shape
