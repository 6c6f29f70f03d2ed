#include "raster/Bitmap.h"
#include "selection/PieceDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

using namespace pm;
using namespace pm::selection;

namespace {

// The bilinear filter one pixel at a time, as plainly as it can be written: every
// target pixel maps back to the piece and weighs the four texels around it by
// alpha. The drawer's row passes and opaque shortcuts must give these same bytes.
void referenceDraw(raster::BitmapView target, raster::ConstBitmapView piece, SelectionGeometry const& box) {
    int w = piece.width(), h = piece.height();
    double t = box.rotation * std::numbers::pi / 180.0;
    raster::Affine m = raster::Affine::translation(box.centerX(), box.centerY())
                           .rotated(t)
                           .translated(-box.width() / 2, -box.height() / 2)
                           .scaled(box.width() / w, box.height() / h);
    raster::Affine inv = m.inverted();
    auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * 65536.0)); };
    raster::IntRect clip = PieceDrawer::bounds(w, h, box).intersected(target.rect());
    for (int y = clip.y; y < clip.bottom(); ++y) {
        raster::PointF start = inv.map({clip.x + 0.5, y + 0.5});
        std::int64_t u = fixed(start.x - 0.5), v = fixed(start.y - 0.5);
        for (int x = clip.x; x < clip.right(); ++x, u += fixed(inv.a), v += fixed(inv.b)) {
            std::int64_t x0 = u >> 16, y0 = v >> 16;
            auto fx = static_cast<std::uint32_t>((u >> 9) & 127),
                 fy = static_cast<std::uint32_t>((v >> 9) & 127);
            std::uint32_t weights[4] = {(128 - fx) * (128 - fy), fx * (128 - fy), (128 - fx) * fy, fx * fy};
            std::uint64_t acc[3] = {0, 0, 0}, alpha = 0;
            for (int k = 0; k < 4; ++k) {
                std::int64_t tx = x0 + (k & 1), ty = y0 + (k >> 1);
                if (tx < 0 || ty < 0 || tx >= w || ty >= h)
                    continue;
                std::uint8_t const* p = piece.row(static_cast<int>(ty)) + tx * 4;
                std::uint64_t aw = std::uint64_t{p[3]} * weights[k];
                alpha += aw;
                for (int c = 0; c < 3; ++c)
                    acc[c] += p[c] * aw;
            }
            if (alpha == 0)
                continue;
            std::uint8_t s[4];
            for (int c = 0; c < 3; ++c)
                s[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (acc[c] + alpha / 2) / alpha));
            s[3] = static_cast<std::uint8_t>((alpha + 8192) >> 14);
            sourceOverPixel(target.row(y) + x * 4, s);
        }
    }
}

// Opaque noise with a transparent hole and a soft band, so every path of the drawer runs.
raster::Bitmap testPiece(int w, int h) {
    raster::Bitmap b(w, h);
    std::uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            std::uint8_t* p = b.view().row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(s >> 8);
            p[1] = static_cast<std::uint8_t>(s >> 16);
            p[2] = static_cast<std::uint8_t>(s >> 24);
            bool hole = x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2;
            p[3] = hole ? 0 : (y % 7 == 3 ? static_cast<std::uint8_t>(40 + x * 3 % 200) : 255);
        }
    return b;
}

raster::Bitmap backdrop(int w, int h) {
    raster::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.view().row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 5);
            p[1] = 90;
            p[2] = static_cast<std::uint8_t>(y * 5);
            p[3] = static_cast<std::uint8_t>(x < w / 2 ? 255 : (x * 11) % 256); // opaque, then mixed
        }
    return b;
}

// "" when equal, else the first pixel that differs, so a failure says where.
std::string firstDifference(raster::Bitmap const& got, raster::Bitmap const& want) {
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y)) {
                auto show = [](raster::Rgba8 p) {
                    return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
                           std::to_string(p.a);
                };
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + show(got.pixel(x, y)) +
                       " instead of " + show(want.pixel(x, y));
            }
    return "";
}

} // namespace

// Placements other than moves at the lifted size (those snap to whole pixels) and
// quarter turns, each drawn over the background in one pass, must match the plain
// per-pixel filter byte for byte.
TEST(PieceDraw, TransformedDrawsMatchThePlainFilterExactly) {
    raster::Bitmap piece = testPiece(37, 29);
    struct Case {
        std::string name;
        SelectionGeometry box;
    } cases[] = {
        {"a fraction wider, off the pixel grid", {10.5, 8.25, 48, 37.25, 0, {}}},
        {"stretched", {3, 4, 70, 44, 0, {}}},
        {"squeezed above half", {20, 10, 42, 30, 0, {}}},
        {"flipped by a negative width", {60, 5, 20, 40, 0, {}}},
        {"turned", {12, 9, 49, 38, 17, {}}},
        {"turned and scaled, partly off the canvas", {-15, 20, 50, 70, 200.5, {}}},
    };
    for (auto const& c : cases) {
        raster::Bitmap under = backdrop(80, 60);
        raster::Bitmap want = under;
        referenceDraw(want.view(), piece.view(), c.box);

        raster::Bitmap target(80, 60);
        std::memset(target.view().row(0), 0xAB, 80 * 60 * 4); // drawOver must write all of the clip
        PieceDrawer drawer;
        drawer.drawOver(target.view(), under.view(), piece.view(), c.box, {0, 0, 80, 60});
        EXPECT_EQ(firstDifference(target, want), "") << c.name;

        raster::Bitmap inPlace = under; // the older two-step use: onto the background itself
        drawer.draw(inPlace.view(), piece.view(), c.box, {0, 0, 80, 60});
        EXPECT_EQ(firstDifference(inPlace, want), "") << c.name << " (in place)";
    }
}

TEST(PieceDraw, OnlyTheClipIsWrittenAndWholePixelMovesCopy) {
    raster::Bitmap piece = testPiece(20, 10);
    raster::Bitmap under = backdrop(40, 30);
    raster::Bitmap target(40, 30);
    std::memset(target.view().row(0), 7, 40 * 30 * 4);
    PieceDrawer drawer;
    SelectionGeometry moved{5, 6, 25, 16, 0, {}};
    drawer.drawOver(target.view(), under.view(), piece.view(), moved, {0, 0, 30, 12});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            std::uint8_t const* got = target.view().row(y) + x * 4;
            if (x >= 30 || y >= 12) {
                EXPECT_EQ(got[0], 7) << x << "," << y;
                continue;
            }
            std::uint8_t want[4];
            std::memcpy(want, under.view().row(y) + x * 4, 4);
            if (x >= 5 && x < 25 && y >= 6 && y < 16)
                sourceOverPixel(want, piece.view().row(y - 6) + (x - 5) * 4);
            ASSERT_EQ(std::memcmp(got, want, 4), 0) << x << "," << y;
        }
}
