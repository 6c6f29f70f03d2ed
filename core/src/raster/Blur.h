#pragma once

#include "raster/Bitmap.h"
#include "raster/Mask.h"

#include <vector>

namespace pm::raster {

// Normalised Gaussian taps for standard deviation `sigma`, radius ceil(3 sigma).
// A canvas `blur(r px)` filter is this kernel with sigma = r.
std::vector<float> gaussianKernel(double sigma);

// The mask blurred with standard deviation `sigma`; its bounds grow by the kernel radius
// so nothing is cut off.
Mask blurMask(const Mask& mask, double sigma);

// Blurs the surface in place (premultiplied, so transparent pixels carry no colour);
// what spreads past the edges is lost, as on a canvas of that size.
void blurBitmap(BitmapView bitmap, double sigma);

} // namespace pm::raster
