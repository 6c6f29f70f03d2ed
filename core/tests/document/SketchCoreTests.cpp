/*
 * Tests of the document core: the layer list, undo and redo of pixel and layer changes, opacity
 * and naming rules, reference images, collaboration events, loading, flattening, previews, and the
 * size and layer limits. Each test drives SketchCore through its public calls and checks layer
 * ids, pixels, history depth and the Effects flags and events that each call returns. The helpers
 * write single pixels straight into layer memory, make strokes the way brush code does with
 * beginStroke, ensure and endStroke, and turn raster layers into text layers by editing their
 * metadata in place.
 */
#include "document/DocumentFormat.h"
#include "document/Flatten.h"
#include "document/PixelBuffers.h"
#include "document/SketchCore.h"
#include "raster/Bitmap.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pm;
using Json = nlohmann::json;

namespace {

// Ids in the order core.layers() holds them; tests compare whole vectors, so the order is checked
// as well as which layers exist.
std::vector<std::string> ids(SketchCore const& core) {
    std::vector<std::string> out;
    for (auto const& l : core.layers())
        out.push_back(l.meta.id);
    return out;
}

// Event names in the order the action emitted them, so a test can check the whole sequence and not
// just that one event appears.
std::vector<std::string> eventNames(Effects const& fx) {
    std::vector<std::string> out;
    for (auto const& e : fx.events)
        out.push_back(e.name);
    return out;
}

// Writes straight into the layer's pixels with no call into the history: red channel only, green
// and blue zero, opaque unless an alpha is given.
void paint(SketchCore& core, std::string const& id, int x, int y, std::uint8_t r, std::uint8_t a = 255) {
    auto* p = core.layerPixels(id)->pixel(x, y);
    p[0] = r;
    p[1] = p[2] = 0;
    p[3] = a;
}

std::uint8_t const* at(SketchCore& core, std::string const& id, int x, int y) {
    return core.layerPixels(id)->pixel(x, y);
}

// A stroke the way the brush code makes one: ensure, draw, end.
Effects stroke(SketchCore& core, std::string const& id, int x, int y, std::uint8_t r) {
    // beginStroke comes first; ensure then covers the one-pixel rectangle before paint changes it,
    // so endStroke can record what the pixel was and undo can put it back.
    core.beginStroke(id);
    core.strokeSnapshot()->ensure({static_cast<double>(x), static_cast<double>(y), 1, 1});
    paint(core, id, x, y, r);
    return core.endStroke();
}

// Metadata for beginLoad; the flag picks the Background kind, and the loading test shows such a
// layer is filled white while a Raster one starts transparent.
LayerMeta meta(std::string id, std::string name, bool background = false) {
    LayerMeta m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.kind = background ? pm::LayerKind::Background : pm::LayerKind::Raster;
    return m;
}

// Text layers are made by the text tool; here a raster layer is turned into one.
void makeText(SketchCore& core, std::string const& id, std::string record) {
    // core.layer exposes the metadata as const, so the cast is what lets the test change the kind
    // and text record of an existing layer.
    auto& meta = const_cast<LayerMeta&>(core.layer(id)->meta);
    meta.kind = LayerKind::Text;
    meta.text = std::move(record);
}

// A solid, opaque picture of the given size and colour, used as the content of reference images.
Raster picture(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Raster p(w, h);
    p.fill(r, g, b, 255);
    return p;
}

} // namespace

TEST(SketchCore, StartsWithOneWhiteBackground) {
    SketchCore core(300, 200);
    ASSERT_EQ(ids(core), std::vector<std::string>{"layer-1"});
    auto const& bg = core.layers()[0].meta;
    EXPECT_EQ(bg.name, "Background");
    EXPECT_TRUE(bg.isBackground());
    EXPECT_EQ(core.activeLayerId(), "layer-1");
    EXPECT_EQ(at(core, "layer-1", 299, 199)[0], 255);
    EXPECT_EQ(at(core, "layer-1", 299, 199)[3], 255);
    EXPECT_FALSE(core.canUndo());
    // The 300x200 canvas gives a 72x48 thumbnail, which keeps the 3:2 shape of the document.
    auto const& thumb = core.layerThumbnail("layer-1");
    EXPECT_EQ(thumb.width(), 72);
    EXPECT_EQ(thumb.height(), 48);
}

