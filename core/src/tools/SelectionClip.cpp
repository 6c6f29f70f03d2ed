#include "tools/SelectionClip.h"

#include "document/SketchCore.h"
#include <algorithm>

namespace pm::tools {

namespace {

uint8_t coverageAt(const SelectionMask& s, int x, int y) {
    if (x < 0 || y < 0 || x >= s.width || y >= s.height)
        return 0;
    return s.coverage[static_cast<std::size_t>(y) * s.width + x];
}

uint8_t mix(uint8_t before, uint8_t after, int c) {
    return static_cast<uint8_t>(before + ((after - before) * c + (after >= before ? 127 : -127)) / 255);
}

} // namespace

void clipSourceToSelection(raster::BitmapView source, int originX, int originY,
                           const SelectionMask& selection) {
    for (int y = 0; y < source.height(); ++y) {
        uint8_t* row = source.row(y);
        for (int x = 0; x < source.width(); ++x) {
            int c = coverageAt(selection, originX + x, originY + y);
            uint8_t& a = row[x * 4 + 3];
            a = static_cast<uint8_t>((a * c + 127) / 255);
        }
    }
}

void clipLayerToSelection(Raster& layer, const TileSnapshot& snapshot, const PixelRect& area,
                          const SelectionMask& selection) {
    DirtyRect rect{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                   static_cast<double>(area.height)};
    for (const TilePixels& tile : snapshot.readCaptured(rect)) {
        int x0 = std::max(tile.tile.x, area.x), x1 = std::min(tile.tile.x + tile.tile.width, area.right());
        int y0 = std::max(tile.tile.y, area.y), y1 = std::min(tile.tile.y + tile.tile.height, area.bottom());
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                int c = coverageAt(selection, x, y);
                if (c == 255)
                    continue;
                const uint8_t* before =
                    tile.pixels.data() +
                    (static_cast<std::size_t>(y - tile.tile.y) * tile.tile.width + (x - tile.tile.x)) * 4;
                uint8_t* now = layer.pixel(x, y);
                for (int k = 0; k < 4; ++k)
                    now[k] = mix(before[k], now[k], c);
            }
    }
}

} // namespace pm::tools
