#pragma once

#include "document/TileGrid.h"

#include <cstdint>
#include <vector>

namespace pm {

using PixelBlock = std::vector<std::uint8_t>;

struct TileChange {
    TileRect tile;
    PixelBlock before;
    PixelBlock after;
};

// The change one edit made to one layer: only tiles whose bytes differ.
struct TileDiff {
    int width = 0;
    int height = 0;
    int tileSize = DefaultTileSize;
    std::vector<TileChange> tiles;

    bool isEmpty() const { return tiles.empty(); }
    size_t byteSize() const {
        size_t total = 0;
        for (auto const& t : tiles)
            total += t.before.size() + t.after.size();
        return total;
    }
};

struct TilePixels {
    TileRect tile;
    PixelBlock pixels;
};

// A whole layer without its fully transparent tiles.
struct TileSet {
    int width = 0;
    int height = 0;
    int tileSize = DefaultTileSize;
    std::vector<TilePixels> tiles;

    size_t byteSize() const {
        size_t total = 0;
        for (auto const& t : tiles)
            total += t.pixels.size();
        return total;
    }
};

} // namespace pm
