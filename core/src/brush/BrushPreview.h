#pragma once

#include "brush/BrushSettings.h"
#include "brush/StrokeRenderer.h"
#include "raster/Bitmap.h"

namespace pm::brush {

struct PreviewSize {
    int width;
    int height;
};

// A single stamp for stamp brushes, else a short S-shaped stroke.
PreviewSize brushPreviewSize(const BrushSettings& brush);

// The sample stroke (or stamp) of a brush on a light background, sized to the canvas.
void renderBrushPreview(raster::BitmapView canvas, const ResolvedBrushSettings& brush,
                        const BrushImages& images, BrushRenderScratch& scratch);

} // namespace pm::brush
