/*
 * Rasterizes polygons into anti-aliased coverage runs. addPolygon stores each non-horizontal edge
 * top-down, with dir +1 if it was drawn downward and -1 if drawn upward. render sorts the edges by
 * top, walks the rows, and on each of 16 sub-scanlines intersects the active edges; the spans that
 * are inside under the fill rule become +1/-1 events clipped to the box. Each row's events are
 * then swept left to right into runs handed to the sink. coverageBytes collects those runs into a
 * row-major byte rectangle.
 */
#include "shape/ScanlineFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pm::shape {

namespace {

constexpr int SubScanlines = 16;
// Anything this far out is clipped anyway; keeps int conversions defined.
constexpr double Limit = 1 << 28;

struct Crossing {
    double x;
    int dir;
};

struct Event {
    double x;
    int delta; // sub-scanlines entering (+1) or leaving (-1) the inside here
};

// For example, 8 of 16 sub-scanlines covered gives 0.5 * 255 = 127.5, which rounds to 128.
std::uint8_t toByte(double subScanlinesCovered) {
    double c = std::clamp(subScanlinesCovered / SubScanlines, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::lround(c * 255.0));
}

} // namespace

void ScanlineFill::addPolygon(std::span<raster::PointF const> points) {
    size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        // (i + 1) % n closes the polygon back to its first point. An empty span adds nothing.
        raster::PointF p = points[i], q = points[(i + 1) % n];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y))
            continue;
        p = {std::clamp(p.x, -Limit, Limit), std::clamp(p.y, -Limit, Limit)};
        q = {std::clamp(q.x, -Limit, Limit), std::clamp(q.y, -Limit, Limit)};
        if (p.y == q.y)
            continue; // no sub-scanline crosses it
        // Each edge is stored with y0 < y1, so the sweep always walks it from top to bottom. dir
        // keeps the original direction for the winding count.
        if (p.y < q.y)
            m_edges.push_back({p.x, p.y, q.x, q.y, 1});
        else
            m_edges.push_back({q.x, q.y, p.x, p.y, -1});
    }
}

void ScanlineFill::addPath(raster::Path const& path) {
    for (auto const& c : path.contours())
        addPolygon(c);
}

raster::IntRect ScanlineFill::bounds() const {
    if (m_edges.empty())
        return {};
    // Starting from +/-Limit is enough because addPolygon clamped every coordinate into that
    // range.
    double l = Limit, t = Limit, r = -Limit, b = -Limit;
    for (Edge const& e : m_edges) {
        l = std::min({l, e.x0, e.x1});
        r = std::max({r, e.x0, e.x1});
        t = std::min(t, e.y0);
        b = std::max(b, e.y1);
    }
    return raster::IntRect::enclosing(l, t, r, b);
}

