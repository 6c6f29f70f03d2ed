#include "document/SketchCore.h"
#include "raster/Rasterizer.h"
#include "selection/PieceDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace pm;

namespace {

constexpr char const* Background = "layer-1";

std::vector<std::uint8_t> bytesOf(SketchCore& core, std::string const& id) {
    auto b = core.layerPixels(id)->bytes();
    return {b.begin(), b.end()};
}

// Every pixel different, with partly transparent ones, so a drift of one byte shows.
void paintNoise(SketchCore& core, std::string const& id, std::uint32_t seed = 7) {
    Raster& r = *core.layerPixels(id);
    std::uint32_t s = seed;
    for (auto& byte : r.bytes()) {
        s = s * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(s >> 24);
    }
}

SketchCore withLayer(int w = 96, int h = 80) {
    SketchCore core(w, h);
    core.addLayer("layer-2");
    paintNoise(core, "layer-2");
    return core;
}

std::vector<raster::PointF> starLasso(double cx, double cy, double r) {
    std::vector<raster::PointF> pts;
    for (int i = 0; i < 10; ++i) {
        double a = i * 3.14159265358979 / 5, rr = i % 2 ? r * 0.45 : r;
        pts.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return pts;
}

// Pixels that show the same: a fully transparent pixel's colour is not part of the picture.
bool sameVisible(std::uint8_t const* a, std::uint8_t const* b, int count) {
    for (int i = 0; i < count; ++i, a += 4, b += 4)
        if (a[3] != b[3] || (a[3] && std::memcmp(a, b, 3) != 0))
            return false;
    return true;
}

MarqueePatch moveTo(double x1, double y1, double w, double h) {
    return {x1, y1, x1 + w, y1 + h, std::nullopt};
}

} // namespace

TEST(Marquee, LiftAndCommitInPlaceLeavesTheLayerAndHistoryAlone) {
    struct Case {
        char const* name;
        char const* layer;
        bool lasso;
    } cases[] = {{"rect on a layer", "layer-2", false},
                 {"lasso on a layer", "layer-2", true},
                 {"rect on paper", Background, false},
                 {"lasso on paper", Background, true}};
    for (auto const& c : cases) {
        SketchCore core = withLayer();
        paintNoise(core, Background, 3);
        core.setActiveLayer(c.layer);
        size_t depth = core.history().depth();
        auto before = bytesOf(core, c.layer);
        auto lasso = c.lasso ? starLasso(40, 38, 25) : std::vector<raster::PointF>{};
        Effects fx = core.createMarquee(14.6, 12.2, 66.1, 63.9, lasso);
        ASSERT_TRUE(core.marquee()) << c.name;
        EXPECT_TRUE(fx.selectionChanged);
        EXPECT_EQ(bytesOf(core, c.layer), before) << c.name;
        core.commitMarquee();
        EXPECT_FALSE(core.marquee());
        EXPECT_EQ(bytesOf(core, c.layer), before) << c.name;
        EXPECT_EQ(core.history().depth(), depth) << c.name;
    }
}

TEST(Marquee, LiftingCutsThePieceOutAsTransparencyOrPaper) {
    SketchCore core = withLayer();
    core.setActiveLayer(Background);
    core.createMarquee(10, 10, 50, 50, starLasso(30, 30, 18));
    auto const* m = core.marquee();
    ASSERT_TRUE(m);
    // Paper stays white where the piece was lifted; a plain layer becomes transparent.
    std::uint8_t const* cut = m->layerBackground->pixel(30, 30);
    EXPECT_EQ(cut[0], 255);
    EXPECT_EQ(cut[3], 255);
    EXPECT_EQ(m->selectionCanvas.pixel(20, 20)[3], 255); // centre of the lasso, 20 px into the box
    EXPECT_EQ(m->selectionCanvas.pixel(1, 1)[3], 0);     // box corner, outside the star
    core.commitMarquee();

    core.setActiveLayer("layer-2");
    core.createMarquee(10, 10, 50, 50);
    EXPECT_EQ(core.marquee()->layerBackground->pixel(30, 30)[3], 0);
    EXPECT_EQ(core.marquee()->layerBackground->pixel(9, 9)[3], core.layerPixels("layer-2")->pixel(9, 9)[3]);
}

// The lift's anti-aliased edge: the piece keeps coverage x alpha and the layer the rest,
// within one step of 8-bit coverage of the general rasteriser (the edge is measured
// the same way, rounded once rather than twice).
TEST(Marquee, LassoEdgeSplitsAlphaByCoverage) {
    SketchCore core = withLayer();
    core.setActiveLayer("layer-2");
    auto before = bytesOf(core, "layer-2");
    std::vector<raster::PointF> lasso;
    for (int i = 0; i < 700; ++i) { // a wavy loop that crosses itself near the bottom
        double a = 2 * 3.14159265358979 * i / 700, r = 30 + 5 * std::sin(a * 23);
        lasso.push_back({48 + 1.2 * r * std::cos(a), 40 + r * std::sin(2 * a) * 0.9 + r * std::sin(a) * 0.3});
    }
    core.createMarquee(5, 3, 91, 77, lasso);
    auto const* m = core.marquee();
    ASSERT_TRUE(m);
    raster::Path path;
    for (size_t i = 0; i < lasso.size(); ++i)
        i == 0 ? path.moveTo(lasso[i].x, lasso[i].y) : path.lineTo(lasso[i].x, lasso[i].y);
    path.close();
    raster::Mask mask = raster::rasterizePath(path, raster::FillRule::NonZero, raster::IntRect{0, 0, 96, 80});
    int worstPiece = 0, worstLayer = 0;
    for (int y = 3; y < 77; ++y)
        for (int x = 5; x < 91; ++x) {
            double c = std::clamp(mask.at(x, y), 0.0f, 1.0f);
            int alpha = before[(static_cast<size_t>(y) * 96 + x) * 4 + 3];
            int piece = m->selectionCanvas.pixel(x - 5, y - 3)[3];
            int left = m->layerBackground->pixel(x, y)[3];
            worstPiece = std::max(worstPiece, std::abs(piece - static_cast<int>(std::lround(alpha * c))));
            worstLayer =
                std::max(worstLayer, std::abs(left - static_cast<int>(std::lround(alpha * (1 - c)))));
        }
    EXPECT_LE(worstPiece, 2);
    EXPECT_LE(worstLayer, 2);
    EXPECT_EQ(bytesOf(core, "layer-2"), before); // nothing shows until it moves
}

TEST(Marquee, AMoveIsOneEntryThatUndoAndRedoStepThrough) {
    SketchCore core = withLayer();
    // Where the piece lands is empty, so it shows there exactly as it was.
    for (int y = 10; y < 40; ++y)
        std::memset(core.layerPixels("layer-2")->pixel(40, y), 0, 30 * 4);
    auto original = bytesOf(core, "layer-2");
    core.createMarquee(10, 10, 40, 40);
    core.updateMarquee(moveTo(25, 10, 30, 30));
    core.updateMarquee(moveTo(40, 10, 30, 30));
    core.commitMarqueeTransform();
    core.commitMarqueeTransform(); // a drag end reported twice records nothing more
    core.commitMarquee();
    auto moved = bytesOf(core, "layer-2");
    ASSERT_EQ(core.history().depth(), 2u); // addLayer, marquee
    EXPECT_EQ(core.history().peek()->label, "marquee");
    // The piece sits 30 px right, exactly.
    for (int y = 10; y < 40; ++y)
        EXPECT_TRUE(
            sameVisible(core.layerPixels("layer-2")->pixel(40, y), original.data() + (y * 96 + 10) * 4, 30))
            << y;
    core.undo();
    EXPECT_EQ(bytesOf(core, "layer-2"), original);
    core.redo();
    EXPECT_EQ(bytesOf(core, "layer-2"), moved);
}

TEST(Marquee, TransformsAreRedrawnFromTheLiftedPieceSoTheyNeverDrift) {
    struct Case {
        char const* name;
        std::vector<MarqueePatch> steps;
    } cases[] = {
        {"fractional moves and back",
         {moveTo(12.3, 14.7, 30, 30), moveTo(31.9, 3.2, 30, 30), moveTo(10, 10, 30, 30)}},
        {"shrink, grow and back", {moveTo(10, 10, 11, 9), moveTo(5, 5, 70, 60), moveTo(10, 10, 30, 30)}},
        {"turns and back", {{{}, {}, {}, {}, 33.0}, {{}, {}, {}, {}, -71.0}, {{}, {}, {}, {}, 0.0}}},
    };
    for (auto const& c : cases) {
        for (bool lasso : {false, true}) {
            SketchCore core = withLayer();
            auto original = bytesOf(core, "layer-2");
            core.createMarquee(10, 10, 40, 40, lasso ? starLasso(25, 25, 14) : std::vector<raster::PointF>{});
            for (auto const& step : c.steps) {
                core.updateMarquee(step);
                core.commitMarqueeTransform();
            }
            core.commitMarquee();
            EXPECT_EQ(bytesOf(core, "layer-2"), original) << c.name << (lasso ? " (lasso)" : "");
        }
    }
}

TEST(Marquee, LargeDragsDrawCoarseFramesButRecordTheFullResolutionDraw) {
    // Larger than a screen's worth of pixels, so frames in the middle of a turn are coarse.
    constexpr int W = 1600, H = 1400;
    struct Case {
        char const* name;
        MarqueePatch last;
        bool enter;  // ended by Enter (commitMarquee) rather than by lifting the pointer
        bool coarse; // the last frame covers enough pixels to be drawn coarsely
    } cases[] = {
        {"grow", moveTo(-40.5, -20.25, W + 90, H + 33), false, false},
        {"shrink below half", moveTo(300, 200, W * 0.4, H * 0.45), false, false},
        {"turn", {0.0, 0.0, double(W), double(H), 31.0}, false, true},
        {"turn and shrink", {200.5, 100, W - 250.0, H - 30.0, -117.0}, true, true},
    };
    for (auto const& c : cases) {
        SketchCore core = withLayer(W, H);
        core.createMarquee(0, 0, W, H);

        core.updateMarquee({{}, {}, {}, {}, 12.0});
        core.updateMarquee(moveTo(100, 80, W * 0.7, H * 0.7));
        core.updateMarquee(c.last);
        // What a full-resolution draw of the lifted piece gives for the final box.
        MarqueeState const& m = *core.marquee();
        raster::Bitmap expected = raster::Bitmap::copyOf(
            {m.layerBackground->data(), W, H, static_cast<int>(m.layerBackground->stride())});
        selection::SelectionGeometry box = m.geometry;
        selection::PieceDrawer reference;
        Raster const& piece = m.selectionCanvas;
        reference.draw(expected.view(),
                       {piece.data(), piece.width(), piece.height(), static_cast<int>(piece.stride())}, box,
                       expected.rect());
        std::vector<std::uint8_t> want(expected.pixels().begin(), expected.pixels().end());
        if (c.coarse) {
            EXPECT_NE(bytesOf(core, "layer-2"), want) << c.name << ": the drag frame was not coarse";
        }
        if (c.enter)
            core.commitMarquee();
        else
            core.commitMarqueeTransform();
        EXPECT_EQ(bytesOf(core, "layer-2"), want) << c.name;
        core.undo();
        core.redo();
        EXPECT_EQ(bytesOf(core, "layer-2"), want) << c.name << " after undo and redo";
    }
}

TEST(Marquee, QuarterTurnsAreExactAndFourOfThemGiveTheOriginalBack) {
    SketchCore core = withLayer();
    auto original = bytesOf(core, "layer-2");
    core.createMarquee(20, 20, 50, 50); // 30 x 30: pixel centres land on pixel centres
    Raster const piece = core.marquee()->selectionCanvas;
    core.updateMarquee({{}, {}, {}, {}, 90.0});
    // Clockwise on screen: the piece's top-left pixel ends at the box's top-right.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            std::uint8_t const* want = piece.pixel(x, y);
            if (want[3] != 255)
                continue; // partly transparent pixels land over the cut-out (transparent) layer, also exact
            ASSERT_EQ(std::memcmp(core.layerPixels("layer-2")->pixel(20 + 29 - y, 20 + x), want, 4), 0)
                << x << "," << y;
        }
    for (double turn : {180.0, 270.0, 360.0}) {
        core.updateMarquee({{}, {}, {}, {}, turn});
        core.commitMarqueeTransform();
    }
    // Tolerance: none, every byte of the layer is back.
    EXPECT_EQ(bytesOf(core, "layer-2"), original);
    core.commitMarquee();
    // Three turns were recorded; undoing all of them comes back to the lift.
    for (int i = 0; i < 2; ++i)
        core.undo();
    EXPECT_NE(bytesOf(core, "layer-2"), original);
    core.undo();
    EXPECT_EQ(bytesOf(core, "layer-2"), original);
}

