/*
 * Exercises shape and text layers held by SketchCore: creating them from JSON records, editing
 * them through gestures that each add one history step, mirroring, copying, pasting and
 * duplicating shapes, committing and cancelling text edits, and saving and reloading them through
 * the document format. Core calls return Effects whose rasterize list names the layers to redraw;
 * the tests feed that list back with redraw, then check alpha values of layer pixels, shape specs,
 * text records and history depth.
 */
#include "document/DocumentFormat.h"
#include "document/SketchCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pm;
using Json = nlohmann::json;

namespace {

// Serialises a star with a 3-pixel red outline between the given corners; the defaults span 20 to
// 80 on both axes.
std::string starRecord(double x1 = 20, double y1 = 20, double x2 = 80, double y2 = 80) {
    return Json{
        {"type", "star"},          {"x1", x1},      {"y1", y1}, {"x2", x2}, {"y2", y2}, {"rotation", 0},
        {"color", "rgb(200,0,0)"}, {"lineWidth", 3}}
        .dump();
}

// What the facade does with `rasterize`: shapes come back to the core to be drawn.
void redraw(SketchCore& core, Effects const& fx) {
    for (auto const& id : fx.rasterize)
        core.rasterizeVectorLayer(id);
}

// Reads the alpha byte of one pixel of the named layer; the layer must exist.
int alphaAt(SketchCore& core, std::string const& id, int x, int y) {
    return core.layerPixels(id)->pixel(x, y)[3];
}

} // namespace

TEST(ShapeLayers, CreateEditUndoAsOneStepPerGesture) {
    SketchCore core(100, 100);
    core.setCollab("me", true);
    // Each record is paired with the id at the same position in the second list.
    Effects fx = core.createShapeLayers({starRecord(), R"({"type":"path","anchors":[{"x":0,"y":0}]})"},
                                        {"shape-1", "shape-2"});
    ASSERT_TRUE(core.layer("shape-1"));
    EXPECT_FALSE(core.layer("shape-2")); // a path needs two anchors
    EXPECT_EQ(core.layer("shape-1")->meta.name, "Star");
    EXPECT_EQ(core.selectedShapeLayerId(), "shape-1");
    EXPECT_EQ(core.activeLayerId(), "shape-1");
    ASSERT_EQ(fx.events.size(), 1u);
    EXPECT_EQ(fx.events[0].name, "shape:upsert");
    // With corners 20 to 80 the star's top point lies at x 50, y 20.
    EXPECT_GT(alphaAt(core, "shape-1", 50, 20), 200); // the top point, drawn by the core
    size_t depth = core.history().depth();

    // A drag: several updates, one entry at its end.
    core.updateShape("shape-1", R"({"x1":40,"x2":100})");
    core.updateShape("shape-1", R"({"x1":30,"x2":90})");
    // Updates without the third argument change the shape and its pixels but add no history;
    // commitVectorTransform records the whole drag as one step.
    core.commitVectorTransform();
    EXPECT_EQ(core.history().depth(), depth + 1);
    // After the last update the star spans x 30 to 90, so its top point moves to x 60.
    EXPECT_GT(alphaAt(core, "shape-1", 60, 20), 200);
    // A fill toggle is a step of its own.
    core.updateShape("shape-1", R"({"filled":true})", true);
    // Passing true makes the update record its own entry at once.
    EXPECT_EQ(core.history().depth(), depth + 2);
    // A filled star covers its interior, so the centre (60, 50) becomes opaque.
    EXPECT_GT(alphaAt(core, "shape-1", 60, 50), 200);
    // Undo changes only the spec; its rasterize list must be drawn before the pixels follow.
    redraw(core, core.undo());
    EXPECT_EQ(alphaAt(core, "shape-1", 60, 50), 0);
    EXPECT_EQ(core.shapeSpec("shape-1")->x1, 30);
    // The second undo reverts the entire drag, taking x1 back to 20.
    redraw(core, core.undo());
    EXPECT_EQ(core.shapeSpec("shape-1")->x1, 20);
    EXPECT_GT(alphaAt(core, "shape-1", 50, 20), 200);

    // Operations naming a missing layer or a layer of the other kind do nothing.
    EXPECT_FALSE(core.updateShape("layer-1", R"({"x1":0})", true).historyChanged);
    EXPECT_FALSE(core.updateText("shape-1", R"({"content":"x"})", true).historyChanged);
}

