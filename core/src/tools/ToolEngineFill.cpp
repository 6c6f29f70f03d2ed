// The fill tool's side of the ToolEngine: one flood fill, one history entry, one event.
#include "tools/ToolEngine.h"

#include "document/PixelBuffers.h"
#include "document/TileGrid.h"

#include <cmath>

namespace pm::tools {

namespace {

raster::BitmapView viewOf(Raster& r) {
    return {r.data(), r.width(), r.height(), static_cast<int>(r.stride())};
}

// Appended row by row: a sized block would be zeroed first only to be overwritten, and a
// fill's blocks run to tens of megabytes.
PixelBlock copyBlock(const Raster& raster, const PixelRect& rect) {
    PixelBlock block;
    auto rowBytes = static_cast<std::size_t>(rect.width) * 4;
    block.reserve(rowBytes * static_cast<std::size_t>(rect.height));
    for (int y = rect.y; y < rect.bottom(); ++y) {
        const uint8_t* row = raster.pixel(rect.x, y);
        block.insert(block.end(), row, row + rowBytes);
    }
    return block;
}

// Keeps the tiles under `box` straight in the history's blocks while `paint` runs, then
// only those whose bytes changed: no snapshot copy in between.
template <typename Paint> TileDiff paintTracked(Raster& raster, const raster::IntRect& box, Paint&& paint) {
    TileGrid grid(raster.width(), raster.height(), DefaultTileSize);
    TileDiff diff{raster.width(), raster.height(), DefaultTileSize, {}};
    std::vector<TileChange> tiles;
    for (const TileRect& t : grid.tilesCovering({box.x, box.y, box.width, box.height}))
        tiles.push_back({t, copyBlock(raster, t.rect()), {}});
    paint();
    for (TileChange& change : tiles) {
        if (blockEquals(raster, change.tile.rect(), change.before.data()))
            continue;
        change.after = copyBlock(raster, change.tile.rect());
        diff.tiles.push_back(std::move(change));
    }
    return diff;
}

} // namespace

FillResult ToolEngine::performFill(const std::string& layerId, double x, double y, bool isBackground,
                                   const std::string& fillId) {
    FillResult result;
    const Layer* layer = m_core.layer(layerId);
    if (!layer || layer->meta.isVector())
        return result;
    result.attempted = true;
    Raster* raster = m_core.layerPixels(layerId);
    if (raster && std::isfinite(x) && std::isfinite(y) && std::abs(x) < 1e9 && std::abs(y) < 1e9) {
        raster::BitmapView pixels = viewOf(*raster);
        auto selection = m_core.drawingSelection();
        auto box = m_fill.plan(pixels, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                               m_settings.color, isBackground, selection.get());
        if (box) {
            TileDiff diff = paintTracked(*raster, *box, [&] { m_fill.apply(pixels); });
            if (!diff.isEmpty()) {
                result.effects.merge(m_core.pushPixelEntry(layerId, std::move(diff), "fill"));
                if (!fillId.empty())
                    m_core.emit(result.effects,
                                collab::FillApply{fillId, {}, layerId, x, y, m_settings.color, isBackground});
            }
        }
    }
    result.effects.upload(layerId);
    result.effects.thumbnail(layerId);
    result.effects.layersChanged = true;
    result.effects.render = true;
    return result;
}

} // namespace pm::tools
