#pragma once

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
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(PixelRect const&) const = default;
};

DirtyRect unionRect(DirtyRect const& a, DirtyRect const& b);
std::optional<PixelRect> clipToCanvas(DirtyRect const& rect, int canvasWidth, int canvasHeight);

} // namespace pm
