#pragma once

#include "raster/Geometry.h"

#include <optional>

namespace pm {

// A floating-point area in document pixels, as strokes and tools grow it.
struct DirtyRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
};

// Whole pixels inside a canvas; never empty when it exists.
using PixelRect = raster::IntRect;

DirtyRect unionRect(DirtyRect const& a, DirtyRect const& b);
std::optional<PixelRect> clipToCanvas(DirtyRect const& rect, int canvasWidth, int canvasHeight);

} // namespace pm
