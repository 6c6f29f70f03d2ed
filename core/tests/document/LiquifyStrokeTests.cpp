/*
 * Tests liquify strokes on SketchCore. A stroke opens with beginLiquifyStroke, applies dabs with
 * applyLiquify, and closes with endLiquifyStroke. Each applyLiquify call returns the rectangle it
 * changed, or nothing. endLiquifyStroke returns Effects, which record whether a single undo step
 * was pushed. captureLiquifyBaseline stores the pixels of the active layer, and Reconstruct mode
 * pulls back toward them until clearLiquifySession discards them. Only raster layers accept
 * liquify, and only the layer that was active when the stroke began.
 */
#include "document/SketchCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace pm;
using raster::LiquifyMode;
using raster::LiquifyParams;

namespace {

// Stripes of colour, so any warp shows in the bytes.
void stripes(SketchCore& core, std::string const& id) {
    auto* r = core.layerPixels(id);
    for (int y = 0; y < r->height(); ++y)
        for (int x = 0; x < r->width(); ++x) {
            auto* p = r->pixel(x, y);
            // Red alternates every three columns and green rises by 4 per row, so a horizontal or
            // vertical warp changes the bytes. On a 40-row canvas green goes no higher than 156.
            p[0] = static_cast<std::uint8_t>((x / 3) % 2 ? 240 : 20);
            p[1] = static_cast<std::uint8_t>(4 * y);
            p[2] = 90;
            p[3] = 255;
        }
}

std::vector<std::uint8_t> bytes(SketchCore& core, std::string const& id) {
    auto s = core.layerPixels(id)->bytes();
    return {s.begin(), s.end()};
}

LiquifyParams dab(LiquifyMode mode) {
    LiquifyParams p;
    p.mode = mode;
    p.radius = 8;
    // Pressure is 0 and direction points along +x. The amount is left at the LiquifyParams
    // default.
    p.pressure = 0;
    p.dirX = 1;
    return p;
}

// A press, a drag of `dabs` dabs to the right, a release.
Effects drag(SketchCore& core, LiquifyMode mode, int dabs = 12) {
    EXPECT_TRUE(core.beginLiquifyStroke());
    for (int i = 0; i < dabs; ++i)
        core.applyLiquify(14 + i * 1.5, 20, dab(mode));
    return core.endLiquifyStroke();
}

} // namespace

TEST(LiquifyStroke, OnePressAndReleaseIsOneUndoStep) {
    SketchCore core(48, 40);
    stripes(core, "layer-1");
    auto const original = bytes(core, "layer-1");
    // The baseline is taken before the stroke, so undo has a known original to compare against.
    core.captureLiquifyBaseline();
    auto fx = drag(core, LiquifyMode::Push, 30);
    EXPECT_TRUE(fx.historyChanged);
    EXPECT_TRUE(fx.dirty);
    EXPECT_EQ(fx.thumbnails, std::vector<std::string>{"layer-1"});
    auto const warped = bytes(core, "layer-1");
    EXPECT_NE(warped, original);
    // Thirty dabs between a single begin and end add exactly one history entry.
    EXPECT_EQ(core.history().depth(), 1u);

    auto undone = core.undo();
    EXPECT_EQ(bytes(core, "layer-1"), original);
    // Undo reports pixel uploads so the restored layer is redrawn.
    EXPECT_FALSE(undone.uploads.empty());
    core.redo();
    EXPECT_EQ(bytes(core, "layer-1"), warped);
}

TEST(LiquifyStroke, DabsReportOnlyWhatTheyChanged) {
    SketchCore core(200, 100);
    stripes(core, "layer-1");
    auto const before = bytes(core, "layer-1");
    ASSERT_TRUE(core.beginLiquifyStroke());
    auto rect = core.applyLiquify(100, 50, dab(LiquifyMode::Pinch));
    ASSERT_TRUE(rect);
    // With radius 8, the changed rectangle stays within 19 pixels on each side.
    EXPECT_LE(rect->width, 19);
    EXPECT_LE(rect->height, 19);
    auto const after = bytes(core, "layer-1");
    // Every pixel outside the reported rectangle must be unchanged, so uploading only that
    // rectangle is enough.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            bool inside = x >= rect->x && x < rect->right() && y >= rect->y && y < rect->bottom();
            if (!inside)
                for (size_t c = 0; c < 4; ++c) {
                    size_t i = (static_cast<size_t>(y) * 200 + static_cast<size_t>(x)) * 4 + c;
                    ASSERT_EQ(after[i], before[i]) << x << "," << y;
                }
        }
    // Off the canvas and at strength 0 there is nothing to upload.
    EXPECT_FALSE(core.applyLiquify(-50, 50, dab(LiquifyMode::Pinch)));
    auto weak = dab(LiquifyMode::Pinch);
    weak.amount = 0;
    EXPECT_FALSE(core.applyLiquify(100, 50, weak));
}

