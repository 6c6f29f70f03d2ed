#pragma once

#include "document/SketchCore.h"
#include <memory>
#include <nlohmann/json.hpp>

namespace pm::cli {

// Replays a stroke script onto a fresh sketch: its size, extra layers, then strokes and
// fills in order, each stroke fed in frames as the editor would. Throws
// std::runtime_error naming the step that could not be read.
//
// {"width": 400, "height": 300, "layers": ["ink"],
//  "steps": [{"tool": "brush", "layer": "ink", "color": [20, 40, 90], "size": 24,
//             "opacity": 1, "hardness": 100, "stabilize": 0, "pointerType": "pen",
//             "brush": {"spacing": 10}, "seed": 7, "mirror": {"mode": "x", "x": 200},
//             "pointsPerFrame": 4, "points": [[x, y, pressure], ...]},
//            {"fill": {"layer": "layer-1", "x": 10, "y": 10, "color": [255, 0, 0]}}]}
std::unique_ptr<SketchCore> replayScript(const nlohmann::json& script);

// A 64-bit FNV-1a fingerprint of the flatten and of every layer, as
// "composite:<hex> <layer id>:<hex> ...": the same text from the native and the wasm
// build means the same pixels, byte for byte.
std::string pixelDigest(SketchCore& core);

} // namespace pm::cli
