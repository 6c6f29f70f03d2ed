/*
 * Keeps the before-pixels of a layer's tiles for one edit. ensure copies a tile the first time a
 * drawn area reaches it. Those copies can later undo the edit in place (restore, restoreWithin) or
 * build its TileDiff (finish). The copies lie end to end in one buffer and are found through
 * m_slotByTile, which maps each grid cell to its capture-order index. reset must come first and
 * ensure before each drawing step; clear or reset rewinds the buffer for the next edit without
 * freeing it.
 */
#include "document/TileSnapshot.h"

#include "document/PixelBuffers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pm {

void TileSnapshot::reset(Raster* raster, int tileSize) {
    // A zero size would divide by zero in the grid arithmetic.
    if (tileSize <= 0)
        throw std::invalid_argument("tileSize must be positive");
    m_raster = raster;
    int w = raster ? raster->width() : 0;
    int h = raster ? raster->height() : 0;
    // A null raster gives a 0 by 0 grid, and ensure, restore and finish then do nothing.
    m_grid = TileGrid(w, h, tileSize);
    m_dirty = {};
    m_order.clear();
    m_slotByTile.assign(static_cast<size_t>(m_grid.columns()) * m_grid.rows(), -1);
    m_used = 0;
    size_t whole = blockBytes(w, h);
    // The buffer only ever grows, so a smaller layer reuses a larger buffer as it is.
    if (m_capacity < whole) {
        // Sized for the whole layer once, so a growing stroke never moves captured blocks.
        m_storage.reset(new std::uint8_t[whole]);
        m_capacity = whole;
    }
}

std::uint8_t* TileSnapshot::reserveBlock(size_t bytes, size_t& offset) {
    // Bump allocation: each block starts where the previous one ended, in capture order.
    offset = m_used;
    m_used += bytes;
    return m_storage.get() + offset;
}

std::vector<TileKey> TileSnapshot::ensure(raster::FloatRect const& rect) {
    std::vector<TileKey> added;
    if (!m_raster)
        return added;
    auto clipped = clipToCanvas(rect, m_grid.width(), m_grid.height());
    if (!clipped)
        return added;
    // The dirty area grows by the clipped rect even when all of its tiles were captured earlier.
    m_dirty =
        unionRect(m_dirty, raster::FloatRect{static_cast<double>(clipped->x), static_cast<double>(clipped->y),
                                             static_cast<double>(clipped->width),
                                             static_cast<double>(clipped->height)});
    for (auto const& t : m_grid.tilesCovering(*clipped)) {
        size_t cell = static_cast<size_t>(tileRow(t.key)) * m_grid.columns() + tileColumn(t.key);
        // A tile is copied only once, so its block keeps the pixels from before the edit first
        // reached it.
        if (m_slotByTile[cell] >= 0)
            continue;
        Captured c{t, 0};
        std::uint8_t* block = reserveBlock(blockBytes(t.width, t.height), c.offset);
        m_raster->readBlock(t.rect(), block);
        m_slotByTile[cell] = static_cast<int>(m_order.size());
        m_order.push_back(c);
        added.push_back(t.key);
    }
    return added;
}

std::vector<TileKey> TileSnapshot::ensureAll() {
    return ensure({0, 0, static_cast<double>(m_grid.width()), static_cast<double>(m_grid.height())});
}

// With no rect, returns every captured tile in capture order. With a rect, returns the captured
// tiles it touches, in row-major order.
std::vector<size_t> TileSnapshot::capturedCovering(std::optional<raster::FloatRect> const& rect) const {
    std::vector<size_t> result;
    if (!rect) {
        for (size_t i = 0; i < m_order.size(); ++i)
            result.push_back(i);
        return result;
    }
    auto clipped = clipToCanvas(*rect, m_grid.width(), m_grid.height());
    if (!clipped)
        return result;
    for (auto const& t : m_grid.tilesCovering(*clipped)) {
        int slot = m_slotByTile[static_cast<size_t>(tileRow(t.key)) * m_grid.columns() + tileColumn(t.key)];
        if (slot >= 0)
            result.push_back(static_cast<size_t>(slot));
    }
    return result;
}

