/*
 * Converts shape-layer records between JSON text and ShapeSpec, maps shape types to their stored
 * and display names, reads CSS colour strings into pixels, and builds a path shape from anchors in
 * document pixels. parseShape rejects text that is not an object with a known type, then fills
 * each field through finiteOr and boolOr, raising a repaired flag whenever a present value had to
 * be replaced, clamped or dropped. shapeToJson writes the same keys back, so a parsed record
 * round-trips. Path anchors are kept as fractions of the x1..x2, y1..y2 box that
 * pathShapeFromAnchors computes.
 */
#include "shape/ShapeRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace pm::shape {

using Json = nlohmann::json;

namespace {

struct TypeName {
    ShapeType type;
    char const* name;
    char const* display;
};

// One row for each of the nine ShapeType values, so the name lookups below fall back only for a
// value outside the enum.
constexpr TypeName Types[] = {
    {ShapeType::Rect, "rect", "Rectangle"},
    {ShapeType::Ellipse, "ellipse", "Ellipse"},
    {ShapeType::Line, "line", "Line"},
    {ShapeType::Arrow, "arrow", "Arrow"},
    {ShapeType::Triangle, "triangle", "Triangle"},
    {ShapeType::Star, "star", "Star"},
    {ShapeType::Diamond, "diamond", "Diamond"},
    {ShapeType::Pentagon, "pentagon", "Pentagon"},
    {ShapeType::Path, "path", "Path"},
};

// Coordinates far beyond any canvas are as good as infinite; clamping keeps every
// later conversion to pixels finite.
constexpr double Far = 1e7;

// A missing key gives the fallback without marking a repair. A present value that is not a number
// or not finite gives the fallback and marks one. A magnitude beyond Far is clamped and marked, so
// 2e7 becomes 1e7 and -3e9 becomes -1e7.
double finiteOr(Json const& j, char const* key, double fallback, bool& repaired) {
    auto it = j.find(key);
    if (it == j.end())
        return fallback; // older records leave some out
    // null is what a browser writes for NaN and the infinities.
    if (!it->is_number()) {
        repaired = true;
        return fallback;
    }
    double v = it->get<double>();
    if (!std::isfinite(v)) {
        repaired = true;
        return fallback;
    }
    if (std::abs(v) > Far) {
        repaired = true;
        return std::clamp(v, -Far, Far);
    }
    return v;
}

// Unlike finiteOr, a missing or non-boolean value quietly yields the fallback and never counts as
// a repair.
bool boolOr(Json const& j, char const* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

} // namespace

std::optional<ShapeType> shapeTypeFromName(std::string_view name) {
    for (auto const& t : Types)
        if (name == t.name)
            return t.type;
    return std::nullopt;
}

char const* shapeTypeName(ShapeType type) {
    for (auto const& t : Types)
        if (t.type == type)
            return t.name;
    return "rect";
}

char const* shapeDisplayName(ShapeType type) {
    for (auto const& t : Types)
        if (t.type == type)
            return t.display;
    return "Rectangle";
}

bool canFill(ShapeType type) {
    return type != ShapeType::Line && type != ShapeType::Arrow && type != ShapeType::Path;
}

// True for Rect, Triangle, Star, Diamond and Pentagon: the fillable types other than Ellipse.
bool hasCorners(ShapeType type) {
    return canFill(type) && type != ShapeType::Ellipse;
}

std::optional<ShapeSpec> parseShape(std::string_view text, bool* repairedOut) {
    // Records are small; anything this deep or large is not one.
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    auto typeIt = j.find("type");
    if (typeIt == j.end() || !typeIt->is_string())
        return std::nullopt;
    auto type = shapeTypeFromName(typeIt->get<std::string>());
    if (!type)
        return std::nullopt;
    bool repaired = false;
    ShapeSpec s;
    s.type = *type;
    s.x1 = finiteOr(j, "x1", 0, repaired);
    s.y1 = finiteOr(j, "y1", 0, repaired);
    // A record without x2 or y2 gets a zero-size box at its first point.
    s.x2 = finiteOr(j, "x2", s.x1, repaired);
    s.y2 = finiteOr(j, "y2", s.y1, repaired);
    s.rotation = finiteOr(j, "rotation", 0, repaired);
    s.lineWidth = finiteOr(j, "lineWidth", 1, repaired);
    if (auto c = j.find("color"); c != j.end() && c->is_string())
        s.color = c->get<std::string>().substr(0, 64);
    s.filled = boolOr(j, "filled", false);
    s.rounded = boolOr(j, "rounded", false);
    s.closed = boolOr(j, "closed", false);
    // A missing or null radius leaves cornerRadius unset and is not counted as a repair.
    if (auto r = j.find("cornerRadius"); r != j.end() && r->is_number())
        s.cornerRadius = finiteOr(j, "cornerRadius", 0, repaired);
    if (auto a = j.find("anchors"); a != j.end() && a->is_array()) {
        for (auto const& item : *a) {
            if (s.anchors.size() == MaxPathAnchors) { // the rest would only make every redraw slower
                repaired = true;
                break;
            }
            // A non-object entry is dropped and flagged, and the anchors around it keep their
            // order.
            if (!item.is_object()) {
                repaired = true;
                continue;
            }
            PathAnchor p;
            p.x = finiteOr(item, "x", 0, repaired);
            p.y = finiteOr(item, "y", 0, repaired);
            p.inX = finiteOr(item, "inX", 0, repaired);
            p.inY = finiteOr(item, "inY", 0, repaired);
            p.outX = finiteOr(item, "outX", 0, repaired);
            p.outY = finiteOr(item, "outY", 0, repaired);
            s.anchors.push_back(p);
        }
    }
    if (repairedOut)
        *repairedOut = repaired;
    return s;
}

std::string shapeToJson(ShapeSpec const& s) {
    // ordered_json keeps keys in insertion order, so the same spec always serialises to the same
    // text.
    nlohmann::ordered_json j{{"type", shapeTypeName(s.type)},
                             {"x1", s.x1},
                             {"y1", s.y1},
                             {"x2", s.x2},
                             {"y2", s.y2},
                             {"rotation", s.rotation},
                             {"color", s.color},
                             {"lineWidth", s.lineWidth}};
    if (s.filled)
        j["filled"] = true;
    if (s.cornerRadius)
        j["cornerRadius"] = *s.cornerRadius;
    if (s.rounded)
        j["rounded"] = true;
    // closed and anchors are written only for paths, although parseShape reads them for any type.
    if (s.type == ShapeType::Path) {
        j["closed"] = s.closed;
        auto list = nlohmann::ordered_json::array();
        for (auto const& a : s.anchors)
            list.push_back(
                {{"x", a.x}, {"y", a.y}, {"inX", a.inX}, {"inY", a.inY}, {"outX", a.outX}, {"outY", a.outY}});
        j["anchors"] = std::move(list);
    }
    // The replace handler writes invalid UTF-8 in the strings as U+FFFD instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Whitespace is dropped and letters are lowered first, so " RGB( 10, 20 ,30 )" reads like
// "rgb(10,20,30)". Every failure gives opaque black, and alpha is always 255.
raster::Rgba8 parseCssColor(std::string_view text) {
    std::string t;
    for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch)))
            t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (!t.empty() && t[0] == '#') {
        std::vector<int> d;
        for (size_t i = 1; i < t.size(); ++i)
            d.push_back(hex(t[i]));
        if (std::any_of(d.begin(), d.end(), [](int v) { return v < 0; }))
            return {0, 0, 0, 255};
        // #1a2b3c gives (26, 43, 60). In the short form each digit is doubled by multiplying by
        // 17, so #abc gives (170, 187, 204).
        if (d.size() == 6)
            return {static_cast<uint8_t>(d[0] * 16 + d[1]), static_cast<uint8_t>(d[2] * 16 + d[3]),
                    static_cast<uint8_t>(d[4] * 16 + d[5]), 255};
        if (d.size() == 3)
            return {static_cast<uint8_t>(d[0] * 17), static_cast<uint8_t>(d[1] * 17),
                    static_cast<uint8_t>(d[2] * 17), 255};
        return {0, 0, 0, 255};
    }
    // Three components are read, the first two ending at commas and the last at the first ')'.
    // Each is parsed as a double, clamped to 0..255 and rounded, so rgb(300,-5,12.6) gives (255,
    // 0, 13).
    if (t.rfind("rgb(", 0) == 0 && t.back() == ')') {
        int values[3];
        size_t pos = 4;
        for (int i = 0; i < 3; ++i) {
            size_t end = t.find(i < 2 ? ',' : ')', pos);
            if (end == std::string::npos || end == pos)
                return {0, 0, 0, 255};
            double v = 0;
            try {
                v = std::stod(t.substr(pos, end - pos));
            } catch (...) {
                return {0, 0, 0, 255};
            }
            values[i] = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
            pos = end + 1;
        }
        return {static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]),
                static_cast<uint8_t>(values[2]), 255};
    }
    return {0, 0, 0, 255};
}