TEST(Marquee, ShrinkingBelowHalfAveragesInsteadOfSkippingPixels) {
    // Alternating black and white columns shrunk to a quarter: every output pixel
    // should be a mid grey, not whichever column bilinear sampling happened to hit.
    SketchCore core(64, 64);
    Raster& bg = *core.layerPixels(Background);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t v = x % 2 ? 255 : 0;
            std::uint8_t* p = bg.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    core.createMarquee(0, 0, 64, 64);
    core.updateMarquee(moveTo(0, 0, 16.5, 16.5));
    for (int x = 2; x < 14; ++x) {
        int v = core.layerPixels(Background)->pixel(x, 8)[0];
        EXPECT_NEAR(v, 128, 20) << x;
    }
}

TEST(Marquee, DeleteLeavesTheCutAndIsUndoable) {
    SketchCore core = withLayer();
    auto original = bytesOf(core, "layer-2");
    core.createMarquee(10, 10, 40, 40);
    core.updateMarquee(moveTo(30, 30, 30, 30));
    core.commitMarqueeTransform();
    core.deleteMarquee();
    EXPECT_FALSE(core.marquee());
    EXPECT_EQ(core.history().peek()->label, "marquee-delete");
    EXPECT_EQ(core.layerPixels("layer-2")->pixel(20, 20)[3], 0);
    EXPECT_EQ(core.layerPixels("layer-2")->pixel(45, 45)[3], original[(45 * 96 + 45) * 4 + 3]);
    core.undo();
    core.undo();
    EXPECT_EQ(bytesOf(core, "layer-2"), original);
}

