#pragma once

#include <algorithm>
#include <cstdint>

namespace pm::raster {

// One stored pixel: 8-bit channels, not premultiplied (the layout of a layer).
struct Rgba8 {
    uint8_t r{0};
    uint8_t g{0};
    uint8_t b{0};
    uint8_t a{0};
    bool operator==(const Rgba8&) const = default;
};

// A colour in 0..1, not premultiplied. Blending works in this form.
struct ColorF {
    float r{0};
    float g{0};
    float b{0};
    float a{0};
};

inline float unitFromByte(uint8_t v) {
    return static_cast<float>(v) * (1.0f / 255.0f);
}

inline uint8_t byteFromUnit(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

inline ColorF toColorF(Rgba8 c) {
    return {unitFromByte(c.r), unitFromByte(c.g), unitFromByte(c.b), unitFromByte(c.a)};
}

inline Rgba8 toRgba8(ColorF c) {
    return {byteFromUnit(c.r), byteFromUnit(c.g), byteFromUnit(c.b), byteFromUnit(c.a)};
}

} // namespace pm::raster
