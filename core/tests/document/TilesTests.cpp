/*
 * Checks the tiling layer that splits a raster into 256-pixel square tiles: grid sizes and edge
 * tiles, packed tile keys, clipping float rects to whole-pixel canvas rects, lazy before-image
 * capture with TileSnapshot, and tile-level diffs and sparse tile sets built from whole rasters.
 * Each test builds small solid rasters with the two local helpers and reads single pixels back to
 * see which tiles were touched.
 */
#include "document/PixelBuffers.h"
#include "document/TileGrid.h"
#include "document/TileSnapshot.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pm;

namespace {

// Returns a w by h raster in which every pixel is opaque grey v.
Raster solid(int w, int h, std::uint8_t v) {
    Raster r(w, h);
    r.fill(v, v, v, 255);
    return r;
}

// Sets one pixel to opaque grey v; (x, y) must lie inside the raster.
void paint(Raster& r, int x, int y, std::uint8_t v) {
    auto* p = r.pixel(x, y);
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
}

} // namespace

TEST(TileGrid, SizesEdgesAndKeys) {
    struct Case {
        int w, h, columns, rows, lastWidth, lastHeight;
    };
    // Tiles are 256 wide, so 1000 = 3 * 256 + 232 gives 4 columns with a 232-pixel last one, 257
    // needs a second column one pixel wide, and 2160 = 8 * 256 + 112 gives 9 rows.
    for (auto c : {Case{1000, 1000, 4, 4, 232, 232}, Case{256, 256, 1, 1, 256, 256}, Case{257, 1, 2, 1, 1, 1},
                   Case{3840, 2160, 15, 9, 256, 112}}) {
        TileGrid grid(c.w, c.h);
        EXPECT_EQ(grid.columns(), c.columns) << c.w;
        EXPECT_EQ(grid.rows(), c.rows) << c.h;
        auto last = grid.tile(c.columns - 1, c.rows - 1);
        EXPECT_EQ(last.width, c.lastWidth);
        EXPECT_EQ(last.height, c.lastHeight);
    }
    // The key packs the row above the low 16 bits, 2 * 65536 + 3 = 131075, and tileColumn and
    // tileRow unpack it again.
    EXPECT_EQ(tileKey(3, 2), 131075u);
    EXPECT_EQ(tileColumn(131075u), 3);
    EXPECT_EQ(tileRow(131075u), 2);

    // Row by row, left to right.
    auto tiles = TileGrid(1000, 1000).tilesCovering({200, 200, 100, 100});
    // The rect spans 200 to 300 on both axes and crosses the 256 boundary both ways, so it touches
    // a 2 by 2 block of tiles.
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].key, tileKey(0, 0));
    EXPECT_EQ(tiles[1].key, tileKey(1, 0));
    EXPECT_EQ(tiles[2].key, tileKey(0, 1));
}

