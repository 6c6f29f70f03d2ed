#pragma once

#include "raster/Bitmap.h"
#include "raster/Color.h"
#include "raster/Geometry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::shape {

enum class ShapeType { Rect, Ellipse, Line, Arrow, Triangle, Star, Diamond, Pentagon, Path };

struct PathAnchor {
    double x = 0, y = 0;     // fractions of the box
    double inX = 0, inY = 0; // handle vectors, fractions of the box
    double outX = 0, outY = 0;
};

// A shape layer's record. `x2` may be left of `x1` (and `y2` above `y1`): the
// direction a line, arrow or triangle was dragged in matters.
struct ShapeSpec {
    ShapeType type = ShapeType::Rect;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double rotation = 0; // degrees clockwise about the box centre
    std::string color = "rgb(0,0,0)";
    double lineWidth = 1;
    bool filled = false;
    std::optional<double> cornerRadius;
    bool rounded = false; // older records: 18 % of the smaller side when no radius is given
    bool closed = false;
    std::vector<PathAnchor> anchors;
};

// More anchors than a drawn path has; a stored record is cut here on load.
inline constexpr size_t MaxPathAnchors = 10000;

std::optional<ShapeType> shapeTypeFromName(std::string_view name);
char const* shapeTypeName(ShapeType type);
// "Rectangle", "Ellipse", …: also the name a new shape layer gets.
char const* shapeDisplayName(ShapeType type);
bool canFill(ShapeType type);
bool hasCorners(ShapeType type);

// Reads a record's JSON text. Nothing for what is not a shape at all (not an object,
// an unknown type); numbers that are not finite are repaired (`repaired` says so) so
// the layer stays editable instead of vanishing.
std::optional<ShapeSpec> parseShape(std::string_view json, bool* repaired = nullptr);
std::string shapeToJson(ShapeSpec const& spec);

// "rgb(R,G,B)" or "#rrggbb" (also "#rgb"); anything else draws black, as a canvas
// keeps its default colour for a style it cannot read.
raster::Rgba8 parseCssColor(std::string_view text);

// The radius the corners are drawn with (0: sharp).
double effectiveCornerRadius(ShapeSpec const& spec);
// The most the corner handles may set.
double largestCornerRadius(ShapeSpec const& spec);

// Clears the target and draws the shape (the target's origin is the document's).
void rasterizeShape(ShapeSpec const& spec, raster::BitmapView target);
// The same when the target is already clear outside `clearArea`: only that is cleared,
// so redrawing a shape costs what the old and the new drawing cover, not the layer.
void rasterizeShape(ShapeSpec const& spec, raster::BitmapView target, raster::IntRect clearArea);
// Every pixel rasterizeShape may draw (empty when it draws nothing).
raster::IntRect shapeBounds(ShapeSpec const& spec);

// The select tool's hit test: inside the box grown by max(8, lineWidth), in the shape's frame.
bool hitShape(ShapeSpec const& spec, double x, double y);

// A path shape from anchors in document pixels; nothing for fewer than two anchors.
std::optional<ShapeSpec> pathShapeFromAnchors(std::vector<PathAnchor> const& documentAnchors,
                                              std::string color, double lineWidth, bool closed);

} // namespace pm::shape
