#include "tools/SoftBlur.h"

#include "raster/Blur.h"
#include <algorithm>
#include <cmath>

namespace pm::tools {

namespace {

constexpr double ExactBelowSigma = 3;

// One horizontal box pass of odd width over a row; outside is zero.
void boxRow(float* row, int count, int width, std::vector<float>& line) {
    int r = width / 2;
    line.assign(row, row + count);
    float scale = 1.0f / static_cast<float>(width);
    double sum = 0;
    for (int i = 0; i <= std::min(r, count - 1); ++i)
        sum += line[static_cast<std::size_t>(i)];
    for (int i = 0; i < count; ++i) {
        row[i] = static_cast<float>(sum) * scale;
        int add = i + r + 1, drop = i - r;
        if (add < count)
            sum += line[static_cast<std::size_t>(add)];
        if (drop >= 0)
            sum -= line[static_cast<std::size_t>(drop)];
    }
}

// The vertical pass, a whole row of running sums at a time so memory is read in order.
void boxColumns(float* plane, int w, int h, int width, std::vector<float>& copy, std::vector<float>& sums) {
    int r = width / 2;
    std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    copy.assign(plane, plane + n);
    sums.assign(static_cast<std::size_t>(w), 0.0f);
    float scale = 1.0f / static_cast<float>(width);
    auto rowOf = [&](int y) { return copy.data() + static_cast<std::size_t>(y) * w; };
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

} // namespace

void boxWidthsForSigma(double sigma, int widths[3]) {
    constexpr int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    int upper = lower + 2;
    double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    int smaller = static_cast<int>(std::lround(m));
    for (int i = 0; i < n; ++i)
        widths[i] = i < smaller ? lower : upper;
}

void softenStroke(raster::BitmapView bitmap, double sigma, std::vector<float>& planes,
                  std::optional<raster::Rgba8> color) {
    if (bitmap.empty() || !(sigma > 0))
        return;
    if (sigma < ExactBelowSigma) {
        raster::blurBitmap(bitmap, sigma);
        return;
    }
    const int w = bitmap.width(), h = bitmap.height();
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // One colour throughout: only its coverage needs blurring.
    const int count = color ? 1 : 4;
    planes.resize(n * static_cast<std::size_t>(count));
    float* alphaPlane = planes.data() + n * static_cast<std::size_t>(count - 1);
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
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
