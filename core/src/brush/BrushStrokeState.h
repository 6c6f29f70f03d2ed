#pragma once

#include "brush/BrushStrokePoint.h"
#include "brush/Grain.h"
#include "brush/Hash.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pm::brush {

// A piece of a stroke decided but not drawn yet: a dab with its direction, or a
// continuous-path segment a -> b.
struct QueuedDraw {
    bool segment{false};
    BrushStrokePoint a;
    BrushStrokePoint b;
    Vec2 tangent{1, 0};
    Vec2 prevTangent{1, 0};
    Vec2 origin;
};

// What one brush stroke carries from frame to frame. The seeds and grain offset are the
// stroke's only randomness, so replaying the same points with this state repeats it
// pixel for pixel. Everything else is decided by the points alone, never by how they
// were grouped into frames: a dab waits for the next one (its direction looks at both
// neighbours), and pieces wait in `queued` until every mirror copy has its own piece of
// the same rank, so copies always overlap in one order.
struct BrushStrokeState {
    std::size_t segmentEndIndex{0};
    double distSinceStamp{0};
    // The last dab placed (not drawn yet) and the one before it.
    std::optional<BrushStrokePoint> lastStamp;
    std::optional<BrushStrokePoint> stampBefore;
    std::optional<Vec2> lastTangent;
    std::optional<Vec2> origin;
    std::vector<QueuedDraw> queued;
    std::optional<GrainOffset> grainOffset;
    std::optional<HashPoint> strokeColorSeed;
    uint32_t strokeSeed{0};
};

} // namespace pm::brush
