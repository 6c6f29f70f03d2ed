#pragma once

#include "brush/BrushSettings.h"
#include "brush/Hash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pm::brush {

struct JitterAmounts {
    double hue{0};
    double saturation{0};
    double lightness{0};
    double darkness{0};
};

// Colour jitter of one dab or one stroke, in the six-digit hexadecimal form.
std::string jitterColor(std::string_view color, JitterAmounts amounts, HashPoint point, double saltBase);
// Colour change with pressure; text returned unchanged when the brush has none.
std::string pressureColor(std::string_view color, const ResolvedBrushSettings& brush, double pressure);

// The hash point of per-stroke colour jitter, or nothing when the brush has none.
std::optional<HashPoint> strokeColorSeedFromPoint(const BrushSettings& brush, double x, double y);
std::optional<HashPoint> strokeColorSeedFromSeed(const BrushSettings& brush, uint32_t seed);

struct DabColorOptions {
    bool stampColorJitter{true};
    std::optional<HashPoint> stampPoint; // seedX, seedY
    std::optional<HashPoint> strokeColorSeed;
    std::optional<double> penPressure;
};

// The colour of a dab as "rgb(r,g,b)".
std::string dabColor(const ResolvedBrushSettings& brush, double pressure,
                     const DabColorOptions& options = {});
// dabColor without the pencil-style lightening of "grain" textures.
std::string grainStrokeColor(const ResolvedBrushSettings& brush, double pressure,
                             const DabColorOptions& options = {});

} // namespace pm::brush
