/*
 * Plain records that carry a resolved dab from expansion to drawing. DabRecord holds one stamp's
 * placement, look and stroke context. DabGrain holds the optional grain inputs. The defaults
 * describe a 1 px opaque black round dab with no rotation, flip or squash.
 */
#pragma once

#include <optional>
#include <string>

#include "brush/Grain.h"

namespace pm::brush {

struct DabGrain {
    // Set from the moving and texturized grain modes in expandDabs.
    bool useMoving{false};
    bool staticReveal{false};
    std::string strokeColor;
    double pressure{1};
    std::optional<GrainOffset> offset;
};

// One stamp to draw, fully resolved: where, how big, turned and tinted how.
struct DabRecord {
    double x{0};
    double y{0};
    double diameter{1};
    double rotation{0};
    bool flipX{false};
    bool flipY{false};
    // drawDab treats values of 0.999 and above as unsquashed.
    double squash{1};
    // drawDab ignores blur at or below BlurThreshold.
    double blurPx{0};
    double alpha{1};
    std::string color{"rgb(0,0,0)"};
    std::string tipShape{"round"};
    double sizeScale{1};
    double opacityScale{1};
    // Hash inputs: the row base plus a small per-copy offset, not the jittered centre.
    double seedX{0};
    double seedY{0};
    uint32_t strokeSeed{0};
    double tangentX{1};
    double tangentY{0};
    double prevTangentX{1};
    double prevTangentY{0};
    int rowIndex{0};
    int dabIndex{0};
    double pressure{1};
    double opacityPressure{1};
    double strokeOriginX{0};
    double strokeOriginY{0};
    std::optional<double> strokeProgress;
    double arcLength{0};
    std::optional<double> velocity;
    std::optional<double> tiltMagnitude;
    std::optional<DabGrain> grain;
};

} // namespace pm::brush