TEST(SketchCore, AddedLayersAreNamedByCounterAndUndoneOneByOne) {
    SketchCore core(64, 64);
    for (auto id : {"a", "b", "c"}) {
        auto fx = core.addLayer(id);
        EXPECT_TRUE(fx.layersChanged && fx.historyChanged && fx.dirty && fx.render);
        EXPECT_EQ(core.activeLayerId(), id);
        EXPECT_EQ(core.layers().back().meta.id, id);
    }
    // Names come from a counter of added layers, so index 1 is "Layer 1" and the third add, at
    // index 3, is "Layer 3".
    EXPECT_EQ(core.layers()[1].meta.name, "Layer 1");
    EXPECT_EQ(core.layers()[3].meta.name, "Layer 3");
    EXPECT_EQ(core.historyBytes(), 0u); // new layers are empty: no tiles stored
    core.undo();
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "a", "b"}));
    // After the add of "c" is undone, "b", now on top, is the active layer.
    EXPECT_EQ(core.activeLayerId(), "b");
    core.undo();
    core.undo();
    EXPECT_EQ(ids(core), std::vector<std::string>{"layer-1"});
    EXPECT_FALSE(core.canUndo());
    core.redo();
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "a"}));
}

TEST(SketchCore, RemovalPicksTheTopmostDrawableAndUndoBringsTheLayerBack) {
    SketchCore core(64, 64);
    core.addLayer("a");
    core.addLayer("b");
    paint(core, "a", 3, 3, 77);
    core.addLayer("top");
    makeText(core, "top", R"({"content":"hi"})"); // the new active layer must skip it
    core.setActiveLayer("a");
    auto fx = core.removeLayer("a");
    // With "a" gone, "top" is a text layer and is skipped, so "b" becomes active as the topmost
    // layer that can be painted on.
    EXPECT_EQ(core.activeLayerId(), "b");
    EXPECT_EQ(eventNames(fx), std::vector<std::string>{}); // no session attached

    core.undo();
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "a", "b", "top"}));
    // Undo brings back the layer's name and its painted pixel as well as its id and place in the
    // list.
    EXPECT_EQ(core.layers()[1].meta.name, "Layer 1");
    EXPECT_EQ(at(core, "a", 3, 3)[0], 77);
    core.redo();
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "b", "top"}));

    // The background and the last layer cannot go; nothing is recorded.
    size_t depth = core.history().depth();
    EXPECT_FALSE(core.removeLayer("layer-1").layersChanged);
    EXPECT_FALSE(core.removeLayer("missing").layersChanged);
    EXPECT_EQ(core.history().depth(), depth);
}

TEST(SketchCore, OpacityIsRoundedAndClamped) {
    SketchCore core(8, 8);
    struct Case {
        double in;
        int stored;
    };
    // Rounding is half up and the result is clamped to 1..100: 0 and -7 give 1, 150.4 gives 100,
    // 42.5 gives 43, 42.49 gives 42 and 1.5 gives 2.
    for (auto c :
         {Case{0, 1}, Case{150.4, 100}, Case{42.5, 43}, Case{42.49, 42}, Case{-7, 1}, Case{1.5, 2}}) {
        core.setLayerOpacity("layer-1", c.in);
        EXPECT_EQ(core.layers()[0].meta.opacity, c.stored) << c.in;
    }
    // NaN is ignored, so the opacity stays at 2 from the last case.
    core.setLayerOpacity("layer-1", std::nan(""));
    EXPECT_EQ(core.layers()[0].meta.opacity, 2);

    // A captured slider drag is one entry, pushed on release.
    core.setLayerOpacity("layer-1", 50, true);
    core.setLayerOpacity("layer-1", 60, true);
    // Captured changes push nothing yet; commitVectorTransform pushes one entry, and undoing it
    // returns to 2, the value from before the drag.
    EXPECT_FALSE(core.canUndo());
    core.commitVectorTransform();
    core.undo();
    EXPECT_EQ(core.layers()[0].meta.opacity, 2);
}

