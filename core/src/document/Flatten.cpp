#include "document/Flatten.h"

#include "document/Blend.h"

#include <algorithm>
#include <cmath>

namespace pm {

void flattenLayers(std::vector<Layer> const& layers, int width, int height, Raster& out) {
    if (out.width() != width || out.height() != height)
        out = Raster(width, height);
    out.fill(255, 255, 255, 255);
    for (auto const& layer : layers) {
        if (!layer.meta.visible || layer.meta.opacity <= 0 || !layer.canvas)
            continue;
        auto const& src = *layer.canvas;
        if (src.width() != width || src.height() != height)
            continue;
        std::uint32_t alpha256 =
            static_cast<std::uint32_t>(std::clamp(layer.meta.opacity, 0, 100) * 256 / 100);
        std::uint8_t const* s = src.data();
        std::uint8_t* d = out.data();
        size_t count = src.byteSize() / 4;
        for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
            if (s[3] == 255 && alpha256 == 256) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            } else if (s[3] != 0) {
                blendOverOpaque(d, s, alpha256);
            }
        }
    }
}

Size thumbnailSize(int width, int height, int targetWidth) {
    if (width <= 0)
        return {targetWidth, 1};
    int h = static_cast<int>(std::floor(static_cast<double>(targetWidth) * height / width + 0.5));
    return {targetWidth, std::max(1, h)};
}

Size stillSize(int width, int height, int longestSide) {
    int longest = std::max(width, height);
    double factor = longest > longestSide ? static_cast<double>(longestSide) / longest : 1.0;
    auto scaled = [&](int side) { return std::max(1, static_cast<int>(std::floor(side * factor + 0.5))); };
    return {scaled(width), scaled(height)};
}

void downscale(Raster const& source, Size size, Raster& out) {
    if (out.width() != size.width || out.height() != size.height)
        out = Raster(size.width, size.height);
    out.clear();
    int sw = source.width(), sh = source.height();
    if (sw <= 0 || sh <= 0)
        return;
    double fx = static_cast<double>(sw) / size.width;
    double fy = static_cast<double>(sh) / size.height;
    for (int y = 0; y < size.height; ++y) {
        int sy0 = static_cast<int>(std::floor(y * fy));
        int sy1 = std::max(sy0 + 1, std::min(sh, static_cast<int>(std::floor((y + 1) * fy))));
        for (int x = 0; x < size.width; ++x) {
            int sx0 = static_cast<int>(std::floor(x * fx));
            int sx1 = std::max(sx0 + 1, std::min(sw, static_cast<int>(std::floor((x + 1) * fx))));
            sx0 = std::min(sx0, sw - 1);
            sy0 = std::min(sy0, sh - 1);
            double r = 0, g = 0, b = 0, a = 0;
            int n = 0;
            for (int yy = sy0; yy < sy1; ++yy) {
                std::uint8_t const* p = source.pixel(sx0, yy);
                for (int xx = sx0; xx < sx1; ++xx, p += 4, ++n) {
                    double pa = p[3];
                    r += p[0] * pa;
                    g += p[1] * pa;
                    b += p[2] * pa;
                    a += pa;
                }
            }
            std::uint8_t* o = out.pixel(x, y);
            if (a <= 0 || n == 0)
                continue;
            o[0] = static_cast<std::uint8_t>(r / a + 0.5);
            o[1] = static_cast<std::uint8_t>(g / a + 0.5);
            o[2] = static_cast<std::uint8_t>(b / a + 0.5);
            o[3] = static_cast<std::uint8_t>(a / n + 0.5);
        }
    }
}

} // namespace pm
