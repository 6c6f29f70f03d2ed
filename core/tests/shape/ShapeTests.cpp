#include "shape/ShapeRecord.h"
#include "shape/TextRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace pm;
using namespace pm::shape;

namespace {

struct Canvas {
    raster::Bitmap bitmap{120, 120};
    int alpha(int x, int y) const { return bitmap.pixel(x, y).a; }
    int covered() const {
        int n = 0;
        for (int y = 0; y < bitmap.height(); ++y)
            for (int x = 0; x < bitmap.width(); ++x)
                n += bitmap.pixel(x, y).a > 127;
        return n;
    }
};

Canvas draw(ShapeSpec const& s) {
    Canvas c;
    rasterizeShape(s, c.bitmap.view());
    return c;
}

ShapeSpec spec(ShapeType type, double x1, double y1, double x2, double y2, double width = 4) {
    ShapeSpec s;
    s.type = type;
    s.x1 = x1;
    s.y1 = y1;
    s.x2 = x2;
    s.y2 = y2;
    s.lineWidth = width;
    s.color = "rgb(10,20,30)";
    return s;
}

} // namespace

TEST(Shapes, EveryTypeDrawsItsOutlineAndHitsAroundItsBox) {
    struct Case {
        ShapeType type;
        double onX, onY;   // a point on the outline
        double offX, offY; // inside the box, away from the outline (not drawn unless filled)
    } cases[] = {
        {ShapeType::Rect, 20, 60, 60, 60},     {ShapeType::Ellipse, 20, 60, 60, 60},
        {ShapeType::Line, 60, 60, 30, 90},     {ShapeType::Arrow, 60, 60, 30, 90},
        {ShapeType::Triangle, 60, 20, 60, 70}, {ShapeType::Star, 60, 20, 60, 60},
        {ShapeType::Diamond, 60, 20, 60, 60},  {ShapeType::Pentagon, 60, 20, 60, 60},
        {ShapeType::Path, 20, 100, 30, 30},
    };
    for (auto const& c : cases) {
        ShapeSpec s = spec(c.type, 20, 20, 100, 100);
        if (c.type == ShapeType::Line || c.type == ShapeType::Arrow)
            s = spec(c.type, 20, 20, 100, 100); // diagonal through the centre
        if (c.type == ShapeType::Path) {
            s.anchors = {{0, 1, 0, 0, 0.3, -0.5}, {1, 0, -0.3, 0.5, 0, 0}};
        }
        Canvas out = draw(s);
        EXPECT_GT(out.alpha(int(c.onX), int(c.onY)), 200) << shapeTypeName(c.type);
        EXPECT_EQ(out.alpha(int(c.offX), int(c.offY)), 0) << shapeTypeName(c.type);
        EXPECT_EQ(out.bitmap.pixel(int(c.onX), int(c.onY)).r, 10) << shapeTypeName(c.type);
        // Hit test: the box grown by max(8, lineWidth), whatever the type.
        EXPECT_TRUE(hitShape(s, 13, 60)) << shapeTypeName(c.type);
        EXPECT_FALSE(hitShape(s, 11, 60)) << shapeTypeName(c.type);
        s.filled = true;
        bool fillable = canFill(c.type);
        EXPECT_EQ(draw(s).alpha(int(c.offX), int(c.offY)) > 200, fillable) << shapeTypeName(c.type);
    }
}

TEST(Shapes, ThinOutlinesOfManyShortSegmentsAreSolidAllRound) {
    // An ellipse's outline is hundreds of short pieces with a disc at every joint: they
    // must add up, not cancel where they overlap.
    Canvas out = draw(spec(ShapeType::Ellipse, 10, 10, 110, 110, 4));
    for (int deg = 0; deg < 360; deg += 15) {
        double t = deg * std::numbers::pi / 180;
        int x = static_cast<int>(std::lround(60 + 50 * std::cos(t)));
        int y = static_cast<int>(std::lround(60 + 50 * std::sin(t)));
        EXPECT_GT(out.alpha(x, y), 200) << deg << " degrees";
    }
}

