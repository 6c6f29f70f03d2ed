#pragma once

#include <cstdint>

namespace pm {

// Source-over of one non-premultiplied pixel onto another, the source's alpha
// scaled by `alphaScale` (a layer's opacity); rounds like a 2D canvas would.
inline void blendSourceOver(std::uint8_t* dst, std::uint8_t const* src, float alphaScale = 1.0f) {
    float sa = static_cast<float>(src[3]) * alphaScale / 255.0f;
    if (sa <= 0.0f)
        return;
    float da = static_cast<float>(dst[3]) / 255.0f;
    float outA = sa + da * (1.0f - sa);
    float dw = da * (1.0f - sa);
    for (int c = 0; c < 3; ++c) {
        float v = (static_cast<float>(src[c]) * sa + static_cast<float>(dst[c]) * dw) / outA;
        dst[c] = static_cast<std::uint8_t>(v + 0.5f);
    }
    dst[3] = static_cast<std::uint8_t>(outA * 255.0f + 0.5f);
}

// The same with an opaque destination, the common case of flattening over white.
inline void blendOverOpaque(std::uint8_t* dst, std::uint8_t const* src, std::uint32_t alpha256) {
    // alpha256 is the layer opacity in 0..256; the product keeps 16 bits of precision.
    std::uint32_t a = (static_cast<std::uint32_t>(src[3]) * alpha256 + 128) >> 8;
    if (a == 0)
        return;
    std::uint32_t ia = 255 - a;
    for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * ia + 127) / 255);
    dst[3] = 255;
}

} // namespace pm
