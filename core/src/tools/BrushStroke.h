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
// segments while the stroke grows, the whole stroke again at its end (and whenever a live
// taper or mirror copies need it). The local brush tool and each peer's brush stroke own
// one, so a stroke ends with the same bytes on every side.
class BrushStrokePainter {
  public:
    // Returns the area this call painted (empty when nothing could be); `strokeDirty`
    // grows by all the stroke covers. `state` is the stroke's seeds and progress.
    DirtyRect paint(Raster& raster, TileSnapshot& snapshot, std::span<const brush::BrushStrokePoint> points,
                    std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                    const brush::ResolvedBrushSettings& settings, const brush::BrushImages& images,
                    brush::BrushStrokeState& state, bool final, DirtyRect& strokeDirty);

  private:
    brush::BrushRenderScratch m_scratch;
};

} // namespace pm::tools
