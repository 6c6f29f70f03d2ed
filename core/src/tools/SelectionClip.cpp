/*
 * Confines drawing to a selection mask in two ways. The first scales a source surface's alpha by
 * the mask's coverage before it is drawn. The second handles pixels already drawn into a layer: it
 * blends them from the snapshot's before-pixels toward the stroke's result by coverage. Coverage
 * outside the mask's bounds reads as zero, so anything off the mask is either removed or restored.
 */
#include "tools/SelectionClip.h"

#include "document/SketchCore.h"
#include <algorithm>

namespace pm::tools {

namespace {

// Coverage runs 0..255; points off the mask count as 0, never as an out-of-range read.
uint8_t coverageAt(const SelectionMask& s, int x, int y) {
    if (x < 0 || y < 0 || x >= s.width || y >= s.height)
        return 0;
    return s.coverage[static_cast<std::size_t>(y) * s.width + x];
}

// Rounded linear blend before + (after - before) * c / 255. The ±127 rounds to nearest for either
// sign, since integer division truncates toward zero. c = 0 gives `before` exactly and c = 255
// gives `after` exactly; before 0, after 255, c 128 gives 32767 / 255 = 128.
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
            // Rounded a * c / 255: a = 200 at c = 128 gives (25600 + 127) / 255 = 100, c = 255
            // keeps a, and c = 0 clears it.
            a = static_cast<uint8_t>((a * c + 127) / 255);
        }
    }
}

void clipLayerToSelection(Raster& layer, TileSnapshot& snapshot, const PixelRect& area,
                          const SelectionMask& selection) {
    raster::FloatRect rect{static_cast<double>(area.x), static_cast<double>(area.y),
                           static_cast<double>(area.width), static_cast<double>(area.height)};
    // Keep what was drawn, put the captured before-pixels back, then mix the two by the
    // selection's coverage.
    std::vector<TilePixels> drawn = snapshot.readCaptured(rect);
    // Must follow readCaptured, which copies the drawn pixels that this call overwrites;
    // afterwards `now` holds the before-pixel and `after` the drawn one.
    snapshot.restore(rect);
    for (const TilePixels& tile : drawn) {
        for (int y = tile.tile.y; y < tile.tile.y + tile.tile.height; ++y)
            for (int x = tile.tile.x; x < tile.tile.x + tile.tile.width; ++x) {
                int c = coverageAt(selection, x, y);
                // Uncovered pixels keep the before-pixel the restore just put back.
                if (c == 0)
                    continue;
                const uint8_t* after =
                    tile.pixels.data() +
                    (static_cast<std::size_t>(y - tile.tile.y) * tile.tile.width + (x - tile.tile.x)) * 4;
                uint8_t* now = layer.pixel(x, y);
                for (int k = 0; k < 4; ++k)
                    now[k] = mix(now[k], after[k], c);
            }
    }
}

} // namespace pm::tools
