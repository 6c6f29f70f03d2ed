#pragma once

#include "brush/BrushSettings.h"
#include "raster/Bitmap.h"
#include "raster/Geometry.h"
#include <cstdint>
#include <optional>
#include <vector>

namespace pm {
struct SelectionMask;
}

namespace pm::tools {

// Flood fill tuned for line art: it stops at dark or saturated ink, passes through the
// soft grey rim of anti-aliased lines, and then grows a few pixels under that rim so no
// light halo is left between the fill and the line.
//
// Planning and writing are separate so the caller can capture the touched tiles first.
// The buffers are kept between fills: a 4K canvas would otherwise fault in megabytes of
// fresh pages on every click.
class FloodFill {
  public:
    // Works out which pixels the fill reaches; returns their bounding box, or nothing
    // when the fill would change nothing (seed outside, seed already the fill colour).
    std::optional<raster::IntRect> plan(raster::ConstBitmapView pixels, int x, int y, brush::Rgb color,
                                        bool isBackground, const SelectionMask* selection);
    // Paints the planned pixels in the fill colour, fully opaque.
    void apply(raster::BitmapView pixels) const;

  private:
    bool inside(int x, int y) const;
    bool accepts(const uint8_t* p) const;
    void scanFill(int x, int y);
    void growEdges();

    raster::ConstBitmapView m_src;
    const SelectionMask* m_selection{nullptr};
    brush::Rgb m_color;
    int m_r0{0}, m_g0{0}, m_b0{0}, m_sum0{0};
    bool m_transparent{false};
    std::vector<uint8_t> m_filled; // 0 open, 1 filled, 2 queued for an edge pass, 3 refused
    std::vector<int32_t> m_stack;
    std::vector<int32_t> m_frontier;
    std::vector<int32_t> m_next;
    raster::IntRect m_box;
    raster::IntRect m_written; // where m_filled may hold anything but 0
    int m_filledWidth{0};
};

} // namespace pm::tools
