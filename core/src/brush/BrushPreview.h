#pragma once

#include "brush/BrushSettings.h"
#include "brush/StrokeRenderer.h"
#include "raster/Bitmap.h"

#include <span>

namespace pm::brush {

struct PreviewSize {
    int width;
    int height;
};

// What a texturized stroke below full opacity is drawn on before it is laid once.
struct TexturizedStrokeLayer {
    raster::Bitmap tint; // the stroke's grained colour at full opacity
    raster::Bitmap cut;  // takes the renderer's cuts, which the tint's alpha already holds
    // Sized to width x height and cleared.
    void reset(int width, int height);
};

// Lays a texturized stroke drawn at full opacity (`stroke`, its grained colour) over the
// cover and the tint at `opacity` (0..1): the cover is cut and the tint covered once, however
// often the stroke crossed itself. All three are the same size.
void layTexturizedStroke(raster::BitmapView cover, raster::BitmapView tint, raster::ConstBitmapView stroke,
                         double opacity);

// A whole texturized stroke over `cover` and `tint` (which hold what lies under it) at the
// brush's opacity once. `options.grainTint` is ignored: the tint is `tint`.
void renderTexturizedStroke(raster::BitmapView cover, raster::BitmapView tint,
                            std::span<const BrushStrokePoint> points, const ResolvedBrushSettings& brush,
                            const BrushImages& images, WholeStrokeOptions options,
                            BrushRenderScratch& scratch, TexturizedStrokeLayer& layer);

// A single stamp for stamp brushes, else a short S-shaped stroke.
PreviewSize brushPreviewSize(const BrushSettings& brush);

// The sample stroke (or stamp) of a brush on a light background, sized to the canvas.
void renderBrushPreview(raster::BitmapView canvas, const ResolvedBrushSettings& brush,
                        const BrushImages& images, BrushRenderScratch& scratch);

} // namespace pm::brush
