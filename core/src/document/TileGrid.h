/*
 * Defines tile geometry for layer grids. A tile's key packs its column and row into one 32-bit
 * number, and TileGrid maps keys and pixel rectangles to tiles.
 */
#pragma once

#include "document/Rect.h"

#include <cstdint>
#include <vector>

namespace pm {

constexpr int DefaultTileSize = 256;

using TileKey = std::uint32_t;

// One cell of a layer's tile grid; edge tiles are narrower or shorter.
struct TileRect {
    TileKey key = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    PixelRect rect() const { return {x, y, width, height}; }
};

// The key is row times 65536 plus column, so column 3, row 2 gives 131075. tileColumn and tileRow
// read it back correctly only while the column stays below 65536.
constexpr TileKey tileKey(int column, int row) {
    return static_cast<TileKey>(row) * 65536u + static_cast<TileKey>(column);
}
constexpr int tileColumn(TileKey key) {
    return static_cast<int>(key % 65536u);
}
constexpr int tileRow(TileKey key) {
    return static_cast<int>(key / 65536u);
}

class TileGrid {
  public:
    TileGrid(int width, int height, int tileSize = DefaultTileSize);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int tileSize() const { return m_tileSize; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }

    TileRect tile(int column, int row) const;
    TileRect tile(TileKey key) const { return tile(tileColumn(key), tileRow(key)); }

    // Row by row, left to right.
    std::vector<TileRect> tilesCovering(PixelRect const& rect) const;
    std::vector<TileRect> allTiles() const;

  private:
    int m_width = 0;
    int m_height = 0;
    int m_tileSize = DefaultTileSize;
    int m_columns = 0;
    int m_rows = 0;
};

} // namespace pm
