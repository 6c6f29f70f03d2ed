#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "brush/DabRecord.h"
#include "brush/Grain.h"
#include "brush/Hash.h"
#include <cstdint>
#include <optional>
#include <vector>

namespace pm::brush {

// The stroke-wide inputs every dab of a stroke shares.
struct DabContext {
    std::optional<uint32_t> strokeSeed; // else derived from the stroke origin
    std::optional<HashPoint> strokeColorSeed;
    std::optional<GrainOffset> grainOffset;
    bool hasGrainImage{false};
};

// One placed dab position: the point, its unit direction and the one before it.
struct DabPosition {
    BrushStrokePoint point;
    Vec2 tangent{1, 0};
    Vec2 prevTangent{1, 0};
    Vec2 origin;
};

bool isTextured(const BrushSettings& brush, bool hasGrainImage);

// Rows, layered copies, jitter, rotation, flips and colour of one position.
std::vector<DabRecord> expandDabs(const ResolvedBrushSettings& brush, const DabPosition& position,
                                  const DabContext& context);

// Copies drawn at one row base for `stampCount` and its jitter.
int copiesAt(const BrushSettings& brush, double baseX, double baseY);

} // namespace pm::brush