TEST(LiquifyStroke, AStrokeThatMovesNothingLeavesNoStep) {
    SketchCore core(40, 40);
    stripes(core, "layer-1");
    ASSERT_TRUE(core.beginLiquifyStroke());
    auto weak = dab(LiquifyMode::Push);
    weak.amount = 0;
    core.applyLiquify(20, 20, weak);
    EXPECT_FALSE(core.endLiquifyStroke().historyChanged);
    // The first end already closed the stroke, so the second has nothing to commit.
    EXPECT_FALSE(core.endLiquifyStroke().historyChanged); // nothing open any more
    EXPECT_EQ(core.history().depth(), 0u);
}

TEST(LiquifyStroke, ReconstructReturnsToTheStateWhenTheModeBegan) {
    SketchCore core(48, 40);
    stripes(core, "layer-1");
    auto const original = bytes(core, "layer-1");
    core.captureLiquifyBaseline();
    drag(core, LiquifyMode::TwirlRight);
    drag(core, LiquifyMode::Pinch);
    ASSERT_NE(bytes(core, "layer-1"), original);
    ASSERT_TRUE(core.beginLiquifyStroke());
    // Thirty passes of wide Reconstruct dabs across the warped band must restore the baseline
    // bytes exactly.
    for (int i = 0; i < 30; ++i)
        for (double x = 10; x <= 36; x += 2)
            core.applyLiquify(x, 20, [] {
                auto p = dab(LiquifyMode::Reconstruct);
                p.radius = 14;
                return p;
            }());
    core.endLiquifyStroke();
    EXPECT_EQ(bytes(core, "layer-1"), original);

    // Leaving the mode forgets the baselines; the next stroke takes a fresh one.
    core.clearLiquifySession();
    EXPECT_FALSE(core.hasLiquifyBaseline("layer-1"));
    EXPECT_FALSE(core.liquifyStrokeOpen());
    ASSERT_TRUE(core.beginLiquifyStroke());
    EXPECT_TRUE(core.hasLiquifyBaseline("layer-1"));
}

TEST(LiquifyStroke, RefusedOnTextShapeAndReferenceLayers) {
    SketchCore core(40, 40);
    core.addLayer("text");
    // The kind is changed through const_cast, since the layer accessor exposes only const
    // metadata.
    auto& text = const_cast<LayerMeta&>(core.layer("text")->meta);
    text.kind = LayerKind::Text;
    text.text = "{}";
    core.addLayer("shape");
    auto& shape = const_cast<LayerMeta&>(core.layer("shape")->meta);
    shape.kind = LayerKind::Shape;
    shape.shape = "{}";
    Raster picture(4, 4);
    picture.fill(1, 2, 3, 255);
    core.addReference("ref", "data:x", std::move(picture));

    for (auto const* id : {"text", "shape", "ref"}) {
        core.setActiveLayer(id);
        ASSERT_EQ(core.activeLayerId(), id);
        auto const before = bytes(core, id);
        core.captureLiquifyBaseline();
        // No baseline is stored for a layer that cannot be liquified, and each of the other entry
        // points refuses it as well.
        EXPECT_FALSE(core.hasLiquifyBaseline(id)) << id;
        EXPECT_FALSE(core.beginLiquifyStroke()) << id;
        EXPECT_FALSE(core.applyLiquify(20, 20, dab(LiquifyMode::Pinch))) << id;
        EXPECT_FALSE(core.endLiquifyStroke().historyChanged) << id;
        EXPECT_EQ(bytes(core, id), before) << id;
    }
}

TEST(LiquifyStroke, DabsStopWhenTheActiveLayerChangesMidStroke) {
    SketchCore core(40, 40);
    stripes(core, "layer-1");
    core.addLayer("top");
    core.setActiveLayer("layer-1");
    ASSERT_TRUE(core.beginLiquifyStroke());
    // Changing the active layer mid-stroke stops further dabs; the stroke's layer is left
    // unchanged.
    core.setActiveLayer("top");
    auto const before = bytes(core, "layer-1");
    EXPECT_FALSE(core.applyLiquify(20, 20, dab(LiquifyMode::Pinch)));
    EXPECT_EQ(bytes(core, "layer-1"), before);
}
