#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "brush/BrushStrokeState.h"
#include "brush/Grain.h"
#include "brush/GrainStamp.h"
#include "brush/Hash.h"
#include "raster/Bitmap.h"
#include "raster/DabMask.h"
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pm::brush {

// The pictures a brush may bring: its tip and, in the brush editor, a grain photo.
struct BrushImages {
    std::optional<raster::ConstBitmapView> tip;
    std::optional<raster::ConstBitmapView> grain;
};

// Surfaces reused from dab to dab and stroke to stroke; one per renderer user.
struct BrushRenderScratch {
    GrainScratch grain;
    raster::Bitmap tint;
    raster::Bitmap mask;
    // Prepared soft-disc masks: the dabs of a stroke mostly share their size.
    raster::DabMaskCache dabMasks;
};

enum class StrokeStrategy { GrainPath, TaperMask, ContinuousPath, Dabs };

bool isTaperActive(const ResolvedBrushSettings& brush);
bool isPlainRound(const ResolvedBrushSettings& brush, bool hasGrainImage);
StrokeStrategy strokeStrategy(const ResolvedBrushSettings& brush, const BrushImages& images);
// Live frames draw without tapers and falloff; only the final drawing knows the length.
ResolvedBrushSettings incrementalBrush(const ResolvedBrushSettings& brush);
// Whether a stroke must be redrawn in full every frame to show its taper.
bool isTaperLivePreview(const ResolvedBrushSettings& brush);

BrushStrokeState createBrushStrokeState(const ResolvedBrushSettings* brush,
                                        std::optional<raster::ConstBitmapView> grainImage, uint32_t seed);
BrushStrokeState createBrushStrokeState(const ResolvedBrushSettings* brush,
                                        std::optional<raster::ConstBitmapView> grainImage = std::nullopt);

struct IncrementalOptions {
    // Texturized dabs land here and cut the target open (editor previews only).
    std::optional<raster::BitmapView> grainTint;
    // A surface holding this stroke alone (the brush editor's test canvas): grain-path
    // strokes are redrawn there as one run so no joint shows.
    std::optional<raster::BitmapView> strokeLayer;
};

// Draws what the points since the state's last index add, and returns the advanced state.
BrushStrokeState renderBrushStrokeIncremental(raster::BitmapView target,
                                              std::span<const BrushStrokePoint> points,
                                              const BrushStrokeState& state,
                                              const ResolvedBrushSettings& brush, const BrushImages& images,
                                              BrushRenderScratch& scratch,
                                              const IncrementalOptions& options = {});

// Whether this brush's strokes are drawn piece by piece alike however their points are
// grouped into frames: dabs and continuous paths whose shape does not hang on length.
bool isStreamedStroke(const ResolvedBrushSettings& brush, const BrushImages& images);

// Draws what the points since each state's index add to a stroke and its mirror copies
// (`sets[0]` the stroke, one state per set). Pieces wait until they are certain (a dab for
// the next one) and until every set has its piece of the same rank; `final` draws all
// that waited for the stroke's end. Fed its points in any grouping, a stroke of a
// streamed brush ends with the same bytes. `drawn`, when given, receives per set the
// points this call drew around.
void renderBrushStrokesIncremental(raster::BitmapView target,
                                   std::span<const std::span<const BrushStrokePoint>> sets,
                                   std::span<BrushStrokeState> states, const ResolvedBrushSettings& brush,
                                   const BrushImages& images, BrushRenderScratch& scratch, bool final,
                                   std::vector<std::vector<BrushStrokePoint>>* drawn = nullptr);

struct WholeStrokeOptions {
    Vec2 fallbackTangent{1, 0};
    std::optional<GrainOffset> grainOffset;
    std::optional<HashPoint> strokeColorSeed;
    std::optional<uint32_t> strokeSeed;
    std::optional<raster::BitmapView> grainTint;
};

// Draws the whole stroke; given the incremental state's seeds it repeats its randomness.
void renderBrushStroke(raster::BitmapView target, std::span<const BrushStrokePoint> points,
                       const ResolvedBrushSettings& brush, const BrushImages& images,
                       const WholeStrokeOptions& options, BrushRenderScratch& scratch);

// Everything the points can paint, dynamics, softness, jitter and rows included.
raster::FloatRect brushStrokeBounds(std::span<const BrushStrokePoint> points,
                                    const ResolvedBrushSettings& brush, double extraPadding = 0);

} // namespace pm::brush
