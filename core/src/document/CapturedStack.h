#pragma once

#include "document/Layer.h"
#include "document/TileDiff.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pm {

// The layer list as a structural operation found it. Canvases are held by
// identity, so a removed layer's pixels stay readable until the entry is built.
struct CapturedStack {
    std::vector<LayerMeta> layers;
    std::map<std::string, RasterPtr> canvases;
    std::map<std::string, TileSet> eagerPixels;
    // Layers the operation made blank: their redo side needs no read of the raster.
    std::set<std::string> addedBlank;
};

} // namespace pm
