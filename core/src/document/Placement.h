#pragma once

#include "document/Layer.h"
#include "document/Raster.h"
#include "raster/Geometry.h"

namespace pm {

// Where a picture is drawn, in document pixels; sides may overflow the document.
using PlacementRect = raster::FloatRect;

// Scales a picture to cover the whole document and centres it; overflowing sides go negative.
PlacementRect coverFit(int docWidth, int docHeight, int imageWidth, int imageHeight);

// A dragged rectangle from two corners; never smaller than 8 x 8.
PlacementRect placementFromCorners(double x1, double y1, double x2, double y2);

// Clears `target` and draws `picture` scaled into `rect` with bilinear sampling.
void drawPictureInto(Raster& target, Raster const& picture, PlacementRect const& rect);

} // namespace pm
