/*
 * Works out where a picture sits in the document and resamples it there. coverFit and
 * placementFromCorners return real-valued rectangles that may hang over the document edges.
 * drawPictureInto turns such a rectangle back into pixels with bilinear sampling, clipped to the
 * target.
 */
#include "document/Placement.h"

#include <algorithm>
#include <cmath>

namespace pm {

PlacementRect coverFit(int docWidth, int docHeight, int imageWidth, int imageHeight) {
    // A picture with no size cannot be scaled, so the rectangle simply spans the document.
    if (imageWidth <= 0 || imageHeight <= 0)
        return {0, 0, static_cast<double>(docWidth), static_cast<double>(docHeight)};
    // The larger ratio makes both sides reach at least the document. For example, a 1000 x 500
    // document and a 100 x 100 picture give scale 10, a 1000 x 1000 rect and a y of -250.
    double scale =
        std::max(static_cast<double>(docWidth) / imageWidth, static_cast<double>(docHeight) / imageHeight);
    double w = imageWidth * scale;
    double h = imageHeight * scale;
    return {(docWidth - w) / 2, (docHeight - h) / 2, w, h};
}

PlacementRect placementFromCorners(double x1, double y1, double x2, double y2) {
    // A click with no drag still gives an 8 x 8 rectangle whose corner is the click point.
    return {std::min(x1, x2), std::min(y1, y2), std::max(8.0, std::abs(x2 - x1)),
            std::max(8.0, std::abs(y2 - y1))};
}

void drawPictureInto(Raster& target, Raster const& picture, PlacementRect const& rect) {
    target.clear();
    // The negated comparisons also reject NaN widths and heights. In every early return the target
    // stays cleared.
    if (picture.width() <= 0 || picture.height() <= 0 || !(rect.width > 0) || !(rect.height > 0))
        return;
    // Only target pixels the rectangle touches are visited, clamped to the target bounds.
    int x0 = std::max(0, static_cast<int>(std::floor(rect.x)));
    int y0 = std::max(0, static_cast<int>(std::floor(rect.y)));
    int x1 = std::min(target.width(), static_cast<int>(std::ceil(rect.x + rect.width)));
    int y1 = std::min(target.height(), static_cast<int>(std::ceil(rect.y + rect.height)));
    // These are picture pixels per target pixel along each axis.
    double sx = picture.width() / rect.width;
    double sy = picture.height() / rect.height;
    int pw = picture.width(), ph = picture.height();
    for (int y = y0; y < y1; ++y) {
        // Maps the centre of the target row into picture coordinates and clamps it to the edges,
        // so border texels repeat instead of being read from outside.
        double v = (y + 0.5 - rect.y) * sy - 0.5;
        v = std::clamp(v, 0.0, ph - 1.0);
        int vy0 = static_cast<int>(v);
        int vy1 = std::min(vy0 + 1, ph - 1);
        double fy = v - vy0;
        for (int x = x0; x < x1; ++x) {
            double u = (x + 0.5 - rect.x) * sx - 0.5;
            u = std::clamp(u, 0.0, pw - 1.0);
            int ux0 = static_cast<int>(u);
            int ux1 = std::min(ux0 + 1, pw - 1);
            double fx = u - ux0;
            std::uint8_t const* p00 = picture.pixel(ux0, vy0);
            std::uint8_t const* p10 = picture.pixel(ux1, vy0);
            std::uint8_t const* p01 = picture.pixel(ux0, vy1);
            std::uint8_t const* p11 = picture.pixel(ux1, vy1);
            // The four bilinear weights always add up to 1.
            double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            // Weighted in premultiplied form so transparent texels do not bleed their colour.
            double a = p00[3] * w00 + p10[3] * w10 + p01[3] * w01 + p11[3] * w11;
            std::uint8_t* out = target.pixel(x, y);
            // A fully transparent sample is written as zeros instead of dividing by zero.
            if (a <= 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                double v2 = p00[c] * p00[3] * w00 + p10[c] * p10[3] * w10 + p01[c] * p01[3] * w01 +
                            p11[c] * p11[3] * w11;
                // Dividing the premultiplied sum by the blended alpha gives straight colour again,
                // rounded to the nearest byte.
                out[c] = static_cast<std::uint8_t>(std::clamp(v2 / a + 0.5, 0.0, 255.0));
            }
            out[3] = static_cast<std::uint8_t>(std::clamp(a + 0.5, 0.0, 255.0));
        }
    }
}

} // namespace pm
