#include "brush/StampImage.h"

#include <gtest/gtest.h>

using namespace pm::brush;
using namespace pm::raster;

namespace {

Bitmap numbered(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setPixel(x, y, {static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10), 7, 255});
    return b;
}

} // namespace

TEST(StampImage, SupportedNames) {
    for (const char* name : {"a.png", "B.PNG", "c.Jpeg", "d.jpg", "e.tif", "f.TIFF"})
        EXPECT_TRUE(isSupportedImageFile(name)) << name;
    for (const char* name : {"a.gif", "png", "a.png.txt", ""})
        EXPECT_FALSE(isSupportedImageFile(name)) << name;
}

TEST(StampImage, QuarterTurn) {
    Bitmap square = numbered(4, 4);
    Bitmap turned = rotateQuarterTurn(square);
    // Clockwise: the top-left corner goes to the top-right.
    EXPECT_EQ(turned.pixel(3, 0), square.pixel(0, 0));
    EXPECT_EQ(turned.pixel(0, 0), square.pixel(0, 3));
    EXPECT_EQ(turned.pixel(2, 1), square.pixel(1, 1));

    Bitmap wide = numbered(100, 50);
    Bitmap t = rotateQuarterTurn(wide);
    EXPECT_EQ(t.width(), 100);
    EXPECT_EQ(t.height(), 50);
    EXPECT_EQ(t.pixel(0, 25).a, 0); // uncovered side stays transparent
    EXPECT_EQ(t.pixel(50, 25).a, 255);
}

TEST(StampImage, SeamWeightsAndMirrorIndex) {
    // No overlap: only the outermost row and column blend, fully.
    EXPECT_DOUBLE_EQ(seamWeight(0, 5, 10, 10, 0, 50), 1);
    EXPECT_DOUBLE_EQ(seamWeight(9, 5, 10, 10, 0, 50), 1);
    EXPECT_DOUBLE_EQ(seamWeight(1, 5, 10, 10, 0, 50), 0);
    // Default overlap blends the outer quarter on each side.
    EXPECT_GT(seamWeight(24, 50, 100, 100, 50, 50), 0);
    EXPECT_DOUBLE_EQ(seamWeight(25, 50, 100, 100, 50, 50), 0);
    EXPECT_DOUBLE_EQ(seamWeight(74, 50, 100, 100, 50, 50), 0);
    EXPECT_GT(seamWeight(75, 50, 100, 100, 50, 50), 0);
    // Harder masks fall off faster.
    EXPECT_LT(seamWeight(10, 50, 100, 100, 50, 100), seamWeight(10, 50, 100, 100, 50, 0));

    EXPECT_EQ(mirrorIndex(5, 4), 2);
    EXPECT_EQ(mirrorIndex(6, 4), 1);
    EXPECT_EQ(mirrorIndex(-1, 4), 0);
    EXPECT_EQ(mirrorIndex(3, 4), 3);
    EXPECT_EQ(mirrorIndex(7, 1), 0);
}

TEST(StampImage, SeamlessTilesMeetAtTheirEdges) {
    Bitmap gradient(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            gradient.setPixel(x, y, {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 0, 255});
    Bitmap tile = makeSeamlessTexture(gradient, {.pyramidBlending = false});
    ASSERT_EQ(tile.width(), 64);
    auto jump = [](const Bitmap& b, int y) {
        return std::abs(b.pixel(0, y).r - b.pixel(b.width() - 1, y).r);
    };
    EXPECT_GT(jump(gradient, 30), 200);
    EXPECT_LE(jump(tile, 30), 4);
    // The middle of the tile is left alone, by both passes.
    EXPECT_EQ(tile.pixel(32, 32), gradient.pixel(32, 32));
    Bitmap pyramid = makeSeamlessTexture(gradient);
    EXPECT_EQ(pyramid.pixel(32, 32), gradient.pixel(32, 32));
    EXPECT_NE(pyramid.pixel(18, 30), tile.pixel(18, 30)); // the second pass reaches further in

    // Partners come from the input, never from pixels already blended in the same pass.
    Bitmap edge = blendSeams(gradient, 1, 0, 50, false);
    EXPECT_EQ(edge.pixel(0, 30).r, gradient.pixel(32, 62).r);

    Bitmap scaled = makeSeamlessTexture(gradient, {.scale = 50});
    EXPECT_EQ(scaled.width(), 32);
    Bitmap turned = makeSeamlessTexture(gradient, {.rotate = 30});
    for (int y = 0; y < 64; y += 9)
        for (int x = 0; x < 64; x += 9)
            EXPECT_EQ(turned.pixel(x, y).a, 255) << x << "," << y; // the turned picture still covers the tile
}

TEST(StampImage, TilingPreviewGeometry) {
    auto tiles = tiledTextureTiles(100, 50, 40, 20, 1, 0, 0);
    // ceil(100/40)+2 columns by ceil(50/20)+2 rows, starting one tile before the pan.
    ASSERT_EQ(tiles.size(), 5u * 5u);
    EXPECT_DOUBLE_EQ(tiles[0].x, -40);
    EXPECT_DOUBLE_EQ(tiles[0].y, -20);
    auto panned = tiledTextureTiles(100, 50, 40, 20, 1, 15, -25);
    EXPECT_DOUBLE_EQ(panned[0].x, 15 - 80);
    EXPECT_DOUBLE_EQ(panned[0].y, -25 + 0);
    // Tiny zoom still draws tiles of at least 8 px.
    EXPECT_DOUBLE_EQ(tiledTextureTiles(16, 16, 10, 10, 0.01, 0, 0)[0].width, 8);

    Bitmap target(8, 8);
    Bitmap image(2, 2);
    image.fill({255, 0, 0, 255});
    drawTiledTexture(target.view(), image, 4, 0, 0);
    EXPECT_EQ(target.pixel(3, 3), (Rgba8{255, 0, 0, 255}));
}