void ScanlineFill::render(raster::IntRect clip, raster::FillRule rule, RowSink const& row) {
    raster::IntRect box = bounds().intersected(clip);
    if (box.empty())
        return;
    std::sort(m_edges.begin(), m_edges.end(), [](Edge const& a, Edge const& b) { return a.y0 < b.y0; });
    std::vector<double> slope(m_edges.size());
    for (size_t i = 0; i < m_edges.size(); ++i) {
        Edge const& e = m_edges[i];
        // Horizontal edges were dropped, so y1 > y0 and the slope is always defined.
        slope[i] = (e.x1 - e.x0) / (e.y1 - e.y0);
    }

    double const left = box.x, right = box.right();
    std::vector<size_t> active;
    std::vector<Crossing> crossings;
    std::vector<Event> events;
    std::vector<CoverageRun> runs;
    size_t next = 0;

    auto emit = [&](int x, int length, std::uint8_t value) {
        if (value == 0 || length <= 0)
            return;
        if (!runs.empty() && runs.back().value == value && runs.back().x + runs.back().length == x)
            runs.back().length += length;
        else
            runs.push_back({x, length, value});
    };

    // active persists across rows. `next` only moves forward, which the sort by y0 makes possible.
    for (int y = box.y; y < box.bottom(); ++y) {
        events.clear();
        for (int s = 0; s < SubScanlines; ++s) {
            // Samples sit at sub-scanline centres: row 3, sub 0 is at 3.03125.
            double sy = y + (s + 0.5) / SubScanlines;
            while (next < m_edges.size() && m_edges[next].y0 <= sy) {
                // Each edge covers the half-open range [y0, y1), so a vertex shared by two edges
                // is counted once, and an edge ending before this sample never becomes active.
                if (m_edges[next].y1 > sy)
                    active.push_back(next);
                ++next;
            }
            std::erase_if(active, [&](size_t i) { return m_edges[i].y1 <= sy; });
            if (active.empty())
                continue;
            crossings.clear();
            for (size_t i : active)
                crossings.push_back({m_edges[i].x0 + (sy - m_edges[i].y0) * slope[i], m_edges[i].dir});
            std::sort(crossings.begin(), crossings.end(),
                      [](Crossing const& a, Crossing const& b) { return a.x < b.x; });
            int winding = 0;
            // Winding accumulates from the left. The span after the last crossing is always
            // outside, so only crossing pairs are tested.
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].dir;
                bool inside = rule == raster::FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
                if (!inside)
                    continue;
                // Clamping keeps events inside the box. A span lying wholly to one side collapses
                // to zero width and is dropped by b > a.
                double a = std::clamp(crossings[i].x, left, right);
                double b = std::clamp(crossings[i + 1].x, left, right);
                if (b > a) {
                    events.push_back({a, 1});
                    events.push_back({b, -1});
                }
            }
        }
        if (events.empty())
            continue;
        std::sort(events.begin(), events.end(), [](Event const& a, Event const& b) { return a.x < b.x; });

        // Between pixels holding an event every sub-scanline is wholly in or out, so the
        // coverage there is the count inside; a pixel holding events adds each event's
        // share of it.
        runs.clear();
        int level = 0;
        int cursor = box.x;
        for (size_t i = 0; i < events.size();) {
            int px = static_cast<int>(std::floor(events[i].x));
            // A span clamped to the right edge has its event exactly at right(), which floors to
            // right().
            if (px >= box.right()) { // spans ending on the right edge: the rest of the row is whole pixels
                if (cursor < box.right())
                    emit(cursor, box.right() - cursor, toByte(level));
                cursor = box.right();
                level += events[i++].delta;
                continue;
            }
            if (px > cursor)
                emit(cursor, px - cursor, toByte(level));
            // covered starts from the sub-scanlines already inside, and each event in this pixel
            // adds delta times the part of the pixel to its right. For example, level 0 with
            // sixteen +1 events at x = 5.25 gives covered 16 * 0.75 = 12, which is byte 191 for
            // pixel 5; level is then 16, so the pixels that follow get 255.
            double covered = level;
            for (; i < events.size() && static_cast<int>(std::floor(events[i].x)) == px; ++i) {
                covered += events[i].delta * (px + 1 - events[i].x);
                level += events[i].delta;
            }
            // emit merges this pixel into the previous run when the value matches and the two
            // touch, so a uniform interior stays one run.
            emit(px, 1, toByte(covered));
            cursor = px + 1;
        }
        // A row whose events give only zero coverage has no runs and produces no call.
        if (!runs.empty())
            row(y, runs);
    }
}

std::vector<std::uint8_t> coverageBytes(ScanlineFill& fill, raster::IntRect area, raster::FillRule rule) {
    // An empty area gives an empty buffer, and render then returns at once because its box is
    // empty.
    std::vector<std::uint8_t> out(area.empty() ? 0 : static_cast<size_t>(area.width) * area.height, 0);
    fill.render(area, rule, [&](int y, std::span<CoverageRun const> runs) {
        // The line pointer is offset by -area.x so that run x values, which are in document
        // columns, index it directly.
        std::uint8_t* line = out.data() + static_cast<size_t>(y - area.y) * area.width - area.x;
        for (auto const& r : runs)
            std::memset(line + r.x, r.value, static_cast<size_t>(r.length));
    });
    return out;
}

} // namespace pm::shape