TEST(SketchCore, RenameTrimsAndRefusesBlanksAndReferences) {
    SketchCore core(8, 8);
    core.renameLayer("layer-1", "  Paper  ");
    EXPECT_EQ(core.layers()[0].meta.name, "Paper");
    EXPECT_FALSE(core.renameLayer("layer-1", " \t ").layersChanged);
    EXPECT_EQ(core.layers()[0].meta.name, "Paper");
    // References cannot be renamed; the refusal reports layersChanged as false.
    core.addReference("ref", "data:image/png;base64,AAAA", picture(4, 4, 0, 0, 0));
    EXPECT_FALSE(core.renameLayer("ref", "x").layersChanged);
}

TEST(SketchCore, ReorderLandsAtTheTargetsFormerIndex) {
    SketchCore core(8, 8);
    core.addLayer("a");
    core.addLayer("b");
    core.addLayer("c");
    core.reorderLayer("a", "c"); // moving up: above the target
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "b", "c", "a"}));
    core.reorderLayer("a", "b"); // moving down: below the target
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "a", "b", "c"}));
    // Reordering a layer onto itself is refused and records nothing.
    EXPECT_FALSE(core.reorderLayer("a", "a").layersChanged);
    // One undo takes back only the second reorder, so the order from after the first one returns.
    core.undo();
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "b", "c", "a"}));
}

TEST(SketchCore, ARedoneAddBringsBackABlankLayerAndItsStrokesRedoOnIt) {
    SketchCore core(300, 300);
    core.addLayer("a");
    // The stroke adds its own entry, so two undos take back the stroke and then the add; the first
    // redo brings the layer back blank (alpha 0 at the stroke), and the second paints the stroke
    // again on it.
    stroke(core, "a", 270, 20, 7);
    core.undo();
    core.undo();
    core.redo();
    ASSERT_EQ(ids(core), (std::vector<std::string>{"layer-1", "a"}));
    EXPECT_EQ(at(core, "a", 270, 20)[3], 0);
    core.redo();
    EXPECT_EQ(at(core, "a", 270, 20)[0], 7);
    EXPECT_EQ(at(core, "a", 270, 20)[3], 255);
}

TEST(SketchCore, ClearIsUndoableWithTheActiveLayerRule) {
    SketchCore core(300, 300);
    core.addLayer("a");
    paint(core, "a", 280, 280, 9);
    paint(core, "layer-1", 1, 1, 5);
    core.setActiveLayer("a");
    // clearAll leaves only a white layer-1, sets the layer counter back to 1 and is still a single
    // undoable step.
    auto fx = core.clearAll();
    EXPECT_EQ(ids(core), std::vector<std::string>{"layer-1"});
    EXPECT_EQ(at(core, "layer-1", 1, 1)[0], 255);
    EXPECT_EQ(core.layerCounter(), 1);
    EXPECT_TRUE(core.canUndo());

    core.undo();
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "a"}));
    EXPECT_EQ(core.activeLayerId(), "layer-1"); // the old list had layer-1
    EXPECT_EQ(at(core, "layer-1", 1, 1)[0], 5);
    EXPECT_EQ(at(core, "a", 280, 280)[0], 9);
    EXPECT_EQ(core.layers()[1].meta.name, "Layer 1");
    core.redo();
    EXPECT_EQ(ids(core), std::vector<std::string>{"layer-1"});
    EXPECT_EQ(at(core, "layer-1", 1, 1)[0], 255);

    // Without a layer-1 in the old list, the top layer becomes active.
    SketchCore other(8, 8);
    // beginLoad and adoptPending replace the list with "x" and "y", so the old list that undo
    // returns to has no layer-1.
    other.beginLoad({meta("x", "X"), meta("y", "Y")});
    other.adoptPending();
    other.clearAll();
    other.undo();
    EXPECT_EQ(other.activeLayerId(), "y");
}

TEST(SketchCore, EmptyStrokeIsAnUndoStepButANoOpFillIsNot) {
    SketchCore core(64, 64);
    // An empty stroke still records an entry whose diff is empty, while a fill that changes no
    // tile records nothing and reports no history change.
    core.beginStroke("layer-1");
    core.strokeSnapshot()->ensure({0, 0, 10, 10});
    auto fx = core.endStroke();
    EXPECT_TRUE(fx.historyChanged);
    ASSERT_EQ(core.history().depth(), 1u);
    EXPECT_TRUE(core.history().peek()->diff.isEmpty());

    TileDiff none{64, 64, 256, {}};
    auto fill = core.pushPixelEntry("layer-1", none, "fill");
    EXPECT_FALSE(fill.historyChanged);
    EXPECT_EQ(core.history().depth(), 1u);
}

