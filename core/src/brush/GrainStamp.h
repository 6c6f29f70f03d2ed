#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "brush/Grain.h"

#include "raster/Bitmap.h"
#include "raster/Color.h"
#include "raster/Filters.h"
#include "raster/Geometry.h"

#include <optional>
#include <span>
#include <string>

namespace pm::brush {

// What the grain-stamp drawer needs for one dab or one continuous run.
struct GrainStamp {
    double x{0};
    double y{0};
    double stampDiameter{1};
    double rotation{0}; // radians
    double squash{1};
    bool flipX{false};
    bool flipY{false};
    std::string tipShape{"round"};
    std::optional<raster::ConstBitmapView> imageTexture;
    double blurPx{0};
    const ResolvedBrushSettings* settings{nullptr}; // not owned; outlives the call
    std::optional<raster::ConstBitmapView> grainSource;
    std::string strokeColor{"rgb(0,0,0)"};
    std::optional<double> arcLength;
    std::optional<double> strokeProgress;
    double tangentX{1};
    double tangentY{0};
    double prevTangentX{0};
    double prevTangentY{0};
    double strokeOriginX{0};
    double strokeOriginY{0};
    double pressure{1};
    double opacityScale{1};
    double stampAlpha{1};
    double seedX{0};
    double seedY{0};
    std::optional<GrainOffset> grainOffset;
};

// Surfaces reused from dab to dab. The caller owns one per renderer; the drawing
// functions are not re-entrant on the same scratch.
struct GrainScratch {
    raster::Bitmap stamp;
    raster::Bitmap grain;
    raster::Bitmap tint;
    raster::Bitmap smear;
    raster::Bitmap depth;
    // The grain source after its filter, kept while source and filter stay the same.
    raster::Bitmap filtered;
    const uint8_t* filteredFrom{nullptr};
    std::string filteredWith;
};

// Tiles `source` over the top-left w x h of `surface`: scaled, phased by (u, v) and turned
// by `angle` degrees about the surface centre. False (nothing drawn) when the source has
// no size.
bool tileGrain(raster::BitmapView surface, raster::ConstBitmapView source, int w, int h, double u, double v,
               double scale, double angle, const raster::FilterChain& filter, GrainScratch& scratch);
// Smears the grain sideways to the stroke, weighted toward one side.
void smearGrain(raster::BitmapView surface, const BrushSettings& brush, Vec2 tangent, GrainScratch& scratch);
// Varies the grain's strength in soft bands along the stroke.
void applyDepthJitterBands(raster::BitmapView grain, const ResolvedBrushSettings& brush, double x0, double y0,
                           double scale, Vec2 tangent, raster::PointF origin, GrainScratch& scratch);
// The stamp's colour, masked by `mask` (alpha) and multiplied by its grain. The result
// lives in `scratch.tint` until the next call.
raster::BitmapView composeGrainedStamp(raster::ConstBitmapView mask, const GrainStamp& stamp, double scale,
                                       double x0, double y0, GrainScratch& scratch);
// One grain-textured dab. With `maskErase`, the same stamp also cuts that surface open.
void drawGrainStamp(raster::BitmapView target, const GrainStamp& stamp, GrainScratch& scratch,
                    std::optional<raster::BitmapView> maskErase = std::nullopt);

struct GrainPathOptions {
    bool startCap{true};
    std::optional<GrainOffset> grainOffset;
    std::optional<HashPoint> strokeColorSeed;
};

// A run of points drawn as one mask and textured once. Returns false without drawing
// when there is no grain source (the caller then draws a plain path).
bool renderGrainPath(raster::BitmapView target, std::span<const BrushStrokePoint> points,
                     const ResolvedBrushSettings& brush, std::optional<raster::ConstBitmapView> grainImage,
                     std::optional<raster::PointF> origin, const GrainPathOptions& options,
                     GrainScratch& scratch);

// The white mask of one path piece run a -> b (round caps, or a flat start for a run
// that continues an earlier one), subdivided as the diameters and opacities change.
void drawMaskSegment(raster::BitmapView mask, const BrushStrokePoint& a, const BrushStrokePoint& b,
                     const ResolvedBrushSettings& brush, raster::PointF offset, bool flatStart);

// The grain source for a brush: the picture when given, else the generated texture
// unless the brush is smooth.
std::optional<raster::ConstBitmapView> grainSourceFor(const ResolvedBrushSettings& brush,
                                                      std::optional<raster::ConstBitmapView> grainImage,
                                                      std::shared_ptr<const raster::Bitmap>& keepAlive);

// Texturized previews: the pattern surface filled with the grain, then the layers stacked.
void fillGrainPattern(raster::BitmapView pattern, raster::ConstBitmapView source, const BrushSettings& brush,
                      GrainScratch& scratch);
void composeTexturizedPreview(raster::BitmapView target, std::optional<raster::ConstBitmapView> pattern,
                              raster::ConstBitmapView cover, const ResolvedBrushSettings& brush,
                              std::optional<raster::ConstBitmapView> tint, raster::ColorF background);

} // namespace pm::brush
