#pragma once

#include "brush/StrokePoint.h"
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pm::tools {

enum class MirrorMode { None, X, Y, Circle };

std::optional<MirrorMode> mirrorModeFromName(std::string_view name);

struct Mirror {
    MirrorMode mode{MirrorMode::None};
    double x{0};
    double y{0};
};

// The copies a mirror adds to a point list (not the list itself): one reflection for X
// or Y, three quarter turns for Circle. Only positions change.
template <typename Point>
std::vector<std::vector<Point>> mirroredPointSets(const Mirror& mirror, std::span<const Point> points) {
    std::vector<std::vector<Point>> sets;
    if (mirror.mode == MirrorMode::None || points.empty())
        return sets;
    auto mapped = [&](auto transform) {
        std::vector<Point> out(points.begin(), points.end());
        for (auto& p : out)
            transform(p);
        sets.push_back(std::move(out));
    };
    if (mirror.mode == MirrorMode::X) {
        mapped([&](Point& p) { p.x = 2 * mirror.x - p.x; });
    } else if (mirror.mode == MirrorMode::Y) {
        mapped([&](Point& p) { p.y = 2 * mirror.y - p.y; });
    } else {
        // Exact quarter turns: cos and sin of 90-degree steps are whole numbers.
        constexpr int turns[3][2] = {{0, 1}, {-1, 0}, {0, -1}};
        for (const auto& t : turns)
            mapped([&](Point& p) {
                double dx = p.x - mirror.x, dy = p.y - mirror.y;
                p.x = mirror.x + dx * t[0] - dy * t[1];
                p.y = mirror.y + dx * t[1] + dy * t[0];
            });
    }
    return sets;
}

} // namespace pm::tools
