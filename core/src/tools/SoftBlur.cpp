/*
 * Softens a stroke bitmap with a blur approximating a Gaussian of a given sigma. Small sigmas go
 * to raster::blurBitmap. Larger ones run three pairs of sliding-window box passes (rows, then
 * columns) on premultiplied float planes, and those planes are converted back to 8-bit straight
 * colour. From sigma 16 the planes are first averaged down onto a coarser grid, blurred there by
 * the sigma that remains, and read back bilinearly. With a fixed colour, only the alpha plane is
 * built and blurred, and the colour is written back as given.
 */
#include "tools/SoftBlur.h"

#include "raster/Blur.h"
#include <algorithm>
#include <cmath>

namespace pm::tools {

namespace {

// Sigmas under 3 always use the exact blur; box passes are too coarse there.
constexpr double ExactBelowSigma = 3;

// One horizontal box pass of odd width over a row; outside is zero.
void boxRow(float* row, int count, int width, std::vector<float>& line) {
    // The window spans [i - r, i + r] but the sum is always divided by the full width, so samples
    // past either end count as zero and edges fade. Example: width 3 over [0, 3, 0] gives [1, 1,
    // 1].
    int r = width / 2;
    // The row is overwritten in place, so the window reads an untouched copy.
    line.assign(row, row + count);
    float scale = 1.0f / static_cast<float>(width);
    double sum = 0;
    // Seeds the window for i = 0: its left half lies before the row and adds nothing.
    for (int i = 0; i <= std::min(r, count - 1); ++i)
        sum += line[static_cast<std::size_t>(i)];
    for (int i = 0; i < count; ++i) {
        row[i] = static_cast<float>(sum) * scale;
        // After writing i, the window slides to i + 1: it gains i + r + 1 and loses i - r, each
        // only when inside the row.
        int add = i + r + 1, drop = i - r;
        if (add < count)
            sum += line[static_cast<std::size_t>(add)];
        if (drop >= 0)
            sum -= line[static_cast<std::size_t>(drop)];
    }
}

// The vertical pass, a whole row of running sums at a time so memory is read in order.
void boxColumns(float* plane, int w, int h, int width, std::vector<float>& copy, std::vector<float>& sums) {
    // The same sliding sum as boxRow, down each column. A float per column holds the running sums,
    // and `copy` keeps the unblurred rows to add and drop.
    int r = width / 2;
    std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    copy.assign(plane, plane + n);
    sums.assign(static_cast<std::size_t>(w), 0.0f);
    float scale = 1.0f / static_cast<float>(width);
    auto rowOf = [&](int y) { return copy.data() + static_cast<std::size_t>(y) * w; };
    // Seeds row 0's window with rows 0..r, clamped when the plane is shorter than r.
    for (int y = 0; y <= std::min(r, h - 1); ++y) {
        const float* src = rowOf(y);
        for (int x = 0; x < w; ++x)
            sums[static_cast<std::size_t>(x)] += src[x];
    }
    for (int y = 0; y < h; ++y) {
        float* out = plane + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = sums[static_cast<std::size_t>(x)] * scale;
        if (y + r + 1 < h) {
            const float* add = rowOf(y + r + 1);
            for (int x = 0; x < w; ++x)
                sums[static_cast<std::size_t>(x)] += add[x];
        }
        if (y - r >= 0) {
            const float* drop = rowOf(y - r);
            for (int x = 0; x < w; ++x)
                sums[static_cast<std::size_t>(x)] -= drop[x];
        }
    }
}

// A wide blur leaves nothing finer than a fraction of sigma: it is done on a grid
// reduced by `factor` (a power of two) and read back bilinearly, which costs a
// factor^2 of the passes. Below 16 pixels the full grid is kept.
int reductionFor(double sigma) {
    int factor = 1;
    // Halves the grid while the remaining sigma stays at least 8 reduced pixels, up to 8. Sigma 15
    // gives 1, 16 gives 2, 40 gives 4 and 64 gives 8.
    while (factor < 8 && sigma / (factor * 2) >= 8)
        factor *= 2;
    return factor;
}

// Rows then columns for each of the three widths; the three pairs together give the Gaussian's
// spread.
void blurPlane(float* plane, int w, int h, double sigma, std::vector<float>& line, std::vector<float>& copy,
               std::vector<float>& sums) {
    int widths[3];
    boxWidthsForSigma(sigma, widths);
    for (int width : widths) {
        for (int y = 0; y < h; ++y)
            boxRow(plane + static_cast<std::size_t>(y) * w, w, width, line);
        boxColumns(plane, w, h, width, copy, sums);
    }
}

// Where full-grid pixel i reads the reduced grid: the two samples around its centre and
// the weight of the second, clamped at the ends (beyond which the grid has nothing).
struct Tap {
    int a, b;
    float t;
};

std::vector<Tap> tapsFor(int count, int reduced, int factor) {
    std::vector<Tap> taps(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Maps pixel centres to reduced-grid coordinates. With factor 2, pixel 1 gives v = 0.25
        // (samples 0 and 1, t 0.25), and pixel 3 gives v = 1.25 (samples 1 and 2, t 0.25). Pixel 0
        // gives v = -0.25, and a is clamped so both samples are 0.
        double v = (i + 0.5) / factor - 0.5;
        int a = static_cast<int>(std::floor(v));
        auto t = static_cast<float>(v - a);
        taps[static_cast<std::size_t>(i)] = {std::clamp(a, 0, reduced - 1), std::clamp(a + 1, 0, reduced - 1),
                                             t};
    }
    return taps;
}

void softenReduced(raster::BitmapView bitmap, double sigma, int factor, std::vector<float>& planes,
                   std::optional<raster::Rgba8> color) {
    const int w = bitmap.width(), h = bitmap.height();
    // Rounds up so a partial block at the right or bottom edge still has a cell: w 100 at factor 8
    // gives 13.
    const int lw = (w + factor - 1) / factor, lh = (h + factor - 1) / factor;
    const std::size_t n = static_cast<std::size_t>(lw) * static_cast<std::size_t>(lh);
    const int count = color ? 1 : 4;
    planes.assign(n * static_cast<std::size_t>(count), 0.0f);
    // The alpha plane always comes last. With a fixed colour it is the only plane.
    float* alphaPlane = planes.data() + n * static_cast<std::size_t>(count - 1);
    // Block averages, pixels beyond the edges counting as transparent as they do unreduced.
    const float perPixel = 1.0f / (255.0f * static_cast<float>(factor * factor));
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.row(y);
        std::size_t base = static_cast<std::size_t>(y / factor) * lw;
        for (int x = 0; x < w; ++x, p += 4) {
            // Transparent pixels add nothing to any plane, premultiplied or not.
            if (!p[3])
                continue;
            std::size_t i = base + static_cast<std::size_t>(x / factor);
            float alpha = static_cast<float>(p[3]);
            if (!color)
                for (int c = 0; c < 3; ++c)
                    planes[n * c + i] += static_cast<float>(p[c]) / 255.0f * alpha * perPixel;
            alphaPlane[i] += alpha * perPixel;
        }
    }
    // The block average and the bilinear read-back blur by factor^2 / 12 and factor^2 / 6
    // themselves: the reduced grid blurs by what remains.
    double reducedSigma = std::sqrt(std::max(0.25, sigma * sigma / (factor * factor) - 0.25));
    std::vector<float> line, copy, sums;
    for (int c = 0; c < count; ++c)
        blurPlane(planes.data() + n * c, lw, lh, reducedSigma, line, copy, sums);
    const std::vector<Tap> across = tapsFor(w, lw, factor), down = tapsFor(h, lh, factor);
    // Each output row first blends its two reduced rows, so a pixel costs one lerp per plane.
    std::vector<float> between(static_cast<std::size_t>(lw) * static_cast<std::size_t>(count));
    for (int y = 0; y < h; ++y) {
        const Tap& ty = down[static_cast<std::size_t>(y)];
        for (int c = 0; c < count; ++c) {
            const float* r0 = planes.data() + n * c + static_cast<std::size_t>(ty.a) * lw;
            const float* r1 = planes.data() + n * c + static_cast<std::size_t>(ty.b) * lw;
            float* out = between.data() + static_cast<std::size_t>(c) * lw;
            for (int x = 0; x < lw; ++x)
                out[x] = r0[x] + (r1[x] - r0[x]) * ty.t;
        }
        const float* alphaRow = between.data() + static_cast<std::size_t>(count - 1) * lw;
        uint8_t* p = bitmap.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            const Tap& tx = across[static_cast<std::size_t>(x)];
            auto at = [&](const float* row) { return row[tx.a] + (row[tx.b] - row[tx.a]) * tx.t; };
            float alpha = std::clamp(at(alphaRow), 0.0f, 1.0f);
            // Alpha is clamped to 0..1 before rounding to 8 bits, since the box sums and the
            // bilinear read-back can overshoot slightly.
            p[3] = static_cast<uint8_t>(alpha * 255.0f + 0.5f);
            if (color) {
                p[0] = color->r;
                p[1] = color->g;
                p[2] = color->b;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                p[c] = alpha > 1e-6f
                           ? static_cast<uint8_t>(
                                 std::clamp(at(between.data() + static_cast<std::size_t>(c) * lw) / alpha,
                                            0.0f, 1.0f) *
                                     255.0f +
                                 0.5f)
                           : 0;
        }
    }
}

} // namespace

