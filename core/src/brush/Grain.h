#pragma once

#include "brush/BrushSettings.h"
#include "brush/Hash.h"

#include "raster/Bitmap.h"
#include "raster/Filters.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pm::brush {

// Grain noise for integer pixel coordinates, [0, 1): a fine octave plus one that
// changes every two pixels.
double grainNoise(int x, int y);
// Knocks coverage out of painted pixels, more from light ones than dark ones.
void applyGrainNoise(raster::BitmapView pixels, int originX, int originY, double strength = 1);

constexpr int ProceduralGrainSize = 256;
// The generated 256 x 256 grain. One entry is cached, keyed by grainScale and
// textureAmount; a different key regenerates it.
std::shared_ptr<const raster::Bitmap> proceduralGrainTexture(const BrushSettings& brush);
std::string proceduralGrainKey(const BrushSettings& brush);

struct GrainOffset {
    double u{0};
    double v{0};
    bool operator==(const GrainOffset&) const = default;
};

struct Vec2 {
    double x{0};
    double y{0};
};

struct SourceSize {
    int width{ProceduralGrainSize};
    int height{ProceduralGrainSize};
};

double grainScaleFactor(const BrushSettings& brush, double diameter);
// The stroke's random grain offset, or nothing when the brush keeps grain in place.
// `source` is the grain picture's size; without one the generated texture's.
std::optional<GrainOffset> grainOffsetForStroke(const BrushSettings& brush, double size,
                                                std::optional<SourceSize> source, uint32_t seed);

struct GrainSampleInput {
    double diameter{0};
    std::optional<double> arcLength;
    double x{0};
    double y{0};
    std::optional<double> strokeProgress;
    std::optional<Vec2> tangent;
    std::optional<GrainOffset> offset;
};
// Where the grain is sampled for a dab: anchored to the canvas, dragged along the
// stroke, or smeared sideways.
GrainOffset grainSampleOffset(const ResolvedBrushSettings& brush, const GrainSampleInput& in);
double grainRotationAngle(const BrushSettings& brush, Vec2 tangent, std::optional<Vec2> previousTangent);
double grainDepthAt(const BrushSettings& brush, HashPoint point);
// brightness, contrast and invert of the grain; empty when none applies.
raster::FilterChain grainFilter(const BrushSettings& brush);
// The same as a CSS filter text ("brightness(1.2) contrast(0.8) invert(1)"), or "" for none.
std::string grainFilterText(const BrushSettings& brush);

} // namespace pm::brush
