#pragma once

#include "document/Raster.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// What a layer is; exactly one, so no combination of flags can describe a layer that
// is both, say, a reference and a text layer. The paper is the document's background.
enum class LayerKind { Raster, Background, Reference, Text, Shape };

constexpr std::string_view layerKindName(LayerKind kind) {
    switch (kind) {
    case LayerKind::Background:
        return "background";
    case LayerKind::Reference:
        return "reference";
    case LayerKind::Text:
        return "text";
    case LayerKind::Shape:
        return "shape";
    case LayerKind::Raster:
        break;
    }
    return "raster";
}

// A layer without its pixels. Text and shape records are kept as their canonical
// JSON text: the core never draws them, and equal records then compare equal.
struct LayerMeta {
    std::string id;
    std::string name;
    bool visible = true;
    int opacity = 100;
    LayerKind kind = LayerKind::Raster;
    std::optional<ReferencePlacement> referenceImage;
    std::optional<std::string> text;
    std::optional<std::string> shape;

    bool isBackground() const { return kind == LayerKind::Background; }
    bool isReference() const { return kind == LayerKind::Reference; }
    bool isText() const { return kind == LayerKind::Text; }
    bool isShape() const { return kind == LayerKind::Shape; }
    bool isVector() const { return isText() || isShape(); }
    bool isDrawable() const { return kind == LayerKind::Raster || kind == LayerKind::Background; }
};

struct Layer {
    LayerMeta meta;
    RasterPtr canvas;
};

} // namespace pm
