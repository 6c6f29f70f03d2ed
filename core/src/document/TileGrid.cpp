/*
 * Cuts a width by height pixel area into square tiles, clamping negative sizes to zero, and lists
 * the tiles that a rectangle touches.
 */
#include "document/TileGrid.h"

#include <algorithm>

namespace pm {

TileGrid::TileGrid(int width, int height, int tileSize)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_tileSize(tileSize) {
    // Ceiling division, so tileSize must be positive: 600 px at tile size 256 gives 3 columns.
    m_columns = (m_width + m_tileSize - 1) / m_tileSize;
    m_rows = (m_height + m_tileSize - 1) / m_tileSize;
}

TileRect TileGrid::tile(int column, int row) const {
    int x = column * m_tileSize;
    int y = row * m_tileSize;
    // Edge tiles are cut to fit the area; the third column of a 600 px width is 600-512 = 88 px
    // wide.
    return {tileKey(column, row), x, y, std::min(m_tileSize, m_width - x),
            std::min(m_tileSize, m_height - y)};
}

std::vector<TileRect> TileGrid::tilesCovering(PixelRect const& rect) const {
    std::vector<TileRect> result;
    int x0 = std::max(0, rect.x);
    int y0 = std::max(0, rect.y);
    int x1 = std::min(m_width, rect.right());
    int y1 = std::min(m_height, rect.bottom());
    if (x1 <= x0 || y1 <= y0)
        return result;
    // Takes the columns of the first and last pixel, so x from 100 to 300 at tile size 256 gives
    // columns 0 to 1.
    int c0 = x0 / m_tileSize, c1 = (x1 - 1) / m_tileSize;
    int r0 = y0 / m_tileSize, r1 = (y1 - 1) / m_tileSize;
    result.reserve(static_cast<size_t>((c1 - c0 + 1) * (r1 - r0 + 1)));
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            result.push_back(tile(c, r));
    return result;
}

std::vector<TileRect> TileGrid::allTiles() const {
    return tilesCovering({0, 0, m_width, m_height});
}

} // namespace pm
