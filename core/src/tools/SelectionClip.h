#pragma once

#include "document/Raster.h"
#include "document/Rect.h"
#include "document/TileSnapshot.h"
#include "raster/Bitmap.h"

namespace pm {
struct SelectionMask;
}

namespace pm::tools {

// Scales the alpha of a source surface whose (0, 0) sits at (originX, originY) on the
// canvas by the selection's coverage there, so that drawing it lands only inside.
void clipSourceToSelection(raster::BitmapView source, int originX, int originY,
                           const SelectionMask& selection);

// For strokes drawn straight into the layer: in the captured tiles meeting `area`, puts
// back the stroke snapshot's before-pixels wherever the selection does not cover.
void clipLayerToSelection(Raster& layer, TileSnapshot& snapshot, const PixelRect& area,
                          const SelectionMask& selection);

} // namespace pm::tools
