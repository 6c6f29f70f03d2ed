#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "brush/DabRecord.h"
#include "brush/Hash.h"
#include "raster/Bitmap.h"
#include "raster/Color.h"
#include "raster/Composite.h"
#include "raster/DabMask.h"
#include <optional>
#include <string>

namespace pm::brush {

// "rgb(r,g,b)" or "#rrggbb" as an opaque colour.
raster::ColorF colorFromText(const std::string& text);

enum class DabForm { Paint, Erase };

// A plain (ungrained) dab: the tip shape, its softness, squash, rotation and flips, with
// the wet or burnt rim. The erase form cuts the tip out of the target instead.
// `tint` is the scratch surface image tips are tinted on; `masks`, when given, holds the
// prepared masks soft round dabs are blended through.
void drawDab(raster::BitmapView target, const DabRecord& dab, const ResolvedBrushSettings& brush,
             std::optional<raster::ConstBitmapView> tipImage, raster::Bitmap& tint,
             DabForm form = DabForm::Paint, raster::DabMaskCache* masks = nullptr);

// One piece of a continuous path: a round-capped line u -> w (a disc when shorter than
// half a pixel), softened and squashed along its direction.
void drawPathPiece(raster::BitmapView target, raster::PointF u, raster::PointF w, double width, double blur,
                   double squash, raster::ColorF color, float alpha, raster::CompositeOp op);

// A continuous-path segment a -> b, cut into pieces fine enough to follow size and
// opacity changes. `composite` replaces the brush's own operation when given.
void drawPathSegment(raster::BitmapView target, const BrushStrokePoint& a, const BrushStrokePoint& b,
                     const ResolvedBrushSettings& brush, std::optional<HashPoint> strokeColorSeed,
                     std::optional<raster::CompositeOp> composite = std::nullopt);

} // namespace pm::brush