TEST(ShapeLayers, MirrorCopyPasteAndCommit) {
    SketchCore core(100, 100);
    core.createShapeLayers({Json{{"type", "line"},
                                 {"x1", 10},
                                 {"y1", 10},
                                 {"x2", 50},
                                 {"y2", 30},
                                 {"rotation", 0},
                                 {"color", "#000000"},
                                 {"lineWidth", 2}}
                                .dump()},
                           {"line"});
    // Mirroring with true swaps the x ends within the line's own span, 10 and 50.
    core.mirrorSelection(true);
    EXPECT_EQ(core.shapeSpec("line")->x1, 50);
    EXPECT_EQ(core.shapeSpec("line")->x2, 10);
    core.copySelection();
    // Pasting at (70, 70) centres the copy there, so its ends sum to 140 on each axis.
    core.pasteSelection(70, 70, "copy");
    ASSERT_TRUE(core.shapeSpec("copy"));
    EXPECT_EQ(core.shapeSpec("copy")->x1 + core.shapeSpec("copy")->x2, 140);
    EXPECT_EQ(core.selectedShapeLayerId(), "copy");
    core.duplicateSelection("copy-2");
    // The duplicate is offset from its source: its y ends sum to 172, a centre of 86, 16 past the
    // copy's 70.
    EXPECT_EQ(core.shapeSpec("copy-2")->y1 + core.shapeSpec("copy-2")->y2, 172);
    core.commitShapeSelection();
    // Committing ends shape selection.
    EXPECT_FALSE(core.selectedShapeLayerId());
    EXPECT_EQ(core.activeLayerId(), "layer-1"); // back to where drawing was before the shapes
}

TEST(TextLayers, CreateCommitAndCancel) {
    SketchCore core(100, 100);
    // Coordinates round to whole pixels, 10.4 to 10 and 40.6 to 41, and the new layer is listed
    // for rasterizing.
    Effects fx = core.createTextLayer("t", 10.4, 40.6, "#112233");
    EXPECT_EQ(fx.rasterize, std::vector<std::string>{"t"});
    EXPECT_EQ(core.textRecord("t")->x, 10);
    EXPECT_EQ(core.textRecord("t")->y, 41);
    size_t depth = core.history().depth();
    // Content is trimmed of surrounding whitespace, the name keeps its first 24 characters plus an
    // ellipsis, and the commit adds one step and ends text selection.
    core.commitTextEdit("t", "  " + std::string(30, 'w') + "\n");
    EXPECT_EQ(core.layer("t")->meta.name, std::string(24, 'w') + "…");
    EXPECT_EQ(core.history().depth(), depth + 1);
    EXPECT_FALSE(core.selectedTextLayerId());
    core.selectText("t");
    // Content made only of whitespace becomes "Text".
    core.commitTextEdit("t", "   ");
    EXPECT_EQ(core.textRecord("t")->content, "Text");
    // Cancelling a fresh text keeps an empty text layer and records nothing.
    depth = core.history().depth();
    core.createTextLayer("t2", 5, 5, "#000000");
    core.cancelTextEdit("t2", "");
    EXPECT_TRUE(core.layer("t2"));
    EXPECT_EQ(core.history().depth(), depth);
}

