#pragma once

#include "document/Raster.h"
#include "document/TileDiff.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pm {

// Captures a layer's tiles lazily, before an edit first draws into them, so that
// the edit's diff holds only what it touched. One snapshot object is meant to be
// reused edit after edit: its storage keeps its pages between edits.
class TileSnapshot {
  public:
    using TileCallback = std::function<void(TileRect const&, std::uint8_t const* pixels)>;

    TileSnapshot() = default;

    // Starts a new capture on `raster`; fails with "tileSize must be positive".
    void reset(Raster* raster, int tileSize = DefaultTileSize);
    bool isActive() const { return m_raster != nullptr; }
    Raster* raster() const { return m_raster; }

    std::vector<TileKey> ensure(raster::FloatRect const& rect);
    std::vector<TileKey> ensureAll();
    void restore(std::optional<raster::FloatRect> const& rect = std::nullopt);
    // Puts back the before-pixels of captured tiles only inside `rect`.
    void restoreWithin(PixelRect const& rect);
    std::vector<TilePixels> readCaptured(std::optional<raster::FloatRect> const& rect = std::nullopt) const;
    TileDiff finish(TileCallback const& onTile = {});
    void clear();

    size_t capturedTileCount() const { return m_order.size(); }
    size_t capturedBytes() const { return m_used; }
    std::optional<PixelRect> dirtyRect() const;
    std::vector<TileKey> capturedKeys() const;
    bool hasTile(TileKey key) const;
    std::optional<TileRect> tile(TileKey key) const;

  private:
    struct Captured {
        TileRect tile;
        size_t offset = 0;
    };

    std::vector<size_t> capturedCovering(std::optional<raster::FloatRect> const& rect) const;
    std::uint8_t* reserveBlock(size_t bytes, size_t& offset);
    std::uint8_t const* beforeOf(Captured const& c) const { return m_storage.get() + c.offset; }

    Raster* m_raster = nullptr;
    TileGrid m_grid{0, 0};
    raster::FloatRect m_dirty;
    std::vector<Captured> m_order;
    std::vector<int> m_slotByTile; // index into m_order per grid cell, -1 when not captured
    std::unique_ptr<std::uint8_t[]> m_storage;
    size_t m_capacity = 0;
    size_t m_used = 0;
    PixelBlock m_scratch;
};

} // namespace pm
