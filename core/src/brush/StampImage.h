#pragma once

#include "raster/Bitmap.h"
#include "raster/Color.h"
#include "raster/Geometry.h"

#include <string_view>
#include <vector>

namespace pm::brush {

// Stamp and grain pictures: decoded RGBA in, RGBA out. Decoding and encoding stay with
// the document.

// Names ending in .png, .jpg, .jpeg, .tif or .tiff, in any case.
bool isSupportedImageFile(std::string_view fileName);

// Turned a quarter clockwise inside the unchanged frame; a non-square picture loses what
// falls outside and gains transparent corners.
raster::Bitmap rotateQuarterTurn(raster::ConstBitmapView image);

struct SeamlessOptions {
    double scale{100};         // percent, 25..400
    double rotate{0};          // degrees
    double borderOverlap{50};  // 0..100
    double maskHardness{50};   // 0..100
    bool mirrorOverlap{false}; // reflect at the border instead of wrapping
    bool pyramidBlending{true};
};

// A tile whose opposite edges meet without a seam.
raster::Bitmap makeSeamlessTexture(raster::ConstBitmapView image, const SeamlessOptions& options = {});

// The pieces of the seamless algorithm, exposed for the tuning dialog and tests.
double seamWeight(int x, int y, int width, int height, double borderOverlap, double maskHardness);
int mirrorIndex(double i, int n);
raster::Bitmap blendSeams(raster::ConstBitmapView input, double strength, double borderOverlap,
                          double maskHardness, bool mirrorOverlap);

using TileRect = raster::FloatRect;

// Where the tiling preview draws its tiles for a pan and zoom.
std::vector<TileRect> tiledTextureTiles(int width, int height, int imageWidth, int imageHeight, double zoom,
                                        double panX, double panY);
// The tiling preview itself: background, then the tiles.
void drawTiledTexture(raster::BitmapView target, raster::ConstBitmapView image, double zoom, double panX,
                      double panY,
                      raster::ColorF background = {0xf5 / 255.0f, 0xf5 / 255.0f, 0xf5 / 255.0f, 1});

} // namespace pm::brush
