#pragma once

// Marquee frames, a lasso lift and star redraws on a 3840 x 2160 layer, shared by
// the native suite (SelectionBench.cpp) and the wasm timing loops
// (core/wasm/SelectionBenchBindings.cpp) so both time the same work.

#include "document/SketchCore.h"

#include <memory>
#include <vector>

namespace pm::bench {

// A noisy layer lifted whole; each step() is one pointer move of a drag, alternating
// between two placements so every frame redraws.
struct MarqueeFrameScenario {
    enum class Kind { Move, Scale, Rotate };
    explicit MarqueeFrameScenario(Kind kind);
    void step();

    Kind kind;
    std::unique_ptr<SketchCore> core;
    int frame = 0;
};

// A 5,000-point wavy lasso over most of the layer.
struct LassoLiftScenario {
    LassoLiftScenario();
    void lift();
    void putBack(); // undoes the lift, outside the timed part

    std::unique_ptr<SketchCore> core;
    std::vector<raster::PointF> lasso;
};

// A filled, turned star as large as the layer, drawn into a 4K bitmap.
struct StarScenario {
    StarScenario();
    void draw();

    raster::Bitmap target;
};

// A star shape layer whose corner handle is dragged: each step() is one
// updateShape with a new box, as the select tool sends while dragging.
struct StarDragScenario {
    StarDragScenario();
    void step();

    std::unique_ptr<SketchCore> core;
    int frame = 0;
};

} // namespace pm::bench
