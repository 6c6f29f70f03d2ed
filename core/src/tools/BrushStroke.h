#pragma once

#include "brush/BrushStrokePoint.h"
#include "brush/BrushStrokeState.h"
#include "brush/StrokeRenderer.h"
#include "document/Rect.h"
#include "document/TileSnapshot.h"

#include <span>
#include <vector>

namespace pm::tools {

// Paints a custom-brush stroke onto a layer over the pixels a tile snapshot kept: the new
// pieces while the stroke grows and when it ends; the whole stroke again at its end only
// when a taper or falloff reshapes it by its length or it is a grain path (and every
// frame while a live taper shows). Mirror copies grow the same way, each with a progress
// of its own, so a frame costs its new points however long the stroke is. The local
// brush tool and each peer's brush stroke own one; however their frames group the
// points, both sides end a stroke with the same bytes.
class BrushStrokePainter {
  public:
    // Returns the area this call painted (empty when nothing could be); `strokeDirty`
    // grows by all the stroke covers. `state` is the stroke's seeds and progress.
    raster::FloatRect paint(Raster& raster, TileSnapshot& snapshot,
                            std::span<const brush::BrushStrokePoint> points,
                            std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                            const brush::ResolvedBrushSettings& settings, const brush::BrushImages& images,
                            brush::BrushStrokeState& state, bool final, raster::FloatRect& strokeDirty);
    // The last call's area as pieces (the stroke's and each copy's new part): mirror copies
    // lie far apart, and their union would span much the stroke never touched.
    const std::vector<raster::FloatRect>& frameAreas() const { return m_frameAreas; }

  private:
    // Whether the copies are the ones this stroke's live frames drew: a mirror moved or
    // switched mid-stroke leaves copies where they no longer belong.
    bool copiesFollow(std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                      const brush::BrushStrokeState& state) const;

    // All that the stroke and each copy covers so far, grown by new points only.
    raster::FloatRect liveBounds(std::span<const brush::BrushStrokePoint> points,
                                 std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                                 const brush::ResolvedBrushSettings& settings,
                                 const brush::BrushStrokeState& state);

    brush::BrushRenderScratch m_scratch;
    std::vector<std::size_t> m_boundsCounted;
    std::vector<raster::FloatRect> m_setBounds;
    std::vector<raster::FloatRect> m_frameAreas;
    std::vector<brush::BrushStrokeState> m_copyStates;
    std::vector<brush::BrushStrokePoint> m_copyStarts;
    std::vector<std::span<const brush::BrushStrokePoint>> m_sets;
    std::vector<brush::BrushStrokeState> m_states;
    std::vector<std::vector<brush::BrushStrokePoint>> m_drawn;
    // Set once a stroke's copies stopped following: its live drawing no longer matches any
    // progress, so it is drawn whole until it ends.
    bool m_wholeEachFrame{false};
};

} // namespace pm::tools