TEST(SketchCore, StartingAStrokeDropsTheRedoStepsAtOnce) {
    SketchCore core(64, 64);
    stroke(core, "layer-1", 1, 1, 10);
    stroke(core, "layer-1", 2, 2, 20);
    core.undo();
    core.undo();
    EXPECT_EQ(at(core, "layer-1", 1, 1)[0], 255);
    EXPECT_TRUE(core.canRedo());
    // Beginning a stroke clears the redo steps at once, before any pixel changes, and reports
    // historyChanged; cancelling the stroke does not bring them back.
    auto fx = core.beginStroke("layer-1");
    EXPECT_FALSE(core.canRedo());
    EXPECT_TRUE(fx.historyChanged);
    core.cancelStroke();
    EXPECT_FALSE(core.canRedo());

    // Undo while drawing cancels the stroke and puts its pixels back.
    stroke(core, "layer-1", 3, 3, 30);
    core.beginStroke("layer-1");
    core.strokeSnapshot()->ensure({5, 5, 1, 1});
    paint(core, "layer-1", 5, 5, 1);
    // Undo during an open stroke cancels it, restoring (5,5), and also undoes the finished stroke
    // before it, so (3,3) is white again.
    core.undo();
    EXPECT_EQ(at(core, "layer-1", 5, 5)[0], 255);
    EXPECT_EQ(at(core, "layer-1", 3, 3)[0], 255);
}

TEST(SketchCore, UndoWithNothingToUndoCallsNothing) {
    SketchCore core(8, 8);
    // With nothing to undo, every flag checked here comes back false.
    auto fx = core.undo();
    EXPECT_FALSE(fx.historyChanged || fx.layersChanged || fx.selectionChanged || fx.render);
}

TEST(SketchCore, FloatingMarqueeAndDrawingSelectionSteps) {
    SketchCore core(64, 64);
    stroke(core, "layer-1", 1, 1, 10);
    // The floating marquee is an undo step of its own above the stroke, so the first undo removes
    // only the marquee.
    core.setFloatingMarquee(true);
    EXPECT_TRUE(core.canUndo());
    auto fx = core.undo();
    EXPECT_TRUE(fx.historyChanged);
    EXPECT_EQ(at(core, "layer-1", 1, 1)[0], 10); // only the marquee went
    EXPECT_FALSE(core.floatingMarquee());

    // A selection activated after a stroke: undo first removes the selection and
    // sets the stroke aside; redo brings both back without replaying pixels.
    core.activateDrawingSelection(std::make_shared<SelectionMask>());
    fx = core.undo();
    EXPECT_TRUE(fx.selectionChanged);
    EXPECT_FALSE(core.drawingSelection());
    EXPECT_EQ(core.history().depth(), 0u);
    EXPECT_EQ(at(core, "layer-1", 1, 1)[0], 10);
    EXPECT_TRUE(core.canRedo());
    fx = core.redo();
    EXPECT_TRUE(fx.selectionChanged);
    EXPECT_TRUE(core.drawingSelection());
    EXPECT_EQ(core.history().depth(), 1u);
    // With the selection back at its base depth, the next undo removes it again.
    EXPECT_TRUE(core.canUndo());
}

TEST(SketchCore, ActiveLayerRemembersWhereTextAndShapeEditsCameFrom) {
    SketchCore core(8, 8);
    core.addLayer("paint");
    core.addLayer("words");
    makeText(core, "words", "{}");
    core.setActiveLayer("paint");
    core.setActiveLayer("words");
    EXPECT_EQ(core.selectedTextLayerId(), "words");
    core.setActiveLayer("layer-1"); // a raster target forgets the remembered layer
    core.setActiveLayer("words");
    // Goes back to layer-1, the layer that was active just before "words", and reports a layer
    // change.
    auto fx = core.restoreActiveLayerAfterText();
    EXPECT_EQ(core.activeLayerId(), "layer-1");
    EXPECT_TRUE(fx.layersChanged);
    // Without a remembered layer: the nearest usable layer below.
    core.setActiveLayer("words");
    core.removeLayer("layer-1");         // refused: background
    core.restoreActiveLayerAfterShape(); // not a shape layer: nothing but forgetting
    EXPECT_EQ(core.activeLayerId(), "words");
}

