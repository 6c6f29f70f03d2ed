/*
 * Drives CollabApplier, which applies a remote peer's collaboration events (strokes, fills, layer
 * structure, text, clears and undo steps) to a local SketchCore and ToolEngine. Each Peer is a
 * complete engine; the sender's tools or core emit CollabEvents inside Effects, relay hands them
 * to the receiver's applier along with the sender's raster for picture events, and the tests
 * compare layer ids, metadata, bytes and history depth across the two. Remote work must reproduce
 * the sender's pixels exactly, must never add to the receiver's history, and any event that cannot
 * be applied must leave no trace.
 */
#include "peers/CollabApplier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

using namespace pm;
using namespace pm::tools;
using pm::peers::CollabApplier;
using Json = nlohmann::json;

namespace {

// One user's engine in a live session.
struct Peer {
    // Every peer starts with layer-1 and an ink layer and has collaboration on under its own user
    // id, so it emits events and drops events carrying that same id.
    explicit Peer(std::string const& user, int w = 160, int h = 120) : core(w, h) {
        core.addLayer("ink");
        core.setCollab(user, true);
    }
    // Declared before tools and applier, so it is constructed first and exists when they are built
    // from it.
    SketchCore core;
    ToolEngine tools{core};
    CollabApplier applier{core, tools};

    // Copies a layer's bytes so they can still be compared after the layer changes; the layer must
    // exist.
    std::vector<uint8_t> pixels(std::string const& id) {
        auto bytes = core.layerPixels(id)->bytes();
        return {bytes.begin(), bytes.end()};
    }
    // Layer ids in the order core.layers() yields them, layer-1 first in a fresh peer.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (auto const& l : core.layers())
            out.push_back(l.meta.id);
        return out;
    }
};

// Carries events from one engine to another as the channel would; a picture event's
// pixels are the sender's layer as it stands (the facade would encode it).
void relay(std::vector<CollabEvent> const& events, Peer& from, Peer& to) {
    for (auto const& e : events) {
        // The picture is the sender's layer at relay time, so relaying must follow the sender's
        // action and come before any later change to that layer.
        Raster const* picture = e.pixelsLayerId.empty() ? nullptr : from.core.layerPixels(e.pixelsLayerId);
        to.applier.applyCollabEvent(e.name, e.payload, picture);
    }
}

// Appends in order; replay on the receiver depends on that order.
void collect(std::vector<CollabEvent>& into, Effects const& fx) {
    into.insert(into.end(), fx.events.begin(), fx.events.end());
}

// A local stroke with a frame after every few points, its events kept in order.
std::vector<CollabEvent> drawStroke(Peer& peer, std::vector<StrokePoint> const& points,
                                    std::string const& pointer = "mouse") {
    // For 40 points the loop sends points 1 to 4, 5 to 8, and so on up to 37 to 39, with a render
    // frame after each of the ten batches.
    std::vector<CollabEvent> events;
    collect(events, peer.tools.beginStroke(points[0], pointer, "stroke-1").effects);
    for (std::size_t i = 1; i < points.size(); i += 4) {
        std::size_t end = std::min(points.size(), i + 4);
        collect(events, peer.tools.addStrokePoints(std::span(points).subspan(i, end - i)).effects);
        collect(events, peer.tools.renderFrame().effects);
    }
    collect(events, peer.tools.endStroke().effects);
    return events;
}

std::vector<StrokePoint> wave(int n = 40) {
    std::vector<StrokePoint> points;
    for (int i = 0; i < n; ++i)
        points.push_back({20 + i * 3.1, 60 + 30 * std::sin(i * 0.21), 0.35 + i * 0.015, i * 8.0});
    return points;
}

std::string payload(Json j) {
    return j.dump();
}

} // namespace

