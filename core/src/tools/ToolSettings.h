#pragma once

#include "brush/BrushSettings.h"
#include "raster/Bitmap.h"
#include <optional>
#include <string>
#include <string_view>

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

// The largest brush size the toolbar offers for a tool.
inline double toolMaxSize(std::string_view tool) {
    return tool == "pencil" ? 50 : 150;
}

inline bool isStrokeTool(std::string_view tool) {
    return tool == "pen" || tool == "pencil" || tool == "eraser" || tool == "brush";
}

} // namespace pm::tools