std::optional<ShapeSpec> pathShapeFromAnchors(std::vector<PathAnchor> const& anchors, std::string color,
                                              double lineWidth, bool closed) {
    if (anchors.size() < 2)
        return std::nullopt;
    // The box covers each anchor and both of its handle tips, so a curve bulging past its anchors
    // stays inside.
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    auto take = [&](double x, double y) {
        l = std::min(l, x);
        r = std::max(r, x);
        t = std::min(t, y);
        b = std::max(b, y);
    };
    for (auto const& a : anchors) {
        take(a.x, a.y);
        take(a.x + a.inX, a.y + a.inY);
        take(a.x + a.outX, a.y + a.outY);
    }
    // An infinite coordinate leaves an edge non-finite, and such anchors give no shape.
    if (!(std::isfinite(l) && std::isfinite(r) && std::isfinite(t) && std::isfinite(b)))
        return std::nullopt;
    // Width and height are kept at least 1, so the divisions below are never by zero. Anchors
    // (10,20) and (30,20) with no handles give l=10, t=20, w=20, h=1, and are stored as (0,0) and
    // (1,0).
    double w = std::max(1.0, r - l), h = std::max(1.0, b - t);
    ShapeSpec s;
    s.type = ShapeType::Path;
    s.x1 = l;
    s.y1 = t;
    s.x2 = l + w;
    s.y2 = t + h;
    s.color = std::move(color);
    s.lineWidth = lineWidth;
    s.closed = closed;
    for (auto const& a : anchors)
        s.anchors.push_back({(a.x - l) / w, (a.y - t) / h, a.inX / w, a.inY / h, a.outX / w, a.outY / h});
    return s;
}

} // namespace pm::shape