// The receiver re-renders a peer's stroke from its points; it must land on exactly the
// pixels the sender's own stroke left, for every brush strategy and the plain tools.
TEST(RemoteStrokes, PaintTheSendersVeryPixels) {
    // The cases cover brush settings that take different drawing paths (dabs, a continuous path,
    // grain, taper, hue jitter) plus pen, pencil and eraser, each with its own pointer type and
    // target layer; hardness is set for every case.
    struct Case {
        const char* label;
        Tool tool;
        Json brush; // brush strokes only
        double hardness;
        const char* layer;
        const char* pointer;
    } cases[] = {
        {"brush dabs",
         Tool::Brush,
         {{"spacing", 10}, {"hardness", 30}, {"jitter", 20}, {"tipShape", "round"}},
         100,
         "ink",
         "pen"},
        {"brush continuous path", Tool::Brush, {{"hardness", 60}}, 100, "ink", "mouse"},
        {"brush grain path",
         Tool::Brush,
         {{"texture", "grain"}, {"grainMode", "moving"}, {"grainScale", 100}},
         100,
         "ink",
         "pen"},
        {"brush taper mask",
         Tool::Brush,
         {{"nonPressureTaperStart", 40},
          {"nonPressureTaperEnd", 40},
          {"nonPressureTaperSize", 100},
          {"pressureTaperStart", 40},
          {"pressureTaperEnd", 40},
          {"pressureTaperSize", 100}},
         100,
         "ink",
         "pen"},
        {"brush hue jitter",
         Tool::Brush,
         {{"spacing", 15}, {"jitter", 50}, {"colorHueJitter", 30}},
         100,
         "ink",
         "pen"},
        {"hard pen", Tool::Pen, nullptr, 100, "ink", "pen"},
        {"soft pen", Tool::Pen, nullptr, 40, "ink", "pen"},
        {"pencil", Tool::Pencil, nullptr, 70, "ink", "pen"},
        {"eraser on a layer", Tool::Eraser, nullptr, 100, "ink", "mouse"},
        {"eraser on the paper", Tool::Eraser, nullptr, 60, "layer-1", "mouse"},
    };
    for (auto const& c : cases) {
        // Fresh peers per case, so no layer or applier state carries over.
        Peer a("user-a"), b("user-b");
        for (Peer* p : {&a, &b}) {
            // Both peers start from the same opaque layers, so erasing and blending must give
            // equal bytes.
            p->core.layerPixels("ink")->fill(30, 90, 200, 255);
            p->core.layerPixels("layer-1")->fill(120, 40, 40, 255);
        }
        a.core.setActiveLayer(c.layer);
        a.core.setTool(c.tool);
        a.tools.settings().brushSize = 18;
        a.tools.settings().hardness = c.hardness;
        a.tools.settings().opacity = 0.8;
        a.tools.settings().color = {200, 30, 60};
        if (c.tool == Tool::Brush) {
            // The receiver gets the same normalised definition under the id the sender uses; a
            // stroke naming a brush the receiver was not offered is dropped.
            auto definition = brush::normalizeBrushSettings(c.brush);
            a.tools.settings().brushDefinition = definition;
            a.tools.settings().brushId = "b-1";
            b.applier.setCollabBrushes({{"b-1", definition}});
        }
        auto before = a.pixels(c.layer);
        auto depth = b.core.history().depth();
        auto events = drawStroke(a, wave(), c.pointer);
        // A stroke that left the layer unchanged would make the comparison below pass for any
        // receiver.
        ASSERT_NE(a.pixels(c.layer), before) << c.label;
        relay(events, a, b);
        EXPECT_EQ(b.pixels(c.layer), a.pixels(c.layer)) << c.label;
        // Ending the relayed stroke must also drop the receiver's record of it.
        EXPECT_EQ(b.applier.activeRemoteStrokes(), 0u) << c.label;
        EXPECT_EQ(b.core.history().depth(), depth)
            << c.label << ": a peer's stroke is not the receiver's to undo";
    }
}

TEST(RemoteStrokes, UndoRedoAndCancelWriteOnlyTheirLayer) {
    Peer a("user-a"), b("user-b");
    a.core.setTool(Tool::Pen);
    auto events = drawStroke(a, wave());
    relay(events, a, b);
    auto drawn = b.pixels("ink");
    auto background = b.pixels("layer-1");

    // Assigning {} empties events before collect appends, so it holds only the undo's effects.
    collect(events = {}, a.core.undo());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "stroke:undo");
    relay(events, a, b);
    // The sender's undo travels as a single stroke:undo and the receiver's ink follows it back.
    EXPECT_EQ(b.pixels("ink"), a.pixels("ink"));
    collect(events = {}, a.core.redo());
    relay(events, a, b);
    // Redo repaints exactly the stroke's pixels and leaves the other layer untouched.
    EXPECT_EQ(b.pixels("ink"), drawn);
    EXPECT_EQ(b.pixels("layer-1"), background);

    // A cancelled stroke leaves nothing behind on the receiver either.
    events.clear();
    collect(events, a.tools.beginStroke({50, 50, 1, 0.0}, "mouse", "stroke-2").effects);
    collect(events, a.tools.addStrokePoints(wave()).effects);
    collect(events, a.tools.renderFrame().effects);
    collect(events, a.tools.cancelStroke().effects);
    ASSERT_EQ(events.back().name, "stroke:cancel");
    // Everything but the cancel reaches the receiver first, leaving the partial stroke on its ink.
    relay(std::vector(events.begin(), events.end() - 1), a, b);
    EXPECT_NE(b.pixels("ink"), drawn);
    relay({events.back()}, a, b);
    // The cancel then returns the ink to its state before stroke-2 began.
    EXPECT_EQ(b.pixels("ink"), drawn);
}