TEST(SketchCore, ReferenceKnockOutAndPaperRestore) {
    SketchCore core(4, 2);
    auto* bg = core.layerPixels("layer-1");
    std::uint8_t grey[] = {128, 128, 128, 255};
    std::uint8_t light[] = {255, 200, 200, 255};
    std::uint8_t half[] = {0, 0, 0, 128};
    std::memcpy(bg->pixel(1, 0), grey, 4);
    std::memcpy(bg->pixel(2, 0), light, 4);
    std::memcpy(bg->pixel(3, 0), half, 4);

    // Adding a reference knocks the paper out; for these pixels alpha becomes 255 minus the
    // smallest channel, and the colour is the one that looks the same over white.
    auto fx = core.addReference("ref", "data:image/png;base64,AAAA", picture(2, 1, 0, 0, 255));
    EXPECT_EQ(ids(core), (std::vector<std::string>{"ref", "layer-1"}));
    EXPECT_EQ(core.activeLayerId(), "ref");
    struct Case {
        int x;
        std::array<int, 4> rgba;
    };
    // White at x=0 becomes fully transparent; grey 128 becomes black at alpha 127; pink
    // (255,200,200) becomes pure red at alpha 55; the half-transparent black at x=3 stays as it
    // was.
    for (auto c : {Case{0, {0, 0, 0, 0}}, Case{1, {0, 0, 0, 127}}, Case{2, {255, 0, 0, 55}},
                   Case{3, {0, 0, 0, 128}}}) {
        auto const* p = bg->pixel(c.x, 0);
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), c.rgba) << "x=" << c.x;
    }
    // Cover fit: a 2x1 picture on a 4x2 document fills it exactly.
    auto const& placed = *core.layer("ref")->meta.referenceImage;
    EXPECT_DOUBLE_EQ(placed.width, 4);
    EXPECT_DOUBLE_EQ(placed.height, 2);
    EXPECT_EQ(at(core, "ref", 3, 1)[2], 255);

    core.addReference("ref2", "data:image/png;base64,BBBB", picture(1, 1, 9, 9, 9));
    // The second reference is named from its own count, "Reference 2", and goes after "ref" and
    // before layer-1 in the list.
    EXPECT_EQ(core.layer("ref2")->meta.name, "Reference 2");
    EXPECT_EQ(ids(core), (std::vector<std::string>{"ref", "ref2", "layer-1"}));

    core.removeLayer("ref2");
    EXPECT_EQ(bg->pixel(0, 0)[3], 0); // a reference remains: paper stays knocked out
    core.removeLayer("ref");
    // With no reference left the paper is made opaque again: transparent becomes white, grey 128
    // stays, and black at alpha 128 becomes 127 grey, how it looked over white.
    for (auto c :
         {Case{0, {255, 255, 255, 255}}, Case{1, {128, 128, 128, 255}}, Case{3, {127, 127, 127, 255}}}) {
        auto const* p = bg->pixel(c.x, 0);
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), c.rgba) << "x=" << c.x;
    }
    // Undoing the removal brings back the knocked-out paper exactly.
    core.undo();
    EXPECT_EQ(bg->pixel(2, 0)[3], 55);
    EXPECT_EQ(bg->pixel(0, 0)[3], 0);
}

TEST(SketchCore, ReferencePlacementDragAndCommit) {
    SketchCore core(100, 50);
    core.addReference("ref", "data:x", picture(10, 10, 0, 0, 0));
    auto const& p = *core.layer("ref")->meta.referenceImage;
    EXPECT_DOUBLE_EQ(p.x, 0);
    EXPECT_DOUBLE_EQ(p.y, -25); // overflows top and bottom, centred
    size_t depth = core.history().depth();
    core.beginReferenceTransform("ref");
    core.updateReferencePlacement("ref", 30, 30, 30, 30);
    EXPECT_DOUBLE_EQ(core.layer("ref")->meta.referenceImage->width, 8);
    EXPECT_DOUBLE_EQ(core.layer("ref")->meta.referenceImage->height, 8);
    // The drag is recorded once, when committed, adding one entry, and undoing it returns y to
    // -25.
    core.commitReferenceTransform();
    EXPECT_EQ(core.history().depth(), depth + 1);
    core.undo();
    EXPECT_DOUBLE_EQ(core.layer("ref")->meta.referenceImage->y, -25);

    // A transform that ends where it began records nothing.
    core.beginReferenceTransform("ref");
    core.commitReferenceTransform();
    EXPECT_EQ(core.history().depth(), depth);
}