void TileSnapshot::restore(std::optional<raster::FloatRect> const& rect) {
    if (!m_raster)
        return;
    for (size_t i : capturedCovering(rect))
        m_raster->writeBlock(m_order[i].tile.rect(), beforeOf(m_order[i]));
}

// Writes one row at a time into the overlap of each captured tile and the rect. For a tile at x
// 256 and width 256, and a rect starting at x 300, row 10 starts at byte (10*256 + 44)*4 = 10416
// of the tile's copy.
void TileSnapshot::restoreWithin(PixelRect const& rect) {
    if (!m_raster || rect.width <= 0 || rect.height <= 0)
        return;
    raster::FloatRect area{static_cast<double>(rect.x), static_cast<double>(rect.y),
                           static_cast<double>(rect.width), static_cast<double>(rect.height)};
    for (size_t i : capturedCovering(area)) {
        auto const& t = m_order[i].tile;
        int left = std::max(t.x, rect.x), right = std::min(t.x + t.width, rect.right());
        int top = std::max(t.y, rect.y), bottom = std::min(t.y + t.height, rect.bottom());
        if (left >= right || top >= bottom)
            continue;
        std::uint8_t const* before = beforeOf(m_order[i]);
        for (int y = top; y < bottom; ++y)
            m_raster->writeBlock({left, y, right - left, 1},
                                 before + (static_cast<size_t>(y - t.y) * t.width + (left - t.x)) * 4);
    }
}

// Reads the current pixels of the captured tiles, which is the after side of the edit, not the
// stored copies.
std::vector<TilePixels> TileSnapshot::readCaptured(std::optional<raster::FloatRect> const& rect) const {
    std::vector<TilePixels> result;
    if (!m_raster)
        return result;
    for (size_t i : capturedCovering(rect)) {
        auto const& t = m_order[i].tile;
        PixelBlock block(blockBytes(t.width, t.height));
        m_raster->readBlock(t.rect(), block.data());
        result.push_back({t, std::move(block)});
    }
    return result;
}

// Keeps only the captured tiles whose bytes changed, each with copies of its before and after
// pixels. With a callback, each captured tile's current pixels are read into scratch and passed to
// it before the comparison. The capture itself stays in place afterwards.
TileDiff TileSnapshot::finish(TileCallback const& onTile) {
    TileDiff diff{m_grid.width(), m_grid.height(), m_grid.tileSize(), {}};
    if (!m_raster)
        return diff;
    for (auto const& c : m_order) {
        auto rect = c.tile.rect();
        std::uint8_t const* before = beforeOf(c);
        bool same;
        if (onTile) {
            m_scratch.resize(blockBytes(rect.width, rect.height));
            m_raster->readBlock(rect, m_scratch.data());
            onTile(c.tile, m_scratch.data());
            same = std::memcmp(m_scratch.data(), before, m_scratch.size()) == 0;
        } else {
            same = blockEquals(*m_raster, rect, before);
        }
        if (same)
            continue;
        size_t bytes = blockBytes(rect.width, rect.height);
        TileChange change{c.tile, PixelBlock(before, before + bytes), PixelBlock(bytes)};
        m_raster->readBlock(rect, change.after.data());
        diff.tiles.push_back(std::move(change));
    }
    return diff;
}

void TileSnapshot::clear() {
    m_dirty = {};
    m_order.clear();
    std::fill(m_slotByTile.begin(), m_slotByTile.end(), -1);
    m_used = 0;
}

std::optional<PixelRect> TileSnapshot::dirtyRect() const {
    return clipToCanvas(m_dirty, m_grid.width(), m_grid.height());
}

std::vector<TileKey> TileSnapshot::capturedKeys() const {
    std::vector<TileKey> keys;
    for (auto const& c : m_order)
        keys.push_back(c.tile.key);
    return keys;
}

bool TileSnapshot::hasTile(TileKey key) const {
    return tile(key).has_value();
}

std::optional<TileRect> TileSnapshot::tile(TileKey key) const {
    int c = tileColumn(key), r = tileRow(key);
    if (c >= m_grid.columns() || r >= m_grid.rows())
        return std::nullopt;
    int slot = m_slotByTile[static_cast<size_t>(r) * m_grid.columns() + c];
    if (slot < 0)
        return std::nullopt;
    return m_order[static_cast<size_t>(slot)].tile;
}

} // namespace pm