// Events the receiver must leave without any trace: no pixels, no layers, no history.
TEST(RemoteStrokes, IgnoresWhatItCannotApply) {
    // One point shared by the begin payloads and the points-before-begin case.
    auto point = Json{{"x", 40}, {"y", 40}, {"pressure", 1}, {"time", 0}};
    // Builds a stroke:begin payload for stroke s-9 from user-a on ink; entries of extra replace
    // the defaults of the same name.
    auto begin = [&](Json extra) {
        Json j{{"strokeId", "s-9"},      {"userId", "user-a"}, {"layerId", "ink"}, {"tool", "pen"},
               {"color", {0, 0, 0}},     {"brushSize", 20},    {"opacity", 1},     {"hardness", 100},
               {"pointerType", "mouse"}, {"point", point}};
        for (auto& [k, v] : extra.items())
            j[k] = v;
        return payload(j);
    };
    // Fifty points alternating x between plus and minus 1e12, with y at 1e12 except every third
    // point, where it is NaN.
    Json far = Json::array();
    for (int i = 0; i < 50; ++i)
        far.push_back({{"x", i % 2 ? 1e12 : -1e12}, {"y", i % 3 ? 1e12 : std::nan("")}});
    // Each case is a sequence the receiver must drop: its own user id, points without a begin, an
    // unknown or text target, an unoffered brush, a duplicate add, reorders that omit or repeat a
    // layer, pixels without a picture, undo or restore of things never seen, events aimed at the
    // wrong layer kind, payloads that are not JSON objects and an unknown event name.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> events;
    } cases[] = {
        {"own events",
         {{"stroke:begin", begin({{"userId", "user-b"}})},
          {"stroke:end", payload({{"strokeId", "s-9"}, {"userId", "user-b"}})}}},
        {"points before begin",
         {{"stroke:points", payload({{"strokeId", "s-9"}, {"userId", "user-a"}, {"points", {point}}})},
          {"stroke:end", payload({{"strokeId", "s-9"}, {"userId", "user-a"}, {"points", {point}}})}}},
        {"unknown layer",
         {{"stroke:begin", begin({{"layerId", "nope"}})},
          {"stroke:end", payload({{"strokeId", "s-9"}, {"userId", "user-a"}})}}},
        {"text layer", {{"stroke:begin", begin({{"layerId", "words"}})}}},
        {"brush not offered",
         {{"stroke:begin", begin({{"tool", "brush"}, {"brushId", "b-unknown"}})},
          {"stroke:end", payload({{"strokeId", "s-9"}, {"userId", "user-a"}})}}},
        {"layer:add for an existing id",
         {{"layer:add", payload({{"userId", "user-a"}, {"layerId", "ink"}, {"name", "X"}})}}},
        {"reorder missing a layer",
         {{"layer:reorder", payload({{"userId", "user-a"}, {"order", {"ink", "layer-1"}}})}}},
        {"reorder naming one twice",
         {{"layer:reorder", payload({{"userId", "user-a"}, {"order", {"ink", "ink", "words"}}})}}},
        {"pixels that did not decode",
         {{"layer:pixels", payload({{"userId", "user-a"}, {"layerId", "ink"}})}}},
        {"undo of a stroke never seen",
         {{"stroke:undo", payload({{"strokeId", "s-0"}, {"userId", "user-a"}})}}},
        {"undo-clear without a clear", {{"canvas:undo-clear", payload({{"userId", "user-a"}})}}},
        {"restore of a deletion never seen",
         {{"layer:delete:undo", payload({{"userId", "user-a"}, {"layerId", "gone"}})}}},
        {"text:delete of a raster layer",
         {{"text:delete", payload({{"userId", "user-a"}, {"layerId", "ink"}})}}},
        {"shape:upsert over a text layer",
         {{"shape:upsert",
           payload({{"userId", "user-a"}, {"layerId", "words"}, {"shape", {{"type", "line"}}}})}}},
        {"not json", {{"layer:delete", "{"}, {"fill:apply", "[]"}}},
        {"unknown event", {{"session:end", payload({{"userId", "user-a"}})}}},
    };
    for (auto const& c : cases) {
        Peer b("user-b");
        // A words layer is forced to the text kind through const_cast, so text-only rules can be
        // tested without a text record.
        b.core.addLayer("words");
        const_cast<LayerMeta&>(b.core.layer("words")->meta).kind = LayerKind::Text;
        auto layers = b.ids();
        auto ink = b.pixels("ink");
        auto depth = b.core.history().depth();
        for (auto const& [name, text] : c.events) {
            // No picture is passed, so layer:pixels arrives as if decoding had failed.
            auto fx = b.applier.applyCollabEvent(name, text);
            // A dropped event must not produce events of its own.
            EXPECT_TRUE(fx.effects.events.empty()) << c.label;
        }
        EXPECT_EQ(b.ids(), layers) << c.label;
        EXPECT_EQ(b.pixels("ink"), ink) << c.label;
        EXPECT_EQ(b.core.history().depth(), depth) << c.label;
        EXPECT_EQ(b.applier.activeRemoteStrokes(), 0u) << c.label;
    }
    // Points far outside the sketch, and not numbers at all, finish quickly and stay on the named layer.
    Peer b("user-b");
    auto background = b.pixels("layer-1");
    // The begin uses the default payload on ink; the end carries the far and NaN points.
    b.applier.applyCollabStroke("stroke:begin", begin({}));
    b.applier.applyCollabStroke("stroke:end",
                                payload({{"strokeId", "s-9"}, {"userId", "user-a"}, {"points", far}}));
    // Only layer-1 is compared, so the stroke may mark ink but must not spill onto another layer.
    EXPECT_EQ(b.pixels("layer-1"), background);
}