TEST(Marquee, MirrorFlipsThePieceAndRecordsIt) {
    SketchCore core = withLayer();
    core.createMarquee(10, 10, 40, 30);
    Raster const piece = core.marquee()->selectionCanvas;
    size_t depth = core.history().depth();
    core.mirrorSelection(true);
    EXPECT_EQ(core.history().depth(), depth + 1);
    for (int x = 0; x < 30; ++x)
        ASSERT_EQ(std::memcmp(core.marquee()->selectionCanvas.pixel(x, 5), piece.pixel(29 - x, 5), 4), 0);
    core.mirrorSelection(true);
    core.commitMarquee();
    core.undo();
    core.undo();
    EXPECT_EQ(core.history().depth(), depth);
}

TEST(Marquee, UndoWhileFloatingDropsItAndPutsBackWhatWasNotRecorded) {
    SketchCore core = withLayer();
    core.addLayer("layer-3");
    paintNoise(core, "layer-3", 11);
    auto layer2 = bytesOf(core, "layer-2");
    auto layer3 = bytesOf(core, "layer-3");
    core.setActiveLayer("layer-2");
    core.createMarquee(10, 10, 40, 40);
    core.updateMarquee(moveTo(50, 40, 30, 30));
    core.commitMarqueeTransform();
    // The user picks another layer while the piece floats; the piece still belongs to layer-2.
    core.setActiveLayer("layer-3");
    core.updateMarquee(moveTo(20, 40, 30, 30)); // a drag that never ended
    EXPECT_EQ(core.marqueeLayer(), "layer-2");
    Effects fx = core.undo();
    EXPECT_FALSE(core.marquee());
    EXPECT_TRUE(fx.selectionChanged);
    EXPECT_EQ(bytesOf(core, "layer-3"), layer3);
    core.undo(); // the recorded move
    EXPECT_EQ(bytesOf(core, "layer-2"), layer2);
    EXPECT_EQ(bytesOf(core, "layer-3"), layer3);
}

