#pragma once

#include "brush/BrushSettings.h"
#include "document/Tool.h"
#include "raster/Bitmap.h"
#include <optional>
#include <string>

namespace pm::tools {

// What the editor sets for the drawing tools.
struct ToolSettings {
    brush::Rgb color{17, 17, 17};
    double brushSize{16};
    double opacity{1};    // 0..1
    double hardness{100}; // 0..100
    std::optional<brush::BrushSettings> brushDefinition;
    std::string brushId;
    // The selected brush's tip picture, decoded, for brushes whose tip is an image.
    std::optional<raster::Bitmap> brushTipImage;
};

using pm::isStrokeTool;
using pm::Tool;
using pm::toolMaxSize;

} // namespace pm::tools
