#pragma once

#include "document/Raster.h"

#include <memory>
#include <optional>
#include <string>

namespace pm {

// Where a reference picture sits, in document pixels. The data URL is shared:
// metas are copied into every history entry and the picture may be megabytes.
struct ReferencePlacement {
    std::shared_ptr<std::string const> dataUrl;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool samePlacement(ReferencePlacement const& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// A layer without its pixels. Text and shape records are kept as their canonical
// JSON text: the core never draws them, and equal records then compare equal.
struct LayerMeta {
    std::string id;
    std::string name;
    bool visible = true;
    int opacity = 100;
    bool isBackground = false;
    bool isReference = false;
    std::optional<ReferencePlacement> referenceImage;
    bool isText = false;
    std::optional<std::string> text;
    bool isShape = false;
    std::optional<std::string> shape;

    bool isVector() const { return isText || isShape; }
    bool isDrawable() const { return !isText && !isShape && !isReference; }
};

struct Layer {
    LayerMeta meta;
    RasterPtr canvas;
};

} // namespace pm
