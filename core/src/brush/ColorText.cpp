/*
 * Converts colours between text and numbers. It reads "#rrggbb", "rgb(...)" and "rgba(...)" into
 * ColorRgb, writes "#rrggbb" and "rgb(r,g,b)", and converts between RGB on 0–255 and HSL with hue
 * in degrees and saturation and lightness on 0–100. Text that cannot be read gives a
 * default-constructed ColorRgb rather than an error. Parsed and converted channels are left
 * unrounded and unclamped until formatting, where channelByte rounds and clamps them.
 */
#include "brush/ColorText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pm::brush {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Rounds half up, clamps to 0–255, and maps NaN to 0: 254.6 gives 255 and −3 gives 0.
int channelByte(double v) {
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

} // namespace

ColorRgb parseHexColor(std::string_view text) {
    // Only the seven-character form is read; "#fff" and "#rrggbbaa" give the default colour.
    if (text.size() != 7 || text[0] != '#')
        return {};
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = hexDigit(text[static_cast<std::size_t>(i) + 1]);
        if (v[i] < 0)
            return {};
    }
    return {static_cast<double>(v[0] * 16 + v[1]), static_cast<double>(v[2] * 16 + v[3]),
            static_cast<double>(v[4] * 16 + v[5])};
}

ColorRgb parseColor(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text[0] == '#')
        return parseHexColor(text);
    std::string_view body;
    if (text.starts_with("rgb("))
        body = text.substr(4);
    else if (text.starts_with("rgba("))
        body = text.substr(5);
    else
        return {};
    if (body.empty() || body.back() != ')')
        return {};
    body.remove_suffix(1);
    // Needs three comma-separated numbers. Text after the third comma, such as an rgba alpha, is
    // never read. Channels are not clamped here.
    double channels[3];
    for (double& channel : channels) {
        std::size_t comma = body.find(',');
        std::string part(trim(body.substr(0, comma)));
        if (part.empty())
            return {};
        char* end = nullptr;
        channel = std::strtod(part.c_str(), &end);
        // strtod must consume the whole trimmed part, so "12px" or "50%" fails the parse.
        if (end != part.c_str() + part.size() || !std::isfinite(channel))
            return {};
        // A missing comma before the third channel means too few channels.
        if (comma == std::string_view::npos && &channel != &channels[2])
            return {};
        body = comma == std::string_view::npos ? std::string_view{} : body.substr(comma + 1);
    }
    return {channels[0], channels[1], channels[2]};
}

std::string formatHexColor(ColorRgb c) {
    char buf[8];
    // Writes lowercase hex, two digits per channel.
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channelByte(c.r), channelByte(c.g), channelByte(c.b));
    return buf;
}

std::string formatHexColor(Rgb c) {
    return formatHexColor(
        ColorRgb{static_cast<double>(c.r), static_cast<double>(c.g), static_cast<double>(c.b)});
}

std::string formatRgbColor(ColorRgb c) {
    return "rgb(" + std::to_string(channelByte(c.r)) + "," + std::to_string(channelByte(c.g)) + "," +
           std::to_string(channelByte(c.b)) + ")";
}

Hsl rgbToHsl(ColorRgb c) {
    double r = c.r / 255, g = c.g / 255, b = c.b / 255;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double l = (mx + mn) / 2;
    double d = mx - mn;
    double h = 0, s = 0;
    if (d > 0) {
        // This is standard HSL saturation. For rgb(255,0,0): l = 0.5, d = 1, s = 1, h = 0. Greys
        // (d = 0) keep h = s = 0.
        s = d / (1 - std::abs(2 * l - 1));
        if (mx == r)
            h = 60 * std::fmod((g - b) / d, 6.0);
        else if (mx == g)
            h = 60 * ((b - r) / d + 2);
        else
            h = 60 * ((r - g) / d + 4);
    }
    return {h, s * 100, l * 100};
}

ColorRgb hslToRgb(Hsl hsl) {
    // Wraps any hue into 0–360. A non-finite hue becomes NaN under fmod and is then reset to 0.
    double h = std::fmod(hsl.h, 360.0);
    if (h < 0)
        h += 360;
    if (!std::isfinite(h))
        h = 0;
    double s = std::clamp(hsl.s, 0.0, 100.0) / 100;
    double l = std::clamp(hsl.l, 0.0, 100.0) / 100;
    double c = (1 - std::abs(2 * l - 1)) * s;
    double hp = h / 60;
    double x = c * (1 - std::abs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    // Picks the 60-degree sextant. hsl(120,100,50) gives c = 1, hp = 2, x = 0, so the green branch
    // yields (0,255,0) after adding m = 0.
    if (hp < 1)
        r = c, g = x;
    else if (hp < 2)
        r = x, g = c;
    else if (hp < 3)
        g = c, b = x;
    else if (hp < 4)
        g = x, b = c;
    else if (hp < 5)
        r = x, b = c;
    else
        r = c, b = x;
    double m = l - c / 2;
    // The result stays fractional; formatting rounds it.
    return {(r + m) * 255, (g + m) * 255, (b + m) * 255};
}

} // namespace pm::brush
