#pragma once

#include "raster/Bitmap.h"
#include "raster/Geometry.h"
#include "selection/SelectionGeometry.h"

#include <vector>

namespace pm::selection {

// Draws a lifted piece stretched onto a box (its lasso is ignored here: the piece is
// already transparent outside it) and turned about the box centre, source-over.
//
// Every draw starts again from the piece as it was lifted, so moving, scaling and
// turning never accumulate blur. A pure move by whole pixels and quarter turns that
// land on pixel centres copy bytes exactly; other placements are sampled bilinearly
// in premultiplied 8-bit fixed point, from a half-size copy of the piece whenever it
// is drawn at less than half its size (bilinear alone would skip pixels and alias).
class PieceDrawer {
  public:
    // Forget the half-size copies: the piece's pixels changed (mirrored, replaced).
    void invalidate() { m_levels.clear(); }

    // The document pixels the draw may touch.
    static raster::IntRect bounds(int pieceWidth, int pieceHeight, SelectionGeometry const& box);

    // Draws only inside `clip` (document pixels; the target's origin is the document's).
    void draw(raster::BitmapView target, raster::ConstBitmapView piece, SelectionGeometry const& box,
              raster::IntRect clip);
    // Inside `clip`, target = the piece over `background` (the same size as the target;
    // it may be the target itself): each pixel is written once, as a frame of a drag needs.
    void drawOver(raster::BitmapView target, raster::ConstBitmapView background,
                  raster::ConstBitmapView piece, SelectionGeometry const& box, raster::IntRect clip);
    // drawOver for a frame in the middle of a drag: one sample per `step` x `step` block,
    // spread over the block, so a frame costs about 1/step^2 of the sampling. Whole-pixel
    // moves stay exact copies whatever the step.
    void drawOverCoarse(raster::BitmapView target, raster::ConstBitmapView background,
                        raster::ConstBitmapView piece, SelectionGeometry const& box, raster::IntRect clip,
                        int step);
    // The block size for a drag frame over `area`: 1 while the area is about one screen's
    // worth of pixels or less, larger as it grows (a layer that big is on screen whole only
    // when zoomed out, where a block is about one screen pixel).
    static int draftStep(raster::IntRect area);

  private:
    raster::ConstBitmapView level(raster::ConstBitmapView piece, int index);
    void sampleScaled(raster::BitmapView target, raster::ConstBitmapView background,
                      raster::ConstBitmapView src, raster::Affine const& inv, raster::IntRect area);
    void sampleTurned(raster::BitmapView target, raster::ConstBitmapView background,
                      raster::ConstBitmapView src, raster::Affine const& inv, raster::IntRect area);

    std::vector<raster::Bitmap> m_levels; // m_levels[i] is piece / 2^(i+1)
    std::vector<std::uint8_t> m_coarse;   // one drag frame's samples, one per block
    // Scratch of one target row, kept between frames.
    std::vector<std::uint8_t> m_samples;
    std::vector<int> m_columns;
    std::vector<std::uint8_t> m_columnWeights;
    std::vector<std::uint32_t> m_blend;
    std::vector<std::uint16_t> m_plain; // the blended row when both source rows are opaque
    std::vector<int> m_edgeColumns;     // target columns half over the transparent outside
};

// Source-over of one non-premultiplied pixel onto another, exact when either is
// opaque or the target is transparent.
void sourceOverPixel(std::uint8_t* dst, std::uint8_t const* src);

// Flips pixels in place: left-right (horizontal) or top-bottom.
void flipBitmap(raster::BitmapView pixels, bool horizontal);

} // namespace pm::selection
