#pragma once

#include "brush/BrushStrokePoint.h"
#include "brush/Grain.h"
#include "brush/Hash.h"
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pm::brush {

// What one brush stroke carries from frame to frame. The seeds and grain offset are the
// stroke's only randomness, so replaying the same points with this state repeats it
// pixel for pixel.
struct BrushStrokeState {
    std::size_t segmentEndIndex{0};
    double distSinceStamp{0};
    std::optional<BrushStrokePoint> lastStamp;
    std::optional<GrainOffset> grainOffset;
    std::optional<HashPoint> strokeColorSeed;
    uint32_t strokeSeed{0};
};

} // namespace pm::brush
