#pragma once

#include "raster/Affine.h"
#include "raster/Bitmap.h"
#include "raster/Composite.h"
#include "raster/Geometry.h"

namespace pm::raster {

// Draws `src` through `transform` (image pixels -> target pixels) with bilinear filtering
// in premultiplied form. Outside the image counts as transparent, so edges fade over a
// pixel like a canvas `drawImage`.
void drawImage(BitmapView dst, ConstBitmapView src, const Affine& transform, float alpha,
               CompositeOp op = CompositeOp::SourceOver);

// Fills `area` of the target with `src` repeated endlessly through `transform`, sampled
// with wrap-around so tiles meet without seams (a canvas repeating pattern).
void fillPattern(BitmapView dst, IntRect area, ConstBitmapView src, const Affine& transform, float alpha,
                 CompositeOp op = CompositeOp::SourceOver);

// Bilinear sample at image position (u, v) (pixel centres at .5), premultiplied result
// un-premultiplied on return.
ColorF sampleBilinear(ConstBitmapView src, double u, double v, bool wrap);

} // namespace pm::raster