TEST(Shapes, DirectionRotationAndCorners) {
    // A box dragged backwards covers the same pixels.
    EXPECT_EQ(draw(spec(ShapeType::Rect, 100, 100, 50, 60)).bitmap.pixels()[0], 0);
    auto forward = draw(spec(ShapeType::Rect, 50, 60, 100, 100));
    auto backward = draw(spec(ShapeType::Rect, 100, 100, 50, 60));
    EXPECT_TRUE(std::equal(forward.bitmap.pixels().begin(), forward.bitmap.pixels().end(),
                           backward.bitmap.pixels().begin()));
    // A triangle dragged upwards points down: its apex is at y1, the bottom of the drag.
    auto up = draw(spec(ShapeType::Triangle, 20, 100, 100, 20));
    EXPECT_GT(up.alpha(60, 20), 200); // the flat side is now at the top
    EXPECT_EQ(up.alpha(30, 95), 0);
    // Rotation turns the outline about the box centre: a quarter turn of a wide rectangle.
    ShapeSpec wide = spec(ShapeType::Rect, 20, 50, 100, 70);
    wide.rotation = 90;
    auto turned = draw(wide);
    EXPECT_GT(turned.alpha(50, 20), 200);
    EXPECT_EQ(turned.alpha(20, 60), 0);
    // Corner radius 1000 on 40 x 20: 45 % of the short edge, below half of it.
    ShapeSpec small = spec(ShapeType::Rect, 0, 0, 40, 20);
    small.cornerRadius = 1000;
    EXPECT_DOUBLE_EQ(effectiveCornerRadius(small), 9);
    EXPECT_DOUBLE_EQ(largestCornerRadius(small), 9);
    small.cornerRadius.reset();
    small.rounded = true;
    EXPECT_DOUBLE_EQ(effectiveCornerRadius(small), 0.18 * 20);
    small.cornerRadius = NAN;
    EXPECT_EQ(effectiveCornerRadius(small), 0);
    // A rounded rectangle leaves its corner pixel empty; a sharp one draws it.
    ShapeSpec sharp = spec(ShapeType::Rect, 20, 20, 100, 100, 6);
    EXPECT_GT(draw(sharp).alpha(18, 18), 200);
    sharp.cornerRadius = 20;
    EXPECT_EQ(draw(sharp).alpha(18, 18), 0);
}

TEST(Shapes, RecordsReadBackAndHostileOnesAreRepairedOrRefused) {
    ShapeSpec s = spec(ShapeType::Path, 1, 2, 30, 40);
    s.closed = true;
    s.anchors = {{0, 0, 0, 0, 0.1, 0.2}, {1, 1, -0.1, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
    s.cornerRadius = 3;
    auto back = parseShape(shapeToJson(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(shapeToJson(*back), shapeToJson(s));

    bool repaired = false;
    auto nan =
        parseShape(R"({"type":"rect","x1":"NaN","y1":0,"x2":1e300,"y2":10,"lineWidth":null})", &repaired);
    ASSERT_TRUE(nan);
    EXPECT_TRUE(repaired);
    EXPECT_TRUE(std::isfinite(nan->x1) && std::isfinite(nan->x2));
    raster::Bitmap target(16, 16);
    rasterizeShape(*nan, target.view()); // draws without trouble

    EXPECT_FALSE(parseShape(R"({"type":"hexagon","x1":0})"));
    EXPECT_FALSE(parseShape("[1,2]"));
    EXPECT_FALSE(parseShape("{not json"));
    auto one = parseShape(R"({"type":"path","anchors":[{"x":0.5,"y":0.5}]})");
    ASSERT_TRUE(one);
    rasterizeShape(*one, target.view()); // one anchor draws nothing
    EXPECT_FALSE(pathShapeFromAnchors({{5, 5}}, "#000000", 2, false));
}

TEST(Shapes, PathFromAnchorsNormalisesToTheBoundsOfPositionsAndHandles) {
    auto s = pathShapeFromAnchors({{10, 20, 0, 0, 0, -10}, {50, 20, 0, 0, 0, 0}}, "#ff0000", 3, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x1, 10);
    EXPECT_EQ(s->y1, 10);
    EXPECT_EQ(s->x2, 50);
    EXPECT_EQ(s->y2, 20);
    EXPECT_DOUBLE_EQ(s->anchors[0].outY, -1.0);
    EXPECT_DOUBLE_EQ(s->anchors[1].x, 1.0);
    EXPECT_EQ(parseCssColor(s->color).r, 255);
}

TEST(Shapes, CssColours) {
    struct Case {
        char const* text;
        raster::Rgba8 want;
    } cases[] = {{"rgb(1,2,3)", {1, 2, 3, 255}}, {"rgb( 10 , 20 , 300 )", {10, 20, 255, 255}},
                 {"#0a0B0c", {10, 11, 12, 255}}, {"#abc", {0xaa, 0xbb, 0xcc, 255}},
                 {"purple", {0, 0, 0, 255}},     {"rgb(1,2)", {0, 0, 0, 255}}};
    for (auto const& c : cases) {
        auto got = parseCssColor(c.text);
        EXPECT_TRUE(got.r == c.want.r && got.g == c.want.g && got.b == c.want.b) << c.text;
    }
}

TEST(TextRecords, NamesAndHostileRecords) {
    EXPECT_EQ(textLayerName("short"), "short");
    std::string thirty(30, 'a');
    EXPECT_EQ(textLayerName(thirty), std::string(24, 'a') + "…");
    EXPECT_EQ(textLayerName("ééééééééééééééééééééééééé"), "éééééééééééééééééééééééé…"); // 25 characters

    bool repaired = false;
    std::string huge(10 * 1024 * 1024, 'x');
    auto t = parseTextRecord(R"({"content":")" + huge + R"(","x":1,"y":2,"fontSize":32,"color":"#000000"})",
                             &repaired);
    ASSERT_TRUE(t);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(t->content.size(), MaxTextContentBytes);
    auto odd = parseTextRecord(R"({"content":5,"x":"a","fontSize":-3,"userFontId":"font-404"})", &repaired);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(odd->content, "");
    EXPECT_EQ(odd->fontSize, 1);
    EXPECT_EQ(odd->userFontId, "font-404"); // kept: the browser draws it in the fallback family
    EXPECT_FALSE(parseTextRecord("null"));
}
