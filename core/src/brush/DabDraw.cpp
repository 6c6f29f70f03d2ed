/*
 * Rasterizes single dabs and continuous path segments onto a bitmap. drawDab takes one of three
 * routes: an image tip tinted on a reusable scratch bitmap, a fast soft disc for unsquashed round
 * tips without a rim, or a shape mask filled with colour and then overlaid with a darker rim.
 * drawPathSegment cuts a -> b into pieces and recomputes width, alpha, colour, blur and squash for
 * each piece with the DabAlpha functions. It then draws each piece through drawPathPiece, twice
 * when burnt or wet edges add a darker outer band. Colours arrive as text and are converted by
 * colorFromText.
 */
#include "brush/DabDraw.h"

#include "brush/BrushDynamics.h"
#include "brush/ColorDynamics.h"
#include "brush/ColorText.h"
#include "brush/DabAlpha.h"
#include "raster/Blur.h"
#include "raster/Composite.h"
#include "raster/Gradient.h"
#include "raster/ImageDraw.h"
#include "raster/Path.h"
#include "raster/Rasterizer.h"
#include "raster/SoftShapes.h"
#include <algorithm>
#include <cmath>

namespace pm::brush {

using namespace raster;

namespace {

double edgeFactor(const BrushSettings& brush) {
    // Burnt edges override wet edges. Wet edges at 100 give 0.45.
    return brush.burntEdges > 0 ? brush.burntEdges / 100 : brush.wetEdges / 100 * 0.45;
}

ColorF darkened(ColorF c, double v) {
    // v=1 keeps 45% of each channel; alpha is unchanged.
    auto k = static_cast<float>(1 - 0.55 * v);
    return {c.r * k, c.g * k, c.b * k, c.a};
}

CompositeOp compositeFromName(std::string_view name, CompositeOp fallback) {
    return compositeOpFromName(name).value_or(fallback);
}

// The tip in its own frame, placed by `place` (rotation and translation only): the
// squash narrows it across that frame's x axis.
Mask shapeMask(const std::string& shape, const Affine& place, double d, double squash, double sigma,
               double scale, IntRect clip) {
    if (shape == "square" || shape == "flat") {
        // A flat tip is 1.5d wide by 0.4d tall before squash. Squash narrows only the frame's x
        // extent.
        double hw = (shape == "flat" ? 0.75 * d : d / 2) * scale * squash;
        double hh = (shape == "flat" ? 0.2 * d : d / 2) * scale;
        return softRectMask(place, -hw, -hh, hw, hh, sigma, clip);
    }
    double r = d / 2 * scale;
    PointF centre = place.map({0, 0});
    // A nearly unsquashed round tip goes straight to the soft disc and skips the ellipse path.
    if (squash >= 0.999)
        return softDiscMask(centre, r, sigma, clip);
    Path p;
    p.addEllipse(0, 0, r * squash, r, place);
    Mask m = rasterizePath(p, FillRule::NonZero, clip);
    // The rasterized ellipse has a hard edge, so softness comes only from blurring the mask
    // afterwards.
    return sigma > 0 ? blurMask(m, sigma) : m;
}

// Subtraction is clamped at zero, and inner is sampled over outer's bounds with at(x, y).
void subtract(Mask& outer, const Mask& inner) {
    for (int y = outer.bounds.y; y < outer.bounds.bottom(); ++y) {
        float* o = outer.row(y);
        for (int x = outer.bounds.x; x < outer.bounds.right(); ++x)
            o[x - outer.bounds.x] = std::max(0.0f, o[x - outer.bounds.x] - inner.at(x, y));
    }
}

void drawImageTip(BitmapView target, const DabRecord& dab, ConstBitmapView tip, ColorF color, CompositeOp op,
                  float alpha, Bitmap& tint, bool erase) {
    double d = dab.diameter;
    double blur = dab.blurPx > BlurThreshold ? dab.blurPx : 0;
    // Padding of 3 sigma keeps the blurred falloff from being cut off at the scratch bitmap's
    // border.
    int pad = static_cast<int>(std::ceil(blur * 3));
    int side = static_cast<int>(std::ceil(d)) + 2 * pad;
    // The scratch bitmap is shared between calls. It is reallocated only when the side changes and
    // cleared otherwise, so a previous dab cannot show through.
    if (tint.width() != side || tint.height() != side)
        tint.resize(side, side);
    else
        tint.clear();
    drawImage(tint.view(), tip, Affine::translation(pad, pad).scaled(d / tip.width(), d / tip.height()),
              1.0f);
    // SourceIn recolours the tip while keeping its alpha. Erase skips this because DestinationOut
    // uses only source alpha.
    if (!erase)
        fillRect(tint.view(), tint.rect(), color, 1.0f, CompositeOp::SourceIn);
    if (blur > 0)
        blurBitmap(tint.view(), blur);
    // Read right to left: the scratch centre (pad + d/2) is moved to the origin, squashed and
    // flipped there, rotated, and then moved to the dab's x, y.
    Affine place =
        Affine::translation(dab.x, dab.y)
            .rotated(dab.rotation)
            .scaled((dab.squash < 0.999 ? dab.squash : 1) * (dab.flipX ? -1 : 1), dab.flipY ? -1 : 1)
            .translated(-d / 2 - pad, -d / 2 - pad);
    drawImage(target, tint.view(), place, alpha, op);
}

} // namespace

ColorF colorFromText(const std::string& text) {
    ColorRgb c = parseColor(text);
    return {static_cast<float>(c.r / 255), static_cast<float>(c.g / 255), static_cast<float>(c.b / 255),
            1.0f};
}

void drawDab(BitmapView target, const DabRecord& dab, const ResolvedBrushSettings& brush,
             std::optional<ConstBitmapView> tipImage, Bitmap& tint, DabForm form, DabMaskCache* masks) {
    bool erase = form == DabForm::Erase;
    auto alpha = static_cast<float>(std::clamp(dab.alpha, 0.0, 1.0));
    // The negated comparisons also reject NaN alpha or diameter.
    if (!(alpha > 0) || !(dab.diameter > 0))
        return;
    CompositeOp op = erase ? CompositeOp::DestinationOut : brushCompositeOperation(brush);
    ColorF color = erase ? ColorF{0, 0, 0, 1} : colorFromText(dab.color);
    double sigma = dab.blurPx > BlurThreshold ? dab.blurPx : 0;
    double squash = dab.squash < 0.999 ? dab.squash : 1;

    if (dab.tipShape == "image" && tipImage && !tipImage->empty()) {
        drawImageTip(target, dab, *tipImage, color, op, alpha, tint, erase);
        return;
    }

    // Erasing never draws a rim.
    double v = erase ? 0 : edgeFactor(brush);
    Affine place = Affine::translation(dab.x, dab.y).rotated(dab.rotation);
    bool round = dab.tipShape != "square" && dab.tipShape != "flat";
    if (round && squash == 1 && v <= 0) {
        drawSoftDisc(target, {dab.x, dab.y}, dab.diameter / 2, sigma, color, alpha, op, masks);
        return;
    }
    Mask shape = shapeMask(dab.tipShape, place, dab.diameter, squash, sigma, 1, target.rect());
    fillMask(target, shape, color, alpha, op);
    if (v <= 0)
        return;
    // The rim is a second pass over the already filled shape.
    ColorF rim = darkened(color, v);
    CompositeOp rimOp =
        brush.burntEdges > 0 ? compositeFromName(blendModeToComposite(brush.burntEdgesBlendMode), op) : op;
    if (round) {
        RadialGradient g;
        g.centre = {dab.x, dab.y};
        g.innerRadius = 0;
        g.outerRadius = dab.diameter / 2;
        ColorF clearRim{rim.r, rim.g, rim.b, 0};
        // The gradient stays transparent out to a fraction 1-0.5v of the radius and then ramps to
        // the rim colour at the edge. Example: v=0.45 starts the ramp at 0.775. Filling through
        // the shape mask keeps the tip's softness.
        g.stops = {{0, clearRim}, {std::max(0.0, 1 - 0.5 * v), clearRim}, {1, rim}};
        fillMaskWithGradient(target, shape, g, alpha, rimOp);
        return;
    }
    // For square and flat tips, the rim band is the shape minus a copy scaled by 1-0.5v.
    Mask inner = shapeMask(dab.tipShape, place, dab.diameter, squash, sigma, 1 - 0.5 * v, target.rect());
    subtract(shape, inner);
    fillMask(target, shape, rim, alpha, rimOp);
}

void drawPathPiece(BitmapView target, PointF u, PointF w, double width, double blur, double squash,
                   ColorF color, float alpha, CompositeOp op) {
    double sigma = blur > BlurThreshold ? blur : 0;
    double length = std::hypot(w.x - u.x, w.y - u.y);
    // Pieces shorter than half a pixel are drawn as a disc at u.
    if (length < 0.5) {
        drawSoftDisc(target, u, width / 2, sigma, color, alpha, op);
        return;
    }
    if (squash >= 0.999) {
        drawSoftCapsule(target, u, w, width / 2, sigma, color, alpha, op);
        return;
    }
    // Squashed along the piece: the caps flatten, the end still lands on w.
    Affine place = Affine::translation(u.x, u.y).rotated(std::atan2(w.y - u.y, w.x - u.x)).scaled(squash, 1);
    Path p;
    p.addCapsule({0, 0}, {length / squash, 0}, width / 2, place);
    Mask piece = rasterizePath(p, FillRule::NonZero, target.rect());
    fillMask(target, sigma > 0 ? blurMask(piece, sigma) : piece, color, alpha, op);
}

void drawPathSegment(BitmapView target, const BrushStrokePoint& a, const BrushStrokePoint& b,
                     const ResolvedBrushSettings& brush, std::optional<HashPoint> strokeColorSeed,
                     std::optional<CompositeOp> composite) {
    double da = dabDiameter(brush, a.pressure, a), db = dabDiameter(brush, b.pressure, b);
    double oa = brushDynamics(brush, a).opacityScale, ob = brushDynamics(brush, b).opacityScale;
    double length = std::hypot(b.x - a.x, b.y - a.y);
    // The 0.35 px floor keeps the step sizes positive for tiny diameters.
    double m = std::max(0.35, std::min(da, db));
    // The piece count is the largest of three needs: length in steps of 10% of the smaller
    // diameter (at least 0.15 px), one piece per 1/32 of opacity change, and diameter change in
    // steps of 8% of m. Example: length 50 with both diameters 20 gives 25 pieces.
    double pieces =
        std::max({1.0, std::ceil(length / std::max(0.15, m * 0.1)), std::ceil(std::abs(oa - ob) * 32),
                  std::ceil(std::abs(da - db) / std::max(0.15, m * 0.08))});
    // The piece count is capped at 100000 pieces.
    int n = static_cast<int>(std::min(pieces, 100000.0));
    CompositeOp op = composite.value_or(brushCompositeOperation(brush));
    double burnt = brush.burntEdges / 100;
    double wet = brush.wetEdges / 100 * 0.45;
    CompositeOp burntOp = compositeFromName(blendModeToComposite(brush.burntEdgesBlendMode), op);
    auto lerp = [](double p, double q, double t) { return p + (q - p) * t; };
    // Opacity pressure falls back to pen pressure when it is absent.
    double qa = a.opacityPressure.value_or(a.pressure), qb = b.opacityPressure.value_or(b.pressure);

    for (int i = 0; i < n; ++i) {
        // Width is the mean of the diameters at the piece's ends. Pressure and alpha are taken at
        // its midpoint.
        double t0 = static_cast<double>(i) / n, t1 = static_cast<double>(i + 1) / n, tm = (t0 + t1) / 2;
        PointF u{lerp(a.x, b.x, t0), lerp(a.y, b.y, t0)};
        PointF w{lerp(a.x, b.x, t1), lerp(a.y, b.y, t1)};
        double width = (lerp(da, db, t0) + lerp(da, db, t1)) / 2;
        double pressure = lerp(a.pressure, b.pressure, tm);
        auto alpha = static_cast<float>(dabAlpha(brush, lerp(qa, qb, tm), 1, lerp(oa, ob, tm)));
        DabColorOptions colorOptions;
        // Paths turn off per-stamp colour jitter, so colour varies only with the stroke seed and
        // pressure.
        colorOptions.stampColorJitter = false;
        colorOptions.strokeColorSeed = strokeColorSeed;
        colorOptions.penPressure = pressure;
        ColorF color = colorFromText(dabColor(brush, pressure, colorOptions));
        double blur = softnessBlur(brush, width);
        double squash = pressureSquash(brush, pressure);
        // The full-width darkened band is drawn first and the narrower core over it, so the rim
        // remains only at the edges. The burnt band uses its own composite; the wet band uses the
        // brush's.
        if (burnt > 0) {
            drawPathPiece(target, u, w, width, blur, squash, darkened(color, burnt), alpha, burntOp);
            drawPathPiece(target, u, w, std::max(0.5, width * (1 - 0.5 * burnt)), blur, squash, color, alpha,
                          op);
        } else if (wet > 0) {
            drawPathPiece(target, u, w, width, blur, squash, darkened(color, wet), alpha, op);
            drawPathPiece(target, u, w, std::max(0.5, width * (1 - 0.45 * wet)), blur, squash, color, alpha,
                          op);
        } else {
            drawPathPiece(target, u, w, width, blur, squash, color, alpha, op);
        }
    }
}

} // namespace pm::brush
