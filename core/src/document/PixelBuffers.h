#pragma once

#include "document/Raster.h"
#include "document/TileDiff.h"

#include <cstdint>

namespace pm {

enum class DiffSide { Before, After };

// Compares two equally sized layers tile by tile; fails with "diffPixelBuffers: size mismatch".
TileDiff diffPixelBuffers(Raster const& before, Raster const& after, int tileSize = DefaultTileSize);

TileSet readTileSet(Raster const& raster, int tileSize = DefaultTileSize);
void writeTileSet(Raster& raster, TileSet const& set);
void applyDiffSide(Raster& raster, TileDiff const& diff, DiffSide side);

bool blockEquals(Raster const& raster, PixelRect const& rect, std::uint8_t const* block);
bool blockIsTransparent(Raster const& raster, PixelRect const& rect);

} // namespace pm