TEST(SketchCore, EventsAreSentOnlyWhileASessionIsAttached) {
    SketchCore core(64, 64);
    core.addLayer("a");
    stroke(core, "a", 1, 1, 10); // made before the session
    // From here on, actions carry events tagged with the user id "me".
    core.setCollab("me", true);
    auto fx = core.addLayer("b");
    ASSERT_EQ(eventNames(fx), std::vector<std::string>{"layer:add"});
    auto add = Json::parse(fx.events[0].payload);
    // Index 2 counts from the bottom of the list: layer-1 is at 0 and "a" at 1.
    EXPECT_EQ(add["index"], 2);
    EXPECT_EQ(add["userId"], "me");
    EXPECT_EQ(add["name"], "Layer 2");

    EXPECT_EQ(eventNames(core.toggleLayerVisibility("b")), std::vector<std::string>{"layer:update"});
    // The opacity update's payload carries no name field.
    EXPECT_FALSE(Json::parse(core.setLayerOpacity("b", 40).events[0].payload).contains("name"));

    // Undo of a pre-session stroke sends the whole layer.
    core.undo(); // visibility is not an entry: undoes the add of "b"
    fx = core.undo();
    ASSERT_EQ(eventNames(fx), std::vector<std::string>{"layer:undo"});
    EXPECT_EQ(fx.events[0].pixelsLayerId, "a");

    fx = core.redo();
    ASSERT_EQ(eventNames(fx), std::vector<std::string>{"layer:redo"});
    fx = core.redo(); // the add of "b" again
    // Redoing an add announces the layer first and then sends its pixels.
    EXPECT_EQ(eventNames(fx), (std::vector<std::string>{"layer:add", "layer:pixels"}));

    // Undo of a removal: add + pixels, and no reorder when the order is unchanged.
    core.removeLayer("a");
    fx = core.undo();
    EXPECT_EQ(eventNames(fx), (std::vector<std::string>{"layer:add", "layer:pixels"}));
    // The restored "a" is announced at index 1, where it was before removal.
    EXPECT_EQ(Json::parse(fx.events[0].payload)["index"], 1);

    fx = core.clearAll();
    EXPECT_EQ(eventNames(fx), std::vector<std::string>{"canvas:clear"});
    EXPECT_EQ(eventNames(core.undo()), std::vector<std::string>{"canvas:undo-clear"});

    // Applying a peer's change records nothing and sends nothing.
    core.setApplyingRemote(true);
    fx = core.addLayer("peer");
    core.setApplyingRemote(false);
    EXPECT_TRUE(fx.events.empty());
    EXPECT_TRUE(fx.dirty);
    EXPECT_FALSE(fx.historyChanged);

    // A removed text layer is announced as text.
    core.addLayer("t");
    makeText(core, "t", R"({"content":"hi","x":1,"y":2})");
    EXPECT_EQ(eventNames(core.removeLayer("t")), std::vector<std::string>{"text:delete"});
    fx = core.undo();
    ASSERT_EQ(eventNames(fx).front(), "text:upsert");
    auto upsert = Json::parse(fx.events[0].payload);
    EXPECT_EQ(upsert["content"], "hi");
    // The record had no userFontId, so it is sent as null, and the layer is listed in
    // fx.rasterize.
    EXPECT_TRUE(upsert["userFontId"].is_null());
    EXPECT_EQ(fx.rasterize, std::vector<std::string>{"t"});
}