TEST(Marquee, RefusalsChangeNothing) {
    SketchCore core = withLayer();
    auto before = bytesOf(core, "layer-2");
    EXPECT_TRUE(core.createMarquee(10, 10, 10.0, 30).uploads.empty()); // zero width
    EXPECT_TRUE(core.createMarquee(200, 10, 300, 30).uploads.empty()); // off the canvas
    EXPECT_TRUE(core.createMarquee(NAN, 10, 20, 30).uploads.empty());
    EXPECT_FALSE(core.marquee());
    // Nothing to paste yet, then nothing to paste onto a hidden layer.
    EXPECT_FALSE(core.pasteSelection(20, 20).selectionChanged);
    core.createMarquee(0, 0, 10, 10);
    core.copySelection();
    core.commitMarquee();
    core.toggleLayerVisibility("layer-2");
    EXPECT_FALSE(core.pasteSelection(20, 20).selectionChanged);
    EXPECT_FALSE(core.marquee());
    EXPECT_EQ(bytesOf(core, "layer-2"), before);
}

TEST(Marquee, PasteStaysOnTheCanvasAndIsRecordedAtCommit) {
    SketchCore core = withLayer();
    core.createMarquee(0, 0, 20, 10);
    core.copySelection();
    core.commitMarquee();
    // A transparent landing spot: the pasted bytes then show as they were copied.
    for (int y = 0; y < 10; ++y)
        std::memset(core.layerPixels("layer-2")->pixel(76, y), 0, 20 * 4);
    size_t depth = core.history().depth();
    core.pasteSelection(95, 2);
    auto const* m = core.marquee();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->geometry.x1, 76);
    EXPECT_EQ(m->geometry.y1, 0);
    EXPECT_EQ(m->geometry.x2, 96);
    EXPECT_EQ(core.history().depth(), depth);
    for (int y = 0; y < 10; ++y)
        EXPECT_TRUE(sameVisible(core.layerPixels("layer-2")->pixel(76, y),
                                core.layerPixels("layer-2")->pixel(0, y), 20))
            << y;
    core.duplicateSelection();
    EXPECT_EQ(core.marquee()->geometry.x1, 76); // kept inside again
    EXPECT_EQ(core.marquee()->geometry.y1, 16);
    EXPECT_EQ(core.history().depth(), depth + 1); // the first paste, committed by the second
    core.commitMarquee();
    EXPECT_EQ(core.history().depth(), depth + 2);
}

TEST(Marquee, DrawingSelectionKeepsTheOutlineAndUndoStepsOverIt) {
    SketchCore core = withLayer();
    core.createMarquee(10, 10, 50, 50, starLasso(30, 30, 18));
    core.updateMarquee(moveTo(20, 10, 40, 40));
    core.commitMarqueeTransform();
    size_t depth = core.history().depth();
    Effects fx = core.activateDrawingSelection();
    EXPECT_TRUE(fx.selectionChanged);
    EXPECT_FALSE(core.marquee());
    auto geometry = core.drawingSelectionGeometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x1, 20);
    EXPECT_EQ(geometry->lassoPoints.size(), 10u);
    auto mask = core.drawingSelection();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->coverage[30 * 96 + 40], 255);
    EXPECT_EQ(mask->coverage[30 * 96 + 15], 0);
    core.undo(); // removes the selection only
    EXPECT_FALSE(core.drawingSelection());
    EXPECT_EQ(core.history().depth(), depth - 1);
    core.redo();
    EXPECT_TRUE(core.drawingSelectionGeometry());
    EXPECT_TRUE(core.clearSelectionState().selectionChanged);
    EXPECT_FALSE(core.clearSelectionState().selectionChanged);
}
