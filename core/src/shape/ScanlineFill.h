#pragma once

#include "raster/Geometry.h"
#include "raster/Path.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace pm::shape {

// Pixels [x, x + length) of one row share coverage `value` (1..255).
struct CoverageRun {
    int x = 0;
    int length = 0;
    std::uint8_t value = 0;
};

// Anti-aliased polygon fill by scanline: an edge table sorted by top, the edges
// crossing each of 16 sub-scanlines per row, and each sub-scanline's inside spans
// measured exactly along x. A row comes out as runs, so the work grows with the
// rows and the pixels an edge passes through, not with the area filled: a big
// interior is one run per row, and nothing outside the outline is visited.
//
// Coverage equals raster::rasterizePath's for the same outline and rule (the same
// sub-scanlines, the same horizontal measure), up to float rounding.
class ScanlineFill {
  public:
    // Edges of every contour of `path`, each contour closed.
    void addPath(raster::Path const& path);
    void addPolygon(std::span<raster::PointF const> points);
    void clear() { m_edges.clear(); }

    // Pixel bounds of the outline (empty for none).
    raster::IntRect bounds() const;

    // Calls `row` for each row of `clip` the outline touches, with its runs in
    // increasing x, not overlapping, each inside `clip`. The span is valid during the call.
    using RowSink = std::function<void(int y, std::span<CoverageRun const> runs)>;
    void render(raster::IntRect clip, raster::FillRule rule, RowSink const& row);

  private:
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> m_edges;
};

// Coverage of a whole rectangle as bytes, row-major, zero where the outline is not.
std::vector<std::uint8_t> coverageBytes(ScanlineFill& fill, raster::IntRect area, raster::FillRule rule);

} // namespace pm::shape