TEST(SketchCore, LoadingAndApplyingAPictureEmptyTheHistory) {
    SketchCore core(40, 20);
    core.addLayer("a");
    // The pending layers are built apart from the current list; adoptPending swaps them in,
    // empties the history, makes the first layer active and sets the counter to the number loaded.
    auto& pending = core.beginLoad({meta("bg", "Background", true), meta("top", "Top")});
    EXPECT_EQ(pending[0].canvas->pixel(0, 0)[0], 255); // background filled white
    EXPECT_EQ(pending[1].canvas->pixel(0, 0)[3], 0);
    auto fx = core.adoptPending();
    EXPECT_EQ(ids(core), (std::vector<std::string>{"bg", "top"}));
    EXPECT_EQ(core.activeLayerId(), "bg");
    EXPECT_EQ(core.layerCounter(), 2);
    EXPECT_FALSE(core.canUndo());
    EXPECT_TRUE(fx.historyChanged);

    // applyReference replaces the document with a reference as layer-1 and an empty, active
    // layer-2; the 20x20 picture is scaled to cover 40x20, so (20,10) is green.
    core.applyReference("data:pic", picture(20, 20, 0, 255, 0));
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "layer-2"}));
    EXPECT_TRUE(core.layer("layer-1")->meta.isReference());
    EXPECT_EQ(core.activeLayerId(), "layer-2");
    EXPECT_EQ(at(core, "layer-2", 0, 0)[3], 0);
    EXPECT_EQ(at(core, "layer-1", 20, 10)[1], 255);

    Raster big = picture(60, 5, 9, 9, 9);
    core.loadBlank(&big); // cropped at the right, white below
    EXPECT_EQ(at(core, "layer-1", 39, 4)[0], 9);
    EXPECT_EQ(at(core, "layer-1", 39, 5)[0], 255);
}

TEST(SketchCore, FlattenIsOverWhiteWhateverTheBackground) {
    SketchCore core(4, 4);
    // The background is hidden, yet the flatten still sits over white: black at 50% opacity gives
    // 127, and unpainted pixels stay white.
    core.toggleLayerVisibility("layer-1");
    core.addLayer("a");
    paint(core, "a", 0, 0, 0);
    core.setLayerOpacity("a", 50);
    auto const& flat = core.compositeCanvas();
    EXPECT_EQ(flat.pixel(0, 0)[0], 127);
    EXPECT_EQ(flat.pixel(0, 0)[3], 255);
    EXPECT_EQ(flat.pixel(3, 3)[0], 255);

    SketchCore wide(4000, 1000);
    // A 4000x1000 document gives a 320x80 preview and a 1920x480 still, the shape of the document
    // kept at the target width.
    EXPECT_EQ(wide.preview(320).width(), 320);
    EXPECT_EQ(wide.preview(320).height(), 80);
    EXPECT_EQ(wide.still(1920).width(), 1920);
    EXPECT_EQ(wide.still(1920).height(), 480);
    SketchCore small(100, 50);
    EXPECT_EQ(small.still(1920).width(), 100); // never scaled up
}

