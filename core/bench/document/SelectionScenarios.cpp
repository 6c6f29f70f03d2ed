/*
 * Builds the selection scenarios' fixtures and their per-frame steps. Each scenario owns its core
 * or bitmap, and every step changes it in place. Frame counters alternate values so that repeated
 * steps never resend an identical edit.
 */
#include "SelectionScenarios.h"

#include "Scenarios.h"
#include "shape/ShapeRecord.h"

#include <cmath>
#include <string>

namespace pm::bench {

namespace {

// One noisy layer named "layer-2", so that lifting and transforming it move real pixels.
std::unique_ptr<SketchCore> noisyCore() {
    auto core = std::make_unique<SketchCore>(Width, Height);
    core->addLayer("layer-2");
    fillNoise(*core->layerPixels("layer-2"), 7);
    return core;
}

shape::ShapeSpec star(double x2, double y2) {
    shape::ShapeSpec s;
    s.type = shape::ShapeType::Star;
    s.x2 = x2;
    s.y2 = y2;
    s.lineWidth = 12;
    s.filled = true;
    s.rotation = 10;
    s.color = "#3366cc";
    return s;
}

} // namespace

MarqueeFrameScenario::MarqueeFrameScenario(Kind k) : kind(k), core(noisyCore()) {
    core->createMarquee(0, 0, Width, Height);
}

void MarqueeFrameScenario::step() {
    MarqueePatch p;
    // k is 2 on even frames and 1 on odd ones. For example, a Move at frame 0 places the box at
    // (20, 14)–(W+20, H+14). A Rotate sets only the rotation, which alternates between 10 and 5.
    double k = (frame++ % 2) ? 1 : 2;
    if (kind == Kind::Move)
        p = {10 * k, 7 * k, Width + 10 * k, Height + 7 * k, std::nullopt};
    else if (kind == Kind::Scale)
        p = {100 * k, 50 * k, Width - 100 * k, Height - 50 * k, std::nullopt};
    else
        p.rotation = 5 * k;
    core->updateMarquee(p);
}

LassoLiftScenario::LassoLiftScenario() : core(noisyCore()) {
    for (int i = 0; i < 5000; ++i) {
        // The radius wobbles 40 times around 1000 ± 60, and x is stretched by 1.7. The loop
        // therefore spans about x 118–3722 and y 20–2140, inside the layer.
        double a = 2 * 3.14159265358979 * i / 5000, r = 1000 + 60 * std::sin(a * 40);
        lasso.push_back({Width / 2 + 1.7 * r * std::cos(a), Height / 2 + r * std::sin(a)});
    }
}

void LassoLiftScenario::lift() {
    core->createMarquee(0, 0, Width, Height, lasso);
}

void LassoLiftScenario::putBack() {
    core->undo(); // drops the marquee and puts the layer back
}

StarScenario::StarScenario() : target(Width, Height) {}

void StarScenario::draw() {
    shape::rasterizeShape(star(Width, Height), target.view());
}

StarDragScenario::StarDragScenario() : core(std::make_unique<SketchCore>(Width, Height)) {
    core->createShapeLayers({shape::shapeToJson(star(Width, Height))}, {"star"});
}

void StarDragScenario::step() {
    // The handle wanders by a few pixels per frame, as under a pointer.
    double d = 8.0 * (frame++ % 2);
    // The update text is a JSON object with only x2 and y2. std::to_string writes six decimals,
    // such as 3800.000000.
    core->updateShape("star", "{\"x2\":" + std::to_string(Width - 40 - d) +
                                  ",\"y2\":" + std::to_string(Height - 30 - d) + "}");
}

} // namespace pm::bench
