/*
 * Drives a SketchCore from a JSON script the way the editor would. replayScript builds the sketch
 * at the script's size, adds the listed layers, then runs each step as a flood fill or a stroke
 * through one ToolEngine shared by every step, so colour, size, opacity, hardness and brush left
 * by one step carry into the next unless the step sets them. A stroke begins at its first point
 * and feeds the rest in batches, with a frame rendered after each batch. pixelDigest then
 * fingerprints the composite and each layer so that two builds can be compared as text.
 */
#include "ScriptReplay.h"

#include "tools/ToolEngine.h"
#include <cstdio>
#include <stdexcept>

namespace pm::cli {

using nlohmann::json;

namespace {

// Anything but a three-element array keeps the fallback, so a step without "color" keeps the
// current colour.
brush::Rgb colorOf(const json& j, brush::Rgb fallback) {
    if (!j.is_array() || j.size() != 3)
        return fallback;
    return {j[0].get<int>(), j[1].get<int>(), j[2].get<int>()};
}

// Points are arrays [x, y, pressure, time] or objects with those keys; pressure defaults to 1. An
// untimed point is stamped 8 after the previous point, starting from 0: three untimed points get
// 0, 8, 16, and after a point timed 100 the next untimed one gets 108.
std::vector<tools::StrokePoint> pointsOf(const json& list) {
    std::vector<tools::StrokePoint> points;
    double time = 0;
    for (const auto& p : list) {
        tools::StrokePoint point;
        if (p.is_array()) {
            point.x = p.at(0).get<double>();
            point.y = p.at(1).get<double>();
            point.pressure = p.size() > 2 ? p[2].get<double>() : 1;
            point.time = p.size() > 3 ? p[3].get<double>() : time;
        } else {
            point.x = p.at("x").get<double>();
            point.y = p.at("y").get<double>();
            point.pressure = p.value("pressure", 1.0);
            point.time = p.value("time", time);
        }
        // Both branches set time, so the dereference always has a value.
        time = *point.time + 8;
        points.push_back(point);
    }
    return points;
}

void replayStroke(SketchCore& core, tools::ToolEngine& engine, const json& step) {
    std::string name = step.value("tool", "pen");
    auto tool = toolFromName(name);
    if (!tool)
        throw std::runtime_error("unknown tool " + name);
    core.setTool(*tool);
    if (step.contains("layer")) {
        std::string id = step["layer"].get<std::string>();
        // Checked here so an unknown layer fails with its name instead of drawing elsewhere.
        if (!core.layer(id))
            throw std::runtime_error("no layer " + id);
        core.setActiveLayer(id);
    }
    auto& settings = engine.settings();
    settings.color = colorOf(step.value("color", json()), settings.color);
    settings.brushSize = step.value("size", settings.brushSize);
    settings.opacity = step.value("opacity", settings.opacity);
    settings.hardness = step.value("hardness", settings.hardness);
    if (step.contains("brush")) {
        settings.brushDefinition = brush::normalizeBrushSettings(step["brush"]);
        settings.brushId = step.value("brushId", "script");
    }
    // Stabilize and mirror are set on every stroke, so a step that omits them turns them off
    // rather than inheriting them.
    engine.setStabilizeAmount(step.value("stabilize", 0.0));
    tools::MirrorMode mirror = tools::MirrorMode::None;
    json m = step.value("mirror", json::object());
    if (m.contains("mode"))
        mirror = tools::mirrorModeFromName(m["mode"].get<std::string>()).value_or(tools::MirrorMode::None);
    // The axis defaults to the canvas centre: 200 and 150 on a 400 x 300 sketch.
    engine.setMirror(mirror, m.value("x", core.width() / 2.0), m.value("y", core.height() / 2.0));

    auto points = pointsOf(step.at("points"));
    if (points.empty())
        return;
    std::optional<uint32_t> seed;
    if (step.contains("seed"))
        seed = step["seed"].get<uint32_t>();
    engine.beginStroke(points[0], step.value("pointerType", "mouse"), {}, seed);
    // Some tools cannot draw on some layers; beginStroke then leaves the engine idle, and this
    // turns that into an error.
    if (!engine.isDrawing())
        throw std::runtime_error("the " + name + " tool cannot draw on layer " + core.activeLayerId());
    // At least 1 point per batch. With 10 points and 4 per frame, point 0 begins the stroke and
    // batches start at 1, 5 and 9, holding 4, 4 and 1 points.
    auto perFrame = static_cast<std::size_t>(std::max(1, step.value("pointsPerFrame", 4)));
    for (std::size_t i = 1; i < points.size(); i += perFrame) {
        engine.addStrokePoints(std::span(points).subspan(i, std::min(perFrame, points.size() - i)));
        engine.renderFrame();
    }
    engine.endStroke();
}

} // namespace

// Sides must lie in 1..16384; the layers listed are added in order before any step runs.
std::unique_ptr<SketchCore> replayScript(const json& script) {
    int width = script.value("width", 0), height = script.value("height", 0);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        throw std::runtime_error("the script needs a width and height between 1 and 16384");
    auto core = std::make_unique<SketchCore>(width, height);
    for (const auto& id : script.value("layers", json::array()))
        core->addLayer(id.get<std::string>());
    tools::ToolEngine engine(*core);
    int index = 0;
    for (const auto& step : script.value("steps", json::array())) {
        // json errors gain the step's index; runtime errors thrown by replayStroke pass on
        // unchanged.
        try {
            if (step.contains("fill")) {
                const json& f = step["fill"];
                // The fill's layer defaults to the active one, and isBackground to that layer's
                // own flag, or false when no such layer exists.
                std::string layer = f.value("layer", core->activeLayerId());
                engine.settings().color = colorOf(f.value("color", json()), engine.settings().color);
                const Layer* l = core->layer(layer);
                engine.performFill(layer, f.at("x").get<double>(), f.at("y").get<double>(),
                                   f.value("isBackground", l && l->meta.isBackground()));
            } else {
                replayStroke(*core, engine, step);
            }
        } catch (const json::exception& e) {
            throw std::runtime_error("step " + std::to_string(index) + ": " + e.what());
        }
        ++index;
    }
    return core;
}

namespace {

// 64-bit FNV-1a over every byte, printed as 16 lowercase hex digits; out holds 17 chars for the
// terminator.
std::string fnv(const Raster& r) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t byte : r.bytes())
        h = (h ^ byte) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

} // namespace

std::string pixelDigest(SketchCore& core) {
    // The composite comes first, then each layer in the order core.layers() gives.
    std::string out = "composite:" + fnv(core.compositeCanvas());
    for (const auto& layer : core.layers())
        out += " " + layer.meta.id + ":" + fnv(*layer.canvas);
    return out;
}

} // namespace pm::cli
