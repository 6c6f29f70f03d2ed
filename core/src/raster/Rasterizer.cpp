/*
 * Computes per-pixel area coverage of a path's contours into a Mask. Edges are collected top-down
 * with a winding sign, sorted by their top, and swept through 16 sample lines per pixel row while
 * an active list is kept. On each line the sorted crossings are walked with a running winding
 * count, and inside spans are added by exact horizontal length. Partial pixels go straight into
 * the row and whole pixels into a difference array, which a prefix sum folds in at the end of the
 * row.
 */
#include "raster/Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pm::raster {

namespace {

// This gives 16 vertical coverage levels per pixel, while horizontal coverage comes from exact
// fractional span lengths.
constexpr int SubScanlines = 16;

struct Edge {
    double x0, y0, x1, y1;
    // +1 when the contour ran downward, -1 when it was flipped to make y0 < y1.
    int dir;
};

struct Crossing {
    double x;
    int dir;
};

// Adds `weight` times the length of [a, b) that falls in each pixel. Whole pixels go
// through the difference array `runs` so long spans cost O(1).
void addSpan(float* acc, float* runs, int width, double a, double b, float weight) {
    // Example with weight 1/16, a = 2.25 and b = 5.5: acc[2] gains 0.75/16, runs[3] gains 1/16,
    // runs[5] loses 1/16 and acc[5] gains 0.5/16. After the prefix sum, pixels 3 and 4 are full.
    a = std::clamp(a, 0.0, static_cast<double>(width));
    b = std::clamp(b, 0.0, static_cast<double>(width));
    if (b <= a)
        return;
    int ia = static_cast<int>(a);
    int ib = static_cast<int>(b);
    if (ia == ib) {
        acc[ia] += static_cast<float>(b - a) * weight;
        return;
    }
    acc[ia] += static_cast<float>(ia + 1 - a) * weight;
    runs[ia + 1] += weight;
    runs[ib] -= weight;
    // b can be clamped to exactly `width`, which has no acc entry, while runs has width + 1
    // entries.
    if (ib < width)
        acc[ib] += static_cast<float>(b - ib) * weight;
}

} // namespace

Mask rasterizePath(const Path& path, FillRule rule, std::optional<IntRect> clip) {
    double l, t, r, b;
    path.bounds(l, t, r, b);
    // An empty path reports infinite bounds and ends here with an empty mask.
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b))
        return {};
    // Keep integer conversion safe for absurd coordinates; anything this far out is clipped anyway.
    constexpr double Limit = 1 << 28;
    l = std::clamp(l, -Limit, Limit);
    t = std::clamp(t, -Limit, Limit);
    r = std::clamp(r, -Limit, Limit);
    b = std::clamp(b, -Limit, Limit);
    IntRect box = IntRect::enclosing(l, t, r, b);
    if (clip)
        box = box.intersected(*clip);
    if (box.empty())
        return {};

    std::vector<Edge> edges;
    for (const Path::Contour& c : path.contours()) {
        for (std::size_t i = 0, n = c.size(); i < n; ++i) {
            PointF p = c[i], q = c[(i + 1) % n];
            // Horizontal edges never cross a sample line, so they are dropped.
            if (p.y == q.y || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) ||
                !std::isfinite(q.y))
                continue;
            if (p.y < q.y)
                edges.push_back({p.x, p.y, q.x, q.y, 1});
            else
                edges.push_back({q.x, q.y, p.x, p.y, -1});
        }
    }
    // Sorting by top lets nextEdge move forward only once per path over the whole sweep.
    std::sort(edges.begin(), edges.end(), [](const Edge& e1, const Edge& e2) { return e1.y0 < e2.y0; });

    Mask mask(box);
    std::vector<float> runs(static_cast<std::size_t>(box.width) + 1);
    std::vector<Crossing> crossings;
    std::vector<const Edge*> active;
    std::size_t nextEdge = 0;
    const float weight = 1.0f / SubScanlines;

    for (int y = box.y; y < box.bottom(); ++y) {
        float* acc = mask.row(y);
        std::fill(runs.begin(), runs.end(), 0.0f);
        for (int s = 0; s < SubScanlines; ++s) {
            double sy = y + (s + 0.5) / SubScanlines;
            while (nextEdge < edges.size() && edges[nextEdge].y0 <= sy)
                active.push_back(&edges[nextEdge++]);
            // Edges are treated as half-open [y0, y1), so a vertex shared by two edges counts
            // once.
            std::erase_if(active, [sy](const Edge* e) { return e->y1 <= sy; });
            crossings.clear();
            for (const Edge* e : active) {
                if (sy < e->y0)
                    continue;
                double u = (sy - e->y0) / (e->y1 - e->y0);
                // The crossing x is made relative to box.x to match the row's indices.
                crossings.push_back({e->x0 + (e->x1 - e->x0) * u - box.x, e->dir});
            }
            std::sort(crossings.begin(), crossings.end(),
                      [](const Crossing& c1, const Crossing& c2) { return c1.x < c2.x; });
            int winding = 0;
            // The winding after crossing i applies to the gap up to crossing i + 1.
            for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].dir;
                bool inside = rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
                if (inside)
                    addSpan(acc, runs.data(), box.width, crossings[i].x, crossings[i + 1].x, weight);
            }
        }
        // The running sum turns the difference array into whole-pixel coverage, and the min keeps
        // each value at or below 1.
        float run = 0;
        for (int x = 0; x < box.width; ++x) {
            run += runs[static_cast<std::size_t>(x)];
            acc[x] = std::min(1.0f, acc[x] + run);
        }
    }
    return mask;
}

} // namespace pm::raster