void boxWidthsForSigma(double sigma, int widths[3]) {
    constexpr int n = 3;
    // Three boxes of width w add (w² - 1) / 12 of variance each, so the ideal common width is
    // sqrt(12σ² / 3 + 1). Widths are then taken as odd neighbours around it.
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    int upper = lower + 2;
    // How many passes use the narrower width so the variances best sum to σ². For sigma 3: ideal ≈
    // 6.08, lower 5, upper 7, and m = 1.5 rounds to 2, giving widths 5, 5, 7 (variance 8).
    double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    int smaller = static_cast<int>(std::lround(m));
    for (int i = 0; i < n; ++i)
        widths[i] = i < smaller ? lower : upper;
}

void softenStroke(raster::BitmapView bitmap, double sigma, std::vector<float>& planes,
                  std::optional<raster::Rgba8> color) {
    // Empty bitmaps and sigmas that are zero, negative or NaN leave the bitmap as it is.
    if (bitmap.empty() || !(sigma > 0))
        return;
    // The reduced grid is chosen only when reductionFor asks for a factor above 1.
    if (int factor = reductionFor(sigma); factor > 1 && sigma >= ExactBelowSigma) {
        softenReduced(bitmap, sigma, factor, planes, color);
        return;
    }
    softenStrokeFullGrid(bitmap, sigma, planes, color);
}