TEST(VectorDocuments, RoundTripAndHostileRecords) {
    SketchCore core(100, 100);
    core.createShapeLayers({starRecord()}, {"s"});
    core.createTextLayer("t", 10, 40, "#112233");
    core.updateText("t", R"({"userFontId":"font-1","bold":true})");
    core.commitTextEdit("t", "Hello");
    std::vector<LayerMeta> metas;
    std::vector<std::string> urls;
    for (auto const& l : core.layers()) {
        metas.push_back(l.meta);
        // Vector layers get an empty data URL because their content travels in the meta; raster
        // layers get a bare PNG data URL prefix.
        urls.push_back(l.meta.isVector() ? "" : "data:image/png;base64,");
    }
    auto doc = parseDocument(writeDocument(metas, urls), 10);
    // Three layers come back: the base layer-1, the star s and the text t.
    ASSERT_EQ(doc.layers.size(), 3u);
    SketchCore reopened(100, 100);
    std::vector<LayerMeta> loaded;
    for (auto const& l : doc.layers)
        loaded.push_back(l.meta);
    // beginLoad takes the metas, and adoptPending returns the layers to rasterize.
    reopened.beginLoad(loaded);
    redraw(reopened, reopened.adoptPending());
    EXPECT_EQ(reopened.shapeSpec("s")->type, shape::ShapeType::Star);
    // The star is drawn again from its record alone, top point and all.
    EXPECT_GT(alphaAt(reopened, "s", 50, 20), 200);
    EXPECT_EQ(reopened.textRecord("t")->userFontId, "font-1");
    EXPECT_TRUE(reopened.textRecord("t")->bold);
    EXPECT_TRUE(reopened.updateShape("s", R"({"filled":true})", true).historyChanged); // still editable

    // Ten megabytes of content to test truncation.
    std::string huge(10 * 1024 * 1024, 'x');
    // Five records: a rect with a null coordinate and a string line width, a path with one anchor,
    // an unknown shape type carrying raster data, an oversized text and a text naming an unknown
    // font.
    Json hostile{
        {"__v", 1},
        {"layers",
         {{{"id", "a"},
           {"isShape", true},
           {"shape", {{"type", "rect"}, {"x1", nullptr}, {"lineWidth", "wide"}}}},
          {{"id", "b"}, {"isShape", true}, {"shape", {{"type", "path"}, {"anchors", {{{"x", 0}}}}}}},
          {{"id", "c"}, {"isShape", true}, {"shape", {{"type", "blob"}}}, {"data", "data:x"}},
          {{"id", "d"},
           {"isText", true},
           {"text", {{"content", huge}, {"fontSize", 32}, {"x", 0}, {"y", 0}}}},
          {{"id", "e"},
           {"isText", true},
           {"text", {{"content", "hi"}, {"userFontId", "nope"}, {"x", 0}, {"y", 9}, {"fontSize", 20}}}}}}};
    auto bad = parseDocument(hostile.dump(), 10);
    // Every record keeps its layer, even those whose shape is dropped.
    ASSERT_EQ(bad.layers.size(), 5u);
    EXPECT_EQ(bad.repairedRecords, 2); // the rect's line width, the long text
    EXPECT_EQ(bad.droppedRecords, 2);  // the one-anchor path, the unknown type
    EXPECT_TRUE(bad.layers[0].meta.isShape());
    // A record whose shape is dropped stays as a plain layer and keeps its data URL.
    EXPECT_FALSE(bad.layers[2].meta.isShape());
    EXPECT_EQ(bad.layers[2].data, "data:x");
    // The long content is cut down to about the content limit.
    EXPECT_LE(bad.layers[3].meta.text->size(), shape::MaxTextContentBytes + 200);
    std::vector<LayerMeta> badMetas;
    for (auto const& l : bad.layers)
        badMetas.push_back(l.meta);
    SketchCore survivor(100, 100);
    survivor.beginLoad(badMetas);
    redraw(survivor, survivor.adoptPending());
    // An unknown font id is kept as written, and loading still succeeds.
    EXPECT_EQ(survivor.textRecord("e")->userFontId, "nope");
}
