#pragma once

#include "raster/Bitmap.h"
#include <optional>
#include <vector>

namespace pm::tools {

// The softness blur of pen, pencil and eraser strokes: three box blurs whose widths
// add up to a Gaussian of standard deviation `sigma`, so the cost per pixel does not
// grow with the brush. Premultiplied, with transparency beyond the edges like a canvas
// filter. Small blurs, where boxes are too coarse, use the exact Gaussian; wide ones
// (sigma 16 and more) run on a grid reduced by up to 8 and are read back bilinearly,
// within a level or two of the full grid.
// `planes` is scratch storage kept by the caller between frames. A stroke of one
// `color` (pen, eraser) blurs its coverage only.
void softenStroke(raster::BitmapView bitmap, double sigma, std::vector<float>& planes,
                  std::optional<raster::Rgba8> color = std::nullopt);

// softenStroke on the full grid whatever `sigma`: what the reduced grid is held to.
void softenStrokeFullGrid(raster::BitmapView bitmap, double sigma, std::vector<float>& planes,
                          std::optional<raster::Rgba8> color = std::nullopt);

// Box widths (odd) of the three passes for `sigma`.
void boxWidthsForSigma(double sigma, int widths[3]);

} // namespace pm::tools
