/*
 * Compares, captures and writes back layer pixels tile by tile for history. diffPixelBuffers keeps
 * both sides of every tile that differs. readTileSet keeps the tiles of one layer that are not
 * fully transparent, and writeTileSet restores them, zeroing the tiles the set leaves out.
 * applyDiffSide writes one side of a diff back. Every byte comparison goes through bytesEqual,
 * whose method depends on the build.
 */
#include "document/PixelBuffers.h"

#include <cstring>
#include <stdexcept>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace pm {

namespace {

// Natively the C library's memcmp is vectorised and about twice as fast as a
// word loop; in wasm memcmp is a byte loop, so there 16-byte lanes are compared,
// OR-ing the differences without a branch per lane.
bool bytesEqual(std::uint8_t const* a, std::uint8_t const* b, size_t n) {
#ifndef __EMSCRIPTEN__
    return std::memcmp(a, b, n) == 0;
#elif defined(__wasm_simd128__)
    // Compares 64 bytes per pass in four vectors, then 16-byte blocks, then single bytes. There is
    // no early exit, so the whole range is always read.
    size_t i = 0;
    v128_t acc = wasm_i64x2_splat(0);
    for (; i + 64 <= n; i += 64) {
        v128_t d0 = wasm_v128_xor(wasm_v128_load(a + i), wasm_v128_load(b + i));
        v128_t d1 = wasm_v128_xor(wasm_v128_load(a + i + 16), wasm_v128_load(b + i + 16));
        v128_t d2 = wasm_v128_xor(wasm_v128_load(a + i + 32), wasm_v128_load(b + i + 32));
        v128_t d3 = wasm_v128_xor(wasm_v128_load(a + i + 48), wasm_v128_load(b + i + 48));
        acc = wasm_v128_or(acc, wasm_v128_or(wasm_v128_or(d0, d1), wasm_v128_or(d2, d3)));
    }
    for (; i + 16 <= n; i += 16)
        acc = wasm_v128_or(acc, wasm_v128_xor(wasm_v128_load(a + i), wasm_v128_load(b + i)));
    std::uint8_t tail = 0;
    for (; i < n; ++i)
        tail |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return !wasm_v128_any_true(acc) && tail == 0;
#else
    // Without SIMD, 32 bytes are compared as four 64-bit words; memcpy loads them without
    // alignment or aliasing concerns.
    size_t i = 0;
    std::uint64_t acc = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t x[4], y[4];
        std::memcpy(x, a + i, 32);
        std::memcpy(y, b + i, 32);
        acc |= (x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]);
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        acc |= x ^ y;
    }
    for (; i < n; ++i)
        acc |= static_cast<std::uint64_t>(a[i] ^ b[i]);
    return acc == 0;
#endif
}

// A tile's rows aren't contiguous in the full raster, so it is compared row by row, stopping at
// the first row that differs.
bool rowsEqual(Raster const& a, Raster const& b, PixelRect const& rect) {
    size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    for (int row = 0; row < rect.height; ++row)
        if (!bytesEqual(a.pixel(rect.x, rect.y + row), b.pixel(rect.x, rect.y + row), rowBytes))
            return false;
    return true;
}

PixelBlock readBlock(Raster const& raster, PixelRect const& rect) {
    PixelBlock block(blockBytes(rect.width, rect.height));
    raster.readBlock(rect, block.data());
    return block;
}

} // namespace

// Mismatched sizes throw before any work is done. Tiles equal on both sides are left out, so an
// unchanged layer gives an empty diff.
TileDiff diffPixelBuffers(Raster const& before, Raster const& after, int tileSize) {
    if (before.width() != after.width() || before.height() != after.height())
        throw std::invalid_argument("diffPixelBuffers: size mismatch");
    TileDiff diff{before.width(), before.height(), tileSize, {}};
    TileGrid grid(before.width(), before.height(), tileSize);
    for (auto const& tile : grid.allTiles()) {
        if (rowsEqual(before, after, tile.rect()))
            continue;
        diff.tiles.push_back({tile, readBlock(before, tile.rect()), readBlock(after, tile.rect())});
    }
    return diff;
}

// `block` holds the rect's rows packed one after another, row r at r * rowBytes.
bool blockEquals(Raster const& raster, PixelRect const& rect, std::uint8_t const* block) {
    size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    for (int row = 0; row < rect.height; ++row)
        if (!bytesEqual(raster.pixel(rect.x, rect.y + row), block + row * rowBytes, rowBytes))
            return false;
    return true;
}

bool blockIsTransparent(Raster const& raster, PixelRect const& rect) {
    for (int row = 0; row < rect.height; ++row) {
        std::uint8_t const* p = raster.pixel(rect.x, rect.y + row);
        std::uint8_t any = 0;
        // Only alpha is checked: pixels with zero alpha count as transparent whatever their colour
        // bytes hold.
        for (int x = 0; x < rect.width; ++x)
            any |= p[x * 4 + 3];
        if (any)
            return false;
    }
    return true;
}

// Fully transparent tiles are omitted, so a mostly empty layer stores few blocks.
TileSet readTileSet(Raster const& raster, int tileSize) {
    TileSet set{raster.width(), raster.height(), tileSize, {}};
    TileGrid grid(raster.width(), raster.height(), tileSize);
    for (auto const& tile : grid.allTiles()) {
        if (blockIsTransparent(raster, tile.rect()))
            continue;
        set.tiles.push_back({tile, readBlock(raster, tile.rect())});
    }
    return set;
}

void writeTileSet(Raster& raster, TileSet const& set) {
    // Clearing only the tiles the set leaves out spares a full-layer pass when it is dense.
    TileGrid grid(raster.width(), raster.height(), set.tileSize);
    // One flag per grid tile, in row-major order.
    std::vector<bool> written(static_cast<size_t>(grid.columns()) * grid.rows(), false);
    for (auto const& t : set.tiles) {
        int c = tileColumn(t.tile.key), r = tileRow(t.tile.key);
        // Tiles whose grid position falls outside this raster's grid are skipped.
        if (c >= grid.columns() || r >= grid.rows())
            continue;
        raster.writeBlock(t.tile.rect(), t.pixels.data());
        written[static_cast<size_t>(r) * grid.columns() + c] = true;
    }
    size_t rowBytes = 0;
    // Every tile left unwritten is zeroed. Because readTileSet omits only transparent tiles, the
    // raster ends up matching the set.
    for (auto const& tile : grid.allTiles()) {
        if (written[static_cast<size_t>(tileRow(tile.key)) * grid.columns() + tileColumn(tile.key)])
            continue;
        rowBytes = static_cast<size_t>(tile.width) * 4;
        for (int row = 0; row < tile.height; ++row)
            std::memset(raster.pixel(tile.x, tile.y + row), 0, rowBytes);
    }
}

// Tiles not in the diff are left as they are; they were equal on both sides when the diff was
// taken.
void applyDiffSide(Raster& raster, TileDiff const& diff, DiffSide side) {
    for (auto const& t : diff.tiles)
        raster.writeBlock(t.tile.rect(), side == DiffSide::Before ? t.before.data() : t.after.data());
}

} // namespace pm
