/*
 * Prepares stamp and grain pictures: filtering file names, turning a picture a quarter, and
 * building a seamless tile. The tile is made by scaling and rotating the picture onto a surface,
 * then cross-fading each border pixel with the pixel half a tile away, wrapped or mirrored. An
 * optional second, softer pass follows. The file also lays out and draws the tiling preview for a
 * pan and zoom.
 */
#include "brush/StampImage.h"

#include "raster/Composite.h"
#include "raster/ImageDraw.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

namespace pm::brush {

using namespace pm::raster;

bool isSupportedImageFile(std::string_view name) {
    // A lower-cased copy makes the suffix test case-blind: "PHOTO.JPG" matches.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view ext : {".png", ".jpg", ".jpeg", ".tif", ".tiff"})
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
            return true;
    return false;
}

Bitmap rotateQuarterTurn(ConstBitmapView image) {
    Bitmap out(image.width(), image.height());
    double w = image.width(), h = image.height();
    // Rotates about the centre and keeps the picture's width and height unswapped.
    Affine t = Affine::translation(w / 2, h / 2).rotated(std::numbers::pi / 2).translated(-w / 2, -h / 2);
    drawImage(out.view(), image, t, 1.0f, CompositeOp::SourceOver);
    return out;
}

double seamWeight(int x, int y, int width, int height, double borderOverlap, double maskHardness) {
    double o = std::clamp(borderOverlap, 0.0, 100.0) / 100;
    double m = std::clamp(maskHardness, 0.0, 100.0);
    // The border band is half the tile times the overlap fraction, at least 1 pixel: width 200 at
    // overlap 50 gives 50.
    int bx = std::max(1, static_cast<int>(std::floor(width * 0.5 * o)));
    int by = std::max(1, static_cast<int>(std::floor(height * 0.5 * o)));
    // Returns the depth into the band as 0..1 from the nearer edge: 0 at either edge pixel and 1
    // in the interior. The min below makes corners follow the nearer axis.
    auto along = [](int i, int n, int b) {
        if (i < b)
            return static_cast<double>(i) / b;
        if (i >= n - b)
            return static_cast<double>(n - 1 - i) / b;
        return 1.0;
    };
    double d = std::min(along(x, width, bx), along(y, height, by));
    if (d >= 1)
        return 0;
    // The exponent runs from 0.2 at hardness 0 to 2 at hardness 100. At an edge, d = 0 gives
    // weight 1, which is fully the partner pixel.
    return std::pow(1 - d, 0.2 + m / 100 * 1.8);
}

int mirrorIndex(double i, int n) {
    if (n <= 1)
        return 0;
    double period = 2.0 * n;
    // The double fmod brings negative i into [0, 2n).
    double r = std::fmod(std::fmod(i, period) + period, period);
    // The second half of the period reflects back: with n = 4 and i = 5, r becomes 8 - 5 - 1 = 2.
    if (r >= n)
        r = period - r - 1;
    return std::clamp(static_cast<int>(std::floor(r + 0.5)), 0, n - 1);
}

Bitmap blendSeams(ConstBitmapView input, double strength, double borderOverlap, double maskHardness,
                  bool mirrorOverlap) {
    Bitmap out = Bitmap::copyOf(input);
    int w = input.width(), h = input.height();
    for (int y = 0; y < h; ++y) {
        uint8_t* dst = out.view().row(y);
        for (int x = 0; x < w; ++x) {
            double weight = seamWeight(x, y, w, h, borderOverlap, maskHardness) * strength;
            // The negated test also skips a NaN weight.
            if (!(weight > 0))
                continue;
            // The partner is half a tile away, so opposite edges borrow from neighbouring middle
            // pixels. With w = 10, x = 0 pairs with 5 and x = 9 pairs with 14 % 10 = 4.
            int px = x + w / 2, py = y + h / 2;
            if (mirrorOverlap) {
                // Mirroring reflects instead of wrapping: w = 10, px = 14 maps to 20 - 14 - 1 = 5.
                px = mirrorIndex(px, w);
                py = mirrorIndex(py, h);
            } else {
                px %= w;
                py %= h;
            }
            // Reads from the unblended input, so pixels already written to `out` never feed later
            // blends.
            const uint8_t* own = input.row(y) + x * 4;
            const uint8_t* partner = input.row(py) + px * 4;
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] = static_cast<uint8_t>(
                    std::clamp(std::floor(own[c] * (1 - weight) + partner[c] * weight + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

Bitmap makeSeamlessTexture(ConstBitmapView image, const SeamlessOptions& options) {
    // The scale percent is clamped to 25..400 and becomes a factor: 150 gives 1.5.
    double s = std::clamp(options.scale, 25.0, 400.0) / 100;
    int w = std::max(1, static_cast<int>(std::floor(image.width() * s + 0.5)));
    int h = std::max(1, static_cast<int>(std::floor(image.height() * s + 0.5)));
    Bitmap surface(w, h);
    // An empty picture skips the drawing, and the seams are then blended over the tile surface as
    // constructed.
    if (!image.empty()) {
        double a = options.rotate * std::numbers::pi / 180;
        double sn = std::abs(std::sin(a)), cs = std::abs(std::cos(a));
        // Enlarged so the turned picture still covers the whole tile: the bounding box of the
        // turned tile, over the tile.
        double k = std::max({1.0, (w * cs + h * sn) / std::max(1, w), (w * sn + h * cs) / std::max(1, h)});
        // For a 100x100 tile turned 45 degrees, k is about 1.414, so the picture is drawn about
        // 141 pixels square.
        double dw = w * k, dh = h * k;
        // Moves to the tile centre, turns, steps back by half the enlarged size, then stretches
        // the picture to dw x dh.
        Affine t = Affine::translation(w / 2.0, h / 2.0)
                       .rotated(a)
                       .translated(-dw / 2, -dh / 2)
                       .scaled(dw / image.width(), dh / image.height());
        drawImage(surface.view(), image, t, 1.0f, CompositeOp::SourceOver);
    }
    Bitmap first =
        blendSeams(surface.view(), 1, options.borderOverlap, options.maskHardness, options.mirrorOverlap);
    if (!options.pyramidBlending)
        return first;
    // The second pass runs at 0.45 strength, with the band widened by 1.25 (capped at 100) and the
    // hardness softened by 0.55.
    return blendSeams(first.view(), 0.45, std::clamp(options.borderOverlap * 1.25, 0.0, 100.0),
                      std::clamp(options.maskHardness * 0.55, 0.0, 100.0), options.mirrorOverlap);
}

std::vector<TileRect> tiledTextureTiles(int width, int height, int imageWidth, int imageHeight, double zoom,
                                        double panX, double panY) {
    std::vector<TileRect> tiles;
    // The tile edge is floored at 8 pixels, which bounds the tile count at tiny zooms.
    double u = std::max(8.0, imageWidth * zoom), v = std::max(8.0, imageHeight * zoom);
    // Non-finite sizes or pans give no tiles at all.
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(panX) || !std::isfinite(panY))
        return tiles;
    // Two extra tiles per axis, starting one tile before the pan's phase, cover partial tiles at
    // both sides. Width 100, u = 40, panX = 10 gives 5 columns from x = -70.
    int columns = static_cast<int>(std::ceil(width / u)) + 2;
    int rows = static_cast<int>(std::ceil(height / v)) + 2;
    double firstColumn = std::floor(-panX / u) - 1, firstRow = std::floor(-panY / v) - 1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            tiles.push_back({panX + (firstColumn + c) * u, panY + (firstRow + r) * v, u, v});
    return tiles;
}

void drawTiledTexture(BitmapView target, ConstBitmapView image, double zoom, double panX, double panY,
                      ColorF background) {
    // The background is filled first, even when there is no image to tile.
    target.fill(toRgba8(background));
    if (image.empty())
        return;
    for (const TileRect& t :
         tiledTextureTiles(target.width(), target.height(), image.width(), image.height(), zoom, panX, panY))
        drawImage(target, image,
                  Affine::translation(t.x, t.y).scaled(t.width / image.width(), t.height / image.height()),
                  1.0f, CompositeOp::SourceOver);
}

} // namespace pm::brush
