#pragma once

#include "raster/Bitmap.h"
#include "raster/Color.h"
#include "raster/Composite.h"
#include "raster/Geometry.h"
#include "raster/Mask.h"

#include <vector>

namespace pm::raster {

struct GradientStop {
    double offset;
    ColorF color;
};

// A radial gradient between two concentric circles, as a canvas builds it with equal
// centres: offset 0 at `innerRadius`, 1 at `outerRadius`, padded beyond both.
struct RadialGradient {
    PointF centre;
    double innerRadius{0};
    double outerRadius{1};
    std::vector<GradientStop> stops; // ascending offsets

    // Colour at a point; interpolated in premultiplied form like a canvas.
    ColorF colorAt(double x, double y) const;
};

// Paints the gradient over `rect` (pixel centres sampled), or through a coverage mask.
void fillRectWithGradient(BitmapView dst, IntRect rect, const RadialGradient& g, float alpha, CompositeOp op);
void fillMaskWithGradient(BitmapView dst, const Mask& mask, const RadialGradient& g, float alpha,
                          CompositeOp op);

} // namespace pm::raster