TEST(RemoteStrokes, StrokesOfSeveralPeersRunSideBySide) {
    // Three engines: a draws with the pen, c with the pencil along a wave 20 pixels further in y,
    // and b receives both.
    Peer a("user-a"), c("user-c"), b("user-b");
    a.core.setTool(Tool::Pen);
    c.core.setTool(Tool::Pencil);
    c.core.setCollab("user-c", true);
    std::vector<CollabEvent> fromA, fromC;
    auto pa = wave(), pc = wave();
    for (auto& p : pc)
        p.y += 20;
    // Both strokes are built complete on their senders before any event is relayed.
    collect(fromA, a.tools.beginStroke(pa[0], "mouse", "a-1").effects);
    collect(fromC, c.tools.beginStroke(pc[0], "mouse", "c-1").effects);
    collect(fromA, a.tools.addStrokePoints(std::span(pa).subspan(1)).effects);
    collect(fromC, c.tools.addStrokePoints(std::span(pc).subspan(1)).effects);
    collect(fromA, a.tools.endStroke().effects);
    collect(fromC, c.tools.endStroke().effects);
    // Interleaved on the wire.
    for (std::size_t i = 0; i < std::max(fromA.size(), fromC.size()); ++i) {
        // Event i of a and then event i of c, so the begins, points and ends of the two strokes
        // alternate on b.
        if (i < fromA.size())
            relay({fromA[i]}, a, b);
        if (i < fromC.size())
            relay({fromC[i]}, c, b);
    }
    // Each stroke was tracked on its own and both ended.
    EXPECT_EQ(b.applier.activeRemoteStrokes(), 0u);
    // A fresh peer's ink has no strokes, so any difference shows the remote strokes landed.
    EXPECT_NE(b.pixels("ink"), Peer("x").pixels("ink"));
}