void softenStrokeFullGrid(raster::BitmapView bitmap, double sigma, std::vector<float>& planes,
                          std::optional<raster::Rgba8> color) {
    if (bitmap.empty() || !(sigma > 0))
        return;
    // Small sigmas go to the exact blur in raster::blurBitmap instead of box passes.
    if (sigma < ExactBelowSigma) {
        raster::blurBitmap(bitmap, sigma);
        return;
    }
    const int w = bitmap.width(), h = bitmap.height();
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // One colour throughout: only its coverage needs blurring.
    const int count = color ? 1 : 4;
    // Resize suffices because the fill loop below writes every element of each plane it uses.
    planes.resize(n * static_cast<std::size_t>(count));
    float* alphaPlane = planes.data() + n * static_cast<std::size_t>(count - 1);
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            // Colour channels are stored premultiplied by this alpha so transparent pixels do not
            // bleed colour into the blur.
            float alpha = static_cast<float>(p[3]) / 255.0f;
            if (!color)
                for (int c = 0; c < 3; ++c)
                    planes[n * c + i] = static_cast<float>(p[c]) / 255.0f * alpha;
            alphaPlane[i] = alpha;
        }
    }
    int widths[3];
    boxWidthsForSigma(sigma, widths);
    std::vector<float> line, copy, sums;
    for (int c = 0; c < count; ++c) {
        float* plane = planes.data() + n * c;
        for (int width : widths) {
            for (int y = 0; y < h; ++y)
                boxRow(plane + static_cast<std::size_t>(y) * w, w, width, line);
            boxColumns(plane, w, h, width, copy, sums);
        }
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bitmap.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            float alpha = std::clamp(alphaPlane[i], 0.0f, 1.0f);
            p[3] = static_cast<uint8_t>(alpha * 255.0f + 0.5f);
            for (int c = 0; c < 3; ++c) {
                if (color)
                    p[c] = c == 0 ? color->r : c == 1 ? color->g : color->b;
                else
                    p[c] = alpha > 1e-6f
                               ? static_cast<uint8_t>(
                                     std::clamp(planes[n * c + i] / alpha, 0.0f, 1.0f) * 255.0f + 0.5f)
                               : 0;
            }
        }
    }
}

} // namespace pm::tools
