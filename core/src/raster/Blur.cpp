/*
 * Builds normalised Gaussian kernels and applies them separably, rows then columns, treating
 * everything outside as zero. blurMask pads the mask by the kernel radius into a scratch buffer
 * and clamps the result. blurBitmap premultiplies colour by alpha into four float planes, blurs
 * each plane, then divides back out.
 */
#include "raster/Blur.h"

#include <algorithm>
#include <cmath>

namespace pm::raster {

std::vector<float> gaussianKernel(double sigma) {
    // A zero, negative or NaN sigma yields the single tap {1}, an identity blur.
    if (!(sigma > 0))
        return {1.0f};
    // The cap applies only to the radius, so the kernel holds at most 24577 taps; sigma 1.5 gives
    // radius 5 and 11 taps.
    int radius = static_cast<int>(std::ceil(3 * std::min(sigma, 4096.0)));
    std::vector<double> w(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        double v = std::exp(-(i * i) / (2 * sigma * sigma));
        w[static_cast<std::size_t>(i + radius)] = v;
        sum += v;
    }
    std::vector<float> out(w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
        out[i] = static_cast<float>(w[i] / sum);
    return out;
}

// Convolves `n` samples spaced `step` apart from `in` into `out` (both strided), zero outside.
static void convolve(const float* in, float* out, int n, int step, const std::vector<float>& k) {
    int radius = static_cast<int>(k.size() / 2);
    for (int i = 0; i < n; ++i) {
        // Taps landing outside 0..n-1 are skipped, which counts samples beyond the edges as zero.
        int lo = std::max(0, i - radius), hi = std::min(n - 1, i + radius);
        float s = 0;
        for (int j = lo; j <= hi; ++j)
            s += in[j * step] * k[static_cast<std::size_t>(j - i + radius)];
        out[i * step] = s;
    }
}

Mask blurMask(const Mask& mask, double sigma) {
    if (mask.empty() || !(sigma > 0))
        return mask;
    std::vector<float> k = gaussianKernel(sigma);
    int radius = static_cast<int>(k.size() / 2);
    IntRect b = mask.bounds;
    // Each side grows by the radius: a 10-wide mask with radius 5 becomes 20 wide, starting 5
    // further left.
    Mask out({b.x - radius, b.y - radius, b.width + 2 * radius, b.height + 2 * radius});
    int w = out.bounds.width, h = out.bounds.height;
    std::vector<float> tmp(out.coverage.size(), 0.0f);
    for (int y = 0; y < b.height; ++y)
        std::copy_n(mask.coverage.data() + static_cast<std::size_t>(y) * b.width, b.width,
                    tmp.data() + static_cast<std::size_t>(y + radius) * w + radius);
    // Padding rows hold no mask data, so only the rows between them get a horizontal pass.
    for (int y = radius; y < radius + b.height; ++y)
        convolve(tmp.data() + static_cast<std::size_t>(y) * w,
                 out.coverage.data() + static_cast<std::size_t>(y) * w, w, 1, k);
    for (int x = 0; x < w; ++x)
        convolve(out.coverage.data() + x, tmp.data() + x, h, w, k);
    // Clamped because float rounding can push sums slightly outside 0..1.
    for (std::size_t i = 0; i < tmp.size(); ++i)
        out.coverage[i] = std::clamp(tmp[i], 0.0f, 1.0f);
    return out;
}

void blurBitmap(BitmapView bitmap, double sigma) {
    if (bitmap.empty() || !(sigma > 0))
        return;
    std::vector<float> k = gaussianKernel(sigma);
    int w = bitmap.width(), h = bitmap.height();
    std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<float> planes(n * 4), tmp(n);
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            float alpha = unitFromByte(p[3]);
            // Colour is premultiplied so transparent pixels spread no colour into their
            // neighbours.
            for (int c = 0; c < 3; ++c)
                planes[n * c + i] = unitFromByte(p[c]) * alpha;
            planes[n * 3 + i] = alpha;
        }
    }
    for (int c = 0; c < 4; ++c) {
        float* plane = planes.data() + n * c;
        for (int y = 0; y < h; ++y)
            convolve(plane + static_cast<std::size_t>(y) * w, tmp.data() + static_cast<std::size_t>(y) * w, w,
                     1, k);
        for (int x = 0; x < w; ++x)
            convolve(tmp.data() + x, plane + x, h, w, k);
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bitmap.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            float alpha = planes[n * 3 + i];
            p[3] = byteFromUnit(alpha);
            for (int c = 0; c < 3; ++c)
                p[c] = alpha > 1e-6f ? byteFromUnit(planes[n * c + i] / alpha) : 0;
        }
    }
}

} // namespace pm::raster