TEST(LayerEvents, ApplyAsTheirSenderMeantThem) {
    Peer b("user-b");
    auto depth = b.core.history().depth();
    // Every event is stamped as user-a, so the receiver treats it as remote.
    auto apply = [&](const char* name, Json j, Raster const* picture = nullptr) {
        j["userId"] = "user-a";
        return b.applier.applyCollabEvent(name, j.dump(), picture).effects;
    };
    // An index of 99, past the end, puts the layer last in the list; index 0 puts it first.
    apply("layer:add",
          {{"layerId", "p-1"}, {"name", "Peer"}, {"visible", true}, {"opacity", 70}, {"index", 99}});
    EXPECT_EQ(b.ids(), (std::vector<std::string>{"layer-1", "ink", "p-1"}));
    apply("layer:add", {{"layerId", "p-0"}, {"name", "Low"}, {"index", 0}});
    EXPECT_EQ(b.ids(), (std::vector<std::string>{"p-0", "layer-1", "ink", "p-1"}));

    // Fields absent from an update keep their earlier values.
    apply("layer:update", {{"layerId", "p-1"}, {"visible", false}});
    auto const& meta = b.core.layer("p-1")->meta;
    EXPECT_FALSE(meta.visible);
    EXPECT_EQ(meta.name, "Peer");
    EXPECT_EQ(meta.opacity, 70);

    // A reorder naming every layer exactly once is applied as given.
    apply("layer:reorder", {{"order", {"layer-1", "ink", "p-1", "p-0"}}});
    EXPECT_EQ(b.ids(), (std::vector<std::string>{"layer-1", "ink", "p-1", "p-0"}));

    // A picture of another size lands at the origin, cut to the sketch.
    Raster picture(400, 10);
    // A 400 by 10 picture on a 160 by 120 sketch: columns past 159 are dropped, and rows from 10
    // on stay transparent.
    picture.fill(9, 8, 7, 255);
    auto fx = apply("layer:pixels", {{"layerId", "ink"}}, &picture);
    EXPECT_TRUE(fx.dirty);
    EXPECT_EQ(b.core.layerPixels("ink")->pixel(159, 9)[0], 9);
    EXPECT_EQ(b.core.layerPixels("ink")->pixel(0, 10)[3], 0);

    // Deleting ink leaves the other three in place and makes p-0 active.
    apply("layer:delete", {{"layerId", "ink"}});
    EXPECT_EQ(b.ids(), (std::vector<std::string>{"layer-1", "p-1", "p-0"}));
    EXPECT_EQ(b.core.activeLayerId(), "p-0");
    // Undoing the deletion restores ink at its old position with the picture's pixels.
    apply("layer:delete:undo", {{"layerId", "ink"}});
    EXPECT_EQ(b.ids(), (std::vector<std::string>{"layer-1", "ink", "p-1", "p-0"}));
    EXPECT_EQ(b.core.layerPixels("ink")->pixel(5, 5)[0], 9);
    apply("layer:delete:redo", {{"layerId", "ink"}});
    EXPECT_FALSE(b.core.layer("ink"));

    // Creates a text layer whose record is stored as JSON in meta.text; the null userFontId is
    // left out of the record, and the new layer does not become active.
    apply("text:upsert", {{"layerId", "t-1"},
                          {"content", "hi"},
                          {"x", 3},
                          {"y", 4},
                          {"fontSize", 20},
                          {"color", "#000000"},
                          {"userFontId", nullptr},
                          {"bold", false},
                          {"italic", true},
                          {"opacity", 50},
                          {"layerName", "Hello"}});
    auto const* text = b.core.layer("t-1");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->meta.isText());
    EXPECT_EQ(Json::parse(*text->meta.text)["italic"], true);
    EXPECT_FALSE(Json::parse(*text->meta.text).contains("userFontId"));
    EXPECT_NE(b.core.activeLayerId(), "t-1");
    // A second upsert for the same id rewrites the record and asks for the layer to be rasterized
    // again.
    fx = apply("text:upsert", {{"layerId", "t-1"},
                               {"content", "bye"},
                               {"x", 3},
                               {"y", 4},
                               {"fontSize", 20},
                               {"color", "#000000"},
                               {"opacity", 50},
                               {"layerName", "Hello"}});
    EXPECT_EQ(fx.rasterize, std::vector<std::string>{"t-1"});
    EXPECT_EQ(Json::parse(*b.core.layer("t-1")->meta.text)["content"], "bye");
    apply("text:delete", {{"layerId", "t-1"}});
    EXPECT_FALSE(b.core.layer("t-1"));

    // A restore inserts a raster layer at index 1 with the picture's pixels.
    apply("layer:restore",
          {{"layerId", "r-1"},
           {"name", "Back"},
           {"isBackground", false},
           {"visible", true},
           {"opacity", 40},
           {"isText", false},
           {"isShape", false},
           {"index", 1}},
          &picture);
    EXPECT_EQ(b.ids()[1], "r-1");
    EXPECT_EQ(b.core.layerPixels("r-1")->pixel(1, 1)[1], 8);
    // None of these remote changes reached the receiver's history.
    EXPECT_EQ(b.core.history().depth(), depth);
}

