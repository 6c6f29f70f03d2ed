#pragma once

#include "brush/BrushSettings.h"

#include <string>
#include <string_view>

namespace pm::brush {

// A colour with real-valued channels 0..255, as colour maths produces before formatting.
struct ColorRgb {
    double r{0};
    double g{0};
    double b{0};
};

struct Hsl {
    double h{0}; // degrees
    double s{0}; // 0..100
    double l{0}; // 0..100
};

// "#" and exactly six hexadecimal digits; anything else is black.
ColorRgb parseHexColor(std::string_view text);
// The hexadecimal form, or rgb()/rgba() whose first three comma-separated numbers are
// taken; anything else is black.
ColorRgb parseColor(std::string_view text);

// Channels rounded, clamped 0..255: "#rrggbb" in lower case, or "rgb(r,g,b)" with no spaces.
std::string formatHexColor(ColorRgb c);
std::string formatHexColor(Rgb c);
std::string formatRgbColor(ColorRgb c);

// The CSS conversions (chroma form). hslToRgb takes hue modulo 360 and clamps s and l.
Hsl rgbToHsl(ColorRgb c);
ColorRgb hslToRgb(Hsl hsl);

} // namespace pm::brush