TEST(Rects, ClippingToTheCanvas) {
    struct Case {
        pm::raster::FloatRect in;
        std::optional<PixelRect> out;
    };
    // Starts round down and ends round up: -5.5 + 20 = 14.5 becomes 15 and -3.2 + 10 = 6.8 becomes
    // 7 once the start is clamped to 0, and a 0.1-wide rect at 10.2 still covers one whole pixel.
    Case cases[] = {
        {{-5.5, -3.2, 20, 10}, PixelRect{0, 0, 15, 7}},
        {{10.2, 10.7, 0.1, 0.1}, PixelRect{10, 10, 1, 1}},
        {{90, 90, 50, 50}, PixelRect{90, 90, 10, 10}},
        {{100, 0, 5, 5}, std::nullopt},  // starts at the right edge
        {{10, 10, 0, 5}, std::nullopt},  // empty
        {{10, 10, -3, 5}, std::nullopt}, // negative size
        {{-1e300, -1e300, 1e301, 1e301}, PixelRect{0, 0, 100, 100}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(clipToCanvas(c.in, 100, 100), c.out) << c.in.x << "," << c.in.y;
    // A canvas of zero width yields no rect at all.
    EXPECT_FALSE(clipToCanvas({0, 0, 10, 10}, 0, 10));

    // The union spans 0 to 25 on both axes; an empty first rect adds nothing.
    auto u = unionRect({0, 0, 10, 10}, {20, 5, 5, 20});
    EXPECT_EQ(u.width, 25);
    EXPECT_EQ(u.height, 25);
    EXPECT_EQ(unionRect({}, {1, 2, 3, 4}).x, 1);
}

TEST(TileSnapshot, CapturesLazilyAndDiffsOnlyChangedTiles) {
    Raster layer = solid(600, 300, 10);
    TileSnapshot snap;
    snap.reset(&layer);
    EXPECT_EQ(snap.ensure({250, 10, 20, 20}).size(), 2u); // straddles columns 0 and 1
    EXPECT_EQ(snap.ensure({260, 10, 5, 5}).size(), 0u);   // already captured
    paint(layer, 251, 12, 200);
    // Capture copies a tile when it is ensured, so later painting does not touch the stored before
    // image; the bytes are two full 256 by 256 RGBA tiles.
    EXPECT_EQ(snap.capturedTileCount(), 2u);
    EXPECT_EQ(snap.capturedBytes(), 2u * 256 * 256 * 4);
    // The dirty rect is the union of the ensured rects, here just the first, since the second lies
    // inside it.
    EXPECT_EQ(snap.dirtyRect(), (PixelRect{250, 10, 20, 20}));

    int uploads = 0;
    TileDiff diff = snap.finish([&](TileRect const&, std::uint8_t const*) { ++uploads; });
    EXPECT_EQ(uploads, 2); // every captured tile goes up once more
    // Only tile (0, 0) holds the painted pixel at x 251, so the unchanged tile (1, 0) is left out
    // of the diff.
    ASSERT_EQ(diff.tiles.size(), 1u);
    EXPECT_EQ(diff.tiles[0].tile.key, tileKey(0, 0));
    // Tile blocks use the tile's own width as row stride, so pixel (251, 12) sits at (12 * 256 +
    // 251) * 4.
    EXPECT_EQ(diff.tiles[0].before[(12 * 256 + 251) * 4], 10);
    EXPECT_EQ(diff.tiles[0].after[(12 * 256 + 251) * 4], 200);

    // Reused for the next edit: restore puts the before blocks back.
    snap.reset(&layer);
    // A 600 by 300 layer has 3 columns and 2 rows, so ensureAll captures 6 tiles.
    snap.ensureAll();
    EXPECT_EQ(snap.capturedTileCount(), 6u);
    paint(layer, 599, 299, 1);
    paint(layer, 0, 0, 1);
    EXPECT_EQ(snap.readCaptured(pm::raster::FloatRect{590, 290, 5, 5}).size(), 1u);
    // Only tile (2, 1) is written back, so the pixel painted at the origin keeps its new value
    // until the full restore.
    snap.restore(pm::raster::FloatRect{590, 290, 5, 5});
    EXPECT_EQ(layer.pixel(599, 299)[0], 10);
    EXPECT_EQ(layer.pixel(0, 0)[0], 1);
    snap.restore();
    EXPECT_EQ(layer.pixel(0, 0)[0], 10);
    // After the full restore every tile matches its capture, so the diff is empty.
    EXPECT_TRUE(snap.finish().isEmpty());

    // A zero second argument to reset is rejected.
    EXPECT_THROW(snap.reset(&layer, 0), std::invalid_argument);
}

TEST(PixelBuffers, DiffTileSetsAndSides) {
    Raster before = solid(300, 300, 0);
    Raster after = before;
    paint(after, 299, 299, 9); // lands in the 44 x 44 corner tile
    TileDiff diff = diffPixelBuffers(before, after);
    ASSERT_EQ(diff.tiles.size(), 1u);
    EXPECT_EQ(diff.tiles[0].tile.width, 44);
    // A diff holds both the before and the after block of each changed tile, hence twice 44 * 44 *
    // 4 bytes.
    EXPECT_EQ(diff.byteSize(), 2u * 44 * 44 * 4);

    Raster copy = before;
    // The same diff can move a raster either way; applying After and then Before returns the pixel
    // to 0.
    applyDiffSide(copy, diff, DiffSide::After);
    EXPECT_EQ(copy.pixel(299, 299)[0], 9);
    applyDiffSide(copy, diff, DiffSide::Before);
    EXPECT_EQ(copy.pixel(299, 299)[0], 0);

    EXPECT_THROW(diffPixelBuffers(before, Raster(300, 299)), std::invalid_argument);

    // Tiles whose alpha is zero everywhere are left out, whatever their colour bytes.
    Raster sparse(600, 300);
    sparse.pixel(5, 5)[0] = 255; // colour without alpha
    sparse.pixel(300, 5)[3] = 1;
    // The colour-only pixel leaves tile (0, 0) out, while alpha 1 at x 300 brings in column 1 of
    // row 0.
    TileSet set = readTileSet(sparse);
    ASSERT_EQ(set.tiles.size(), 1u);
    EXPECT_EQ(set.tiles[0].tile.key, tileKey(1, 0));

    Raster target = solid(600, 300, 77);
    writeTileSet(target, set);
    EXPECT_EQ(target.pixel(0, 0)[3], 0); // cleared before writing
    // The written tile carries the alpha read from the sparse raster.
    EXPECT_EQ(target.pixel(300, 5)[3], 1);
}
