/*
 * Draws pencil strokes as chained path segments through drawPathSegment, using the caller's
 * composite. It roughens a clipped rectangle of the result with grain noise anchored at the
 * rectangle's corner, clamped to zero.
 */
#include "brush/Pencil.h"

#include "brush/DabDraw.h"
#include "brush/Grain.h"
#include <algorithm>

namespace pm::brush {

void drawPencilStroke(raster::BitmapView target, std::span<const BrushStrokePoint> points,
                      const ResolvedBrushSettings& pencil, std::optional<raster::CompositeOp> composite) {
    // A lone point is drawn as a zero-length segment so a tap leaves a mark. The loop below then
    // runs zero times.
    if (points.size() == 1)
        drawPathSegment(target, points[0], points[0], pencil, std::nullopt, composite);
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        drawPathSegment(target, points[i], points[i + 1], pencil, std::nullopt, composite);
}

void applyPencilGrain(raster::BitmapView target, int x, int y, int width, int height, double strength) {
    if (width <= 0 || height <= 0)
        return;
    raster::BitmapView area = target.sub({x, y, width, height});
    if (area.empty())
        return;
    // The anchor is clamped to 0 for a rectangle that starts off the surface, and the percentage
    // strength is scaled, so 100 becomes 1.
    applyGrainNoise(area, std::max(x, 0), std::max(y, 0), strength / 100);
}

} // namespace pm::brush