// The preview and the still are composited a band at a time; they must look exactly
// like downscaling the full composite, including boxes that straddle bands unevenly.
TEST(SketchCore, PreviewMatchesDownscaledComposite) {
    struct Case {
        int width, height, target;
        bool still;
    };
    Case const cases[] = {{2000, 2000, 320, false},
                          {997, 613, 320, false},
                          {130, 40, 320, false},
                          {2000, 1200, 1920, true},
                          {4000, 7, 1920, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        SketchCore core(c.width, c.height);
        core.addLayer("a");
        core.addLayer("b");
        // The hidden layer gets painted too, so both the banded result and the full composite must
        // leave it out to match.
        core.addLayer("hidden");
        core.setLayerOpacity("b", 40);
        core.toggleLayerVisibility("hidden");
        std::uint32_t seed = 7;
        auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
        for (auto const* id : {"layer-1", "a", "b", "hidden"}) {
            auto& pixels = *core.layerPixels(id);
            // Pixels on every third row and every fifth column, shifted row by row, with random
            // alpha, so each band and each downscale box gets different content.
            for (int y = 0; y < c.height; y += 3)
                for (int x = (y / 3) % 5; x < c.width; x += 5) {
                    auto* p = pixels.pixel(x, y);
                    p[0] = static_cast<std::uint8_t>(next());
                    p[1] = static_cast<std::uint8_t>(next());
                    p[2] = static_cast<std::uint8_t>(next());
                    p[3] = static_cast<std::uint8_t>(next());
                }
        }
        Raster expected;
        Size size =
            c.still ? stillSize(c.width, c.height, c.target) : thumbnailSize(c.width, c.height, c.target);
        downscale(core.compositeCanvas(), size, expected);
        Raster const& got = c.still ? core.still(c.target) : core.preview(c.target);
        ASSERT_EQ(got.width(), size.width);
        ASSERT_EQ(got.height(), size.height);
        EXPECT_TRUE(std::equal(got.bytes().begin(), got.bytes().end(), expected.bytes().begin()));
    }
}

// Sizes a stored sketch or account row can name; products past 2^32 used to wrap in wasm.
TEST(SketchSize, RefusesWhatCannotBeHeldWithAFixedMessage) {
    // 46341 x 46341 x 4 is 8589953124, past 2^32, and rasterBytes returns it exactly as a 64-bit
    // count.
    EXPECT_EQ(rasterBytes(46341, 46341), 8589953124ull);
    struct Case {
        int width, height;
        char const* error; // null: opens
    };
    // 11585 square opens and 11586 square is refused, so the size limit lies between those two; a
    // zero or negative side gets the message for a missing size instead.
    Case const cases[] = {
        {10000, 10000, nullptr},
        {11585, 11585, nullptr},
        {11586, 11586, SketchTooLargeMessage},
        {32768, 32768, SketchTooLargeMessage},
        {46341, 46341, SketchTooLargeMessage},
        {40000, 40000, SketchTooLargeMessage},
        {2147483647, 2, SketchTooLargeMessage},
        {0, 100, SketchWithoutSizeMessage},
        {100, -5, SketchWithoutSizeMessage},
    };
    for (auto const& c : cases) {
        auto error = sketchSizeError(c.width, c.height);
        EXPECT_EQ(error.value_or(""), c.error ? c.error : "") << c.width << " x " << c.height;
    }
    // The constructor throws SketchSizeError carrying the same message that sketchSizeError
    // returns.
    try {
        SketchCore core(40000, 40000);
        ADD_FAILURE() << "a 40000 x 40000 core was built";
    } catch (SketchSizeError const& e) {
        EXPECT_STREQ(e.what(), SketchTooLargeMessage);
    }
    EXPECT_THROW(Raster(32768, 32768), SketchSizeError);
    // Raster refuses with SketchSizeError, while Bitmap throws std::length_error.
    EXPECT_THROW(pm::raster::Bitmap(46341, 46341), std::length_error);
}

// Adding and loading share one limit, so whatever a sketch saves opens whole again.
TEST(SketchCore, LayerLimitBindsAddingAndLoadingAlike) {
    // The third argument caps the document at 3 layers, the background included.
    SketchCore core(64, 64, 3);
    EXPECT_TRUE(core.addLayer("a").layersChanged);
    EXPECT_TRUE(core.canAddLayer());
    EXPECT_TRUE(core.addLayer("b").layersChanged);
    EXPECT_FALSE(core.canAddLayer());
    Effects refused = core.addLayer("c");
    EXPECT_FALSE(refused.layersChanged || refused.historyChanged || refused.dirty);
    EXPECT_EQ(ids(core), (std::vector<std::string>{"layer-1", "a", "b"}));
    // A reference counts toward the limit too, so it is refused as well.
    EXPECT_EQ(core.addReference("r", "data:x", Raster(2, 2)).layersChanged, false);

    std::vector<LayerMeta> metas;
    for (auto const& l : core.layers())
        metas.push_back(l.meta);
    std::vector<std::string> urls(metas.size(), "");
    // Saving the three layers and parsing them with the same limit keeps all of them and drops
    // none.
    auto saved = parseDocument(writeDocument(metas, urls), core.layerLimit());
    EXPECT_EQ(saved.layers.size(), 3u);
    EXPECT_EQ(saved.droppedLayers, 0);

    // A document from elsewhere with more layers reports what it dropped.
    metas.push_back(metas.back());
    metas.back().id = "d";
    urls.push_back("");
    // The fourth layer in the saved form is dropped on parse and counted in droppedLayers.
    auto over = parseDocument(writeDocument(metas, urls), core.layerLimit());
    EXPECT_EQ(over.layers.size(), 3u);
    EXPECT_EQ(over.droppedLayers, 1);

    // Undoing a removal at the limit brings the layer back; the limit still holds after.
    core.removeLayer("b");
    EXPECT_TRUE(core.canAddLayer());
    // Undoing the removal brings the layer back even though this fills the cap again, and adding
    // is then refused once more.
    core.undo();
    EXPECT_EQ(ids(core).size(), 3u);
    EXPECT_FALSE(core.canAddLayer());
    // A 10000x10000 document gets a limit of 6 layers.
    EXPECT_EQ(layerLimitFor(10000, 10000), 6u);
}
