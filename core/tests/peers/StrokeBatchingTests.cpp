#include "peers/CollabApplier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

using namespace pm;
using namespace pm::tools;
using pm::peers::CollabApplier;
using Json = nlohmann::json;

namespace {

struct Engine {
    explicit Engine(const std::string& user) {
        core.addLayer("ink");
        core.setCollab(user, true);
        // Paint over colour, so that any change in what is painted first shows in the bytes.
        core.layerPixels("ink")->fill(30, 90, 200, 160);
    }
    SketchCore core{200, 160};
    ToolEngine tools{core};
    CollabApplier applier{core, tools};

    std::vector<uint8_t> ink() {
        auto bytes = core.layerPixels("ink")->bytes();
        return {bytes.begin(), bytes.end()};
    }
};

// A loop that crosses itself and the mirror lines through the canvas centre, with
// pressure rising and falling, so pieces overlap and copies meet.
std::vector<StrokePoint> loop() {
    std::vector<StrokePoint> points;
    for (int i = 0; i < 90; ++i) {
        double t = i * 0.09;
        points.push_back({100 + 70 * std::sin(t) + 0.37 * i, 80 + 45 * std::sin(2 * t) + 0.11 * i,
                          0.55 + 0.4 * std::sin(t * 1.7), i * 7.0});
    }
    return points;
}

raster::Bitmap barTip() {
    raster::Bitmap tip(12, 12);
    for (int y = 3; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            tip.setPixel(x, y, {255, 255, 255, static_cast<uint8_t>(120 + x * 10)});
    return tip;
}

// How a stroke's points reach the engine: batches of points, `true` meaning a frame is
// drawn after the batch.
using Batching = std::vector<std::pair<std::size_t, bool>>;

Batching batching(const std::string& kind, std::size_t points) {
    Batching out;
    if (kind == "one frame")
        out.push_back({points, true});
    else if (kind == "no frame")
        out.push_back({points, false});
    else if (kind == "single points")
        out.assign(points, {1, true});
    else {
        std::mt19937 rng(7);
        for (std::size_t left = points; left > 0;) {
            std::size_t n = std::min<std::size_t>(left, 1 + rng() % 9);
            out.push_back({n, rng() % 4 != 0});
            left -= n;
        }
    }
    return out;
}

std::vector<CollabEvent> draw(Engine& e, const std::vector<StrokePoint>& points, const Batching& batches) {
    std::vector<CollabEvent> events;
    auto keep = [&](const ToolEffects& fx) {
        events.insert(events.end(), fx.effects.events.begin(), fx.effects.events.end());
    };
    keep(e.tools.beginStroke(points[0], "pen", "stroke-1", 41u));
    std::size_t at = 1;
    for (auto [n, frame] : batches) {
        n = std::min(n, points.size() - at);
        keep(e.tools.addStrokePoints(std::span(points).subspan(at, n)));
        at += n;
        if (frame)
            keep(e.tools.renderFrame());
    }
    keep(e.tools.endStroke());
    return events;
}

} // namespace

// A stroke's last bytes are decided by its points alone: fed in one frame, a point per
// frame or in uneven batches, it ends the same locally, and the same on a peer that
// receives it as one message.
TEST(StrokeBatching, FinalPixelsDependOnThePointsAlone) {
    struct Case {
        const char* label;
        Json brush;
        bool tip;
    } cases[] = {
        {"soft dabs", {{"spacing", 10}, {"hardness", 30}}, false},
        {"jittered rows", {{"spacing", 15}, {"jitter", 40}, {"colorHueJitter", 30}, {"stampRows", 3}}, false},
        {"flat tip turning", {{"spacing", 8}, {"tipShape", "flat"}, {"rotationJitter", 20}}, false},
        {"continuous path", {{"hardness", 60}}, false},
        {"grain path", {{"texture", "grain"}, {"grainMode", "moving"}}, false},
        {"taper mask",
         {{"nonPressureTaperStart", 40}, {"nonPressureTaperEnd", 40}, {"nonPressureTaperSize", 100}},
         false},
        {"tapered dabs",
         {{"spacing", 10}, {"jitter", 10}, {"pressureTaperStart", 30}, {"pressureTaperOpacity", 80}},
         false},
        {"falloff", {{"spacing", 10}, {"falloff", 50}}, false},
        {"image tip", {{"tipShape", "image"}, {"spacing", 12}}, true},
    };
    const char* batchings[] = {"one frame", "no frame", "single points", "uneven"};
    auto points = loop();
    for (const auto& c : cases) {
        auto definition = brush::normalizeBrushSettings(c.brush);
        for (MirrorMode mirror : {MirrorMode::None, MirrorMode::X, MirrorMode::Y, MirrorMode::Circle}) {
            std::vector<uint8_t> first;
            std::vector<CollabEvent> oneMessage;
            for (const char* kind : batchings) {
                SCOPED_TRACE(std::string(c.label) + ", mirror " + std::to_string(static_cast<int>(mirror)) +
                             ", " + kind);
                Engine sender("user-a");
                sender.core.setTool(Tool::Brush);
                auto& s = sender.tools.settings();
                s.brushDefinition = definition;
                s.brushId = std::string("b-1");
                s.brushSize = 14;
                s.hardness = 70;
                s.opacity = 0.7;
                s.color = {200, 30, 60};
                if (c.tip)
                    s.brushTipImage = barTip();
                sender.tools.setMirror(mirror, 100, 80);
                auto events = draw(sender, points, batching(kind, points.size() - 1));
                if (first.empty()) {
                    first = sender.ink();
                    oneMessage = events;
                    continue;
                }
                EXPECT_EQ(sender.ink(), first);
            }
            if (mirror != MirrorMode::None)
                continue;
            // Peers are sent the drawn points only, never the mirror copies.
            Engine receiver("user-b");
            receiver.applier.setCollabBrushes({{"b-1", definition}});
            if (c.tip)
                receiver.applier.setCollabBrushImage("b-1", barTip());
            for (const auto& e : oneMessage)
                receiver.applier.applyCollabEvent(e.name, e.payload, nullptr);
            EXPECT_EQ(receiver.ink(), first) << c.label << ": the peer";
        }
    }
}