TEST(LayerEvents, ClearWhileDrawingAndUndoClear) {
    Peer b("user-b");
    // A local layer plus an unfinished pen stroke on the receiver.
    b.core.addLayer("mine");
    b.core.setTool(Tool::Pen);
    b.tools.beginStroke({10, 10, 1, 0.0}, "mouse", "local");
    b.tools.addStrokePoints(wave());
    b.tools.renderFrame();
    auto layers = b.ids();
    // A remote clear cancels the local stroke, leaves only the base layer and produces no events.
    auto fx = b.applier.applyCollabHistory("canvas:clear", payload({{"userId", "user-a"}}));
    EXPECT_FALSE(b.tools.isDrawing());
    EXPECT_TRUE(fx.events.empty());
    EXPECT_EQ(b.ids(), std::vector<std::string>{"layer-1"});
    // Undoing the clear brings back every layer but not the cancelled stroke, so mine holds 160 *
    // 120 * 4 = 76800 zero bytes.
    b.applier.applyCollabHistory("canvas:undo-clear", payload({{"userId", "user-a"}}));
    EXPECT_EQ(b.ids(), layers);
    EXPECT_EQ(b.pixels("mine"), std::vector<uint8_t>(160 * 120 * 4, 0)) << "the cancelled stroke stays gone";
}

TEST(LayerEvents, FillAppliesWithThePeersColourAndNoHistory) {
    Peer a("user-a"), b("user-b");
    // Different colours on each side show which one the applied fill uses.
    a.tools.settings().color = {1, 200, 3};
    b.tools.settings().color = {50, 50, 50};
    auto depth = b.core.history().depth();
    // The fill yields exactly one event, which carries what the receiver needs to repeat it.
    auto fill = a.tools.performFill("ink", 20.5, 30.25, false, "fill-1");
    ASSERT_EQ(fill.effects.events.size(), 1u);
    relay(fill.effects.events, a, b);
    EXPECT_EQ(b.pixels("ink"), a.pixels("ink"));
    // The receiver's own colour setting is untouched by the remote fill.
    EXPECT_EQ(b.tools.settings().color, (brush::Rgb{50, 50, 50}));
    EXPECT_EQ(b.core.history().depth(), depth);
}

// Undo and redo of structure steps send the difference between the two stacks; a peer
// that applies it ends with the sender's layers.
TEST(StackDifference, PeersFollowUndoAndRedoOfStructureSteps) {
    Peer a("user-a"), b("user-b");
    // Both ink layers start identical, so the per-layer byte checks begin equal.
    a.core.layerPixels("ink")->fill(0, 0, 255, 255);
    b.core.layerPixels("ink")->fill(0, 0, 255, 255);
    // Asserts the same ids in the same order, then matching name, visibility, opacity and bytes
    // for every layer.
    auto same = [&](const char* when) {
        ASSERT_EQ(b.ids(), a.ids()) << when;
        for (auto const& l : a.core.layers()) {
            auto const& m = b.core.layer(l.meta.id)->meta;
            EXPECT_EQ(m.name, l.meta.name) << when;
            EXPECT_EQ(m.visible, l.meta.visible) << when;
            EXPECT_EQ(m.opacity, l.meta.opacity) << when;
            EXPECT_EQ(b.pixels(l.meta.id), a.pixels(l.meta.id)) << when << " " << l.meta.id;
        }
    };
    std::vector<CollabEvent> events;
    // Keeps only the latest step's events, so names reports that step alone.
    auto step = [&](Effects const& fx) {
        events = fx.events;
        relay(events, a, b);
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (auto const& e : events)
            out.push_back(e.name);
        return out;
    };
    step(a.core.addLayer("top"));
    step(a.core.reorderLayer("top", "layer-1"));
    same("after a reorder");
    step(a.core.removeLayer("ink"));
    same("after a removal");
    step(a.core.undo());
    // Undoing a removal sends the layer back and then its pixels, taken from the sender's raster.
    EXPECT_EQ(names(), (std::vector<std::string>{"layer:add", "layer:pixels"}));
    same("after undoing the removal");
    step(a.core.redo());
    EXPECT_EQ(names(), std::vector<std::string>{"layer:delete"});
    same("after redoing it");
    // The first undo reverts the removal again and the second reverts the reorder, which sends
    // only the new order.
    step(a.core.undo());
    step(a.core.undo());
    EXPECT_EQ(names(), std::vector<std::string>{"layer:reorder"});
    same("after undoing the reorder");
    step(a.core.clearAll());
    same("after a clear");
    step(a.core.undo());
    // Undoing a clear travels as a single canvas:undo-clear.
    EXPECT_EQ(names(), std::vector<std::string>{"canvas:undo-clear"});
    same("after undoing the clear");
}
