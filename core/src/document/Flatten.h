#pragma once

#include "document/Layer.h"
#include "document/Raster.h"

#include <vector>

namespace pm {

// Visible layers with opacity > 0, bottom to top, over opaque white whatever
// the background's visibility; `out` is resized to the document and reused.
void flattenLayers(std::vector<Layer> const& layers, int width, int height, Raster& out);

struct Size {
    int width = 0;
    int height = 0;
};

Size thumbnailSize(int width, int height, int targetWidth); // 72-px layer thumbnails, 320-px previews
Size stillSize(int width, int height, int longestSide);     // scaled down only, never up

// Area-averaged downscale (premultiplied) into `out`, which takes `size`.
void downscale(Raster const& source, Size size, Raster& out);

// The same as `flattenLayers` then `downscale` to `size`, a band of rows at a time:
// a preview of a huge sketch never holds the full-size picture.
void flattenDownscaled(std::vector<Layer> const& layers, int width, int height, Size size, Raster& out);

} // namespace pm
