/*
 * Draws a brush's sample stroke or stamp, and lays texturized strokes so their opacity counts
 * once. renderBrushPreview sizes a copy of the brush to the canvas and builds synthetic points
 * with previewPoints. It then either paints straight over a light background or, for texturized
 * grain, sends the stroke through renderTexturizedStroke onto a cover and a tint before composing
 * both over a grain pattern. TexturizedStrokeLayer holds reusable bitmaps for the
 * below-full-opacity path.
 */
#include "brush/BrushPreview.h"

#include "brush/DabExpansion.h"
#include "brush/StrokePoints.h"
#include "raster/Composite.h"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace pm::brush {

using namespace raster;

namespace {

// The light grey both preview paths start from; it is also handed to the texturized composer.
constexpr ColorF Background{0xfa / 255.0f, 0xfa / 255.0f, 0xfa / 255.0f, 1};

// Stamp brushes get one centred point at full opacity pressure; the others get 24 points across
// the canvas with a 16 px margin at each end.
std::vector<BrushStrokePoint> previewPoints(const ResolvedBrushSettings& brush, int width, int height) {
    std::vector<BrushStrokePoint> points;
    if (brush.useStampPreview) {
        BrushStrokePoint p;
        p.x = width / 2.0;
        p.y = height / 2.0;
        p.opacityPressure = 1;
        points.push_back(p);
        return points;
    }
    constexpr double Pi = std::numbers::pi;
    for (int i = 0; i < 24; ++i) {
        double a = i / 23.0;
        BrushStrokePoint p;
        p.x = 16 + a * (width - 32);
        // Covers 0.7 of a sine period: up to a peak, back across the middle near a 0.71, then down
        // again, with an amplitude of 28 % of the height.
        p.y = height / 2.0 + std::sin(1.4 * Pi * a) * 0.28 * height;
        // Synthetic pressure peaks mid-stroke: 0.55 at the ends, 0.9 in the middle.
        p.pressure = brush.pressureSensitivity ? 0.55 + 0.35 * std::sin(Pi * a) : 1;
        if (brush.pressureOpacitySensitivity)
            p.opacityPressure = 0.08 + 0.92 * std::sin(Pi * a);
        // Velocity swings between 200 and 1200 px/s so speed dynamics show: 1200 at the ends and
        // the middle, 200 at a quarter and three quarters.
        p.velocity = 200 + std::abs(std::cos(2 * Pi * a)) * 1000;
        // Tilt is only simulated when a tilt setting would use it.
        p.tiltMagnitude = brush.tiltSize > 0 || brush.tiltOpacity > 0 ? 0.6 * std::sin(Pi * a) : 0;
        points.push_back(p);
    }
    return withArcLengths(points);
}

} // namespace

// Bitmaps already of the requested size are only cleared, so repeated strokes on a canvas of
// constant size reuse their storage.
void TexturizedStrokeLayer::reset(int width, int height) {
    for (Bitmap* b : {&tint, &cut}) {
        if (b->width() != width || b->height() != height)
            b->resize(width, height);
        else
            b->clear();
    }
}

void layTexturizedStroke(BitmapView cover, BitmapView tint, ConstBitmapView stroke, double opacity) {
    // The cover loses the stroke's alpha times o and the tint gains the stroke's colour at o, each
    // exactly once.
    float o = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
    drawBitmap(cover, stroke, 0, 0, o, CompositeOp::DestinationOut);
    drawBitmap(tint, stroke, 0, 0, o, CompositeOp::SourceOver);
}

void renderTexturizedStroke(BitmapView cover, BitmapView tint, std::span<const BrushStrokePoint> points,
                            const ResolvedBrushSettings& brush, const BrushImages& images,
                            WholeStrokeOptions options, BrushRenderScratch& scratch,
                            TexturizedStrokeLayer& layer) {
    // options is taken by value, so the grainTint set here or below changes only this call.
    if (brush.opacity >= 100) {
        // At full opacity every dab may cut and tint directly: the result is the same.
        options.grainTint = tint;
        renderBrushStroke(cover, points, brush, images, options, scratch);
        return;
    }
    // Dab by dab the cuts would multiply where the stroke overlaps itself; drawn at full
    // opacity on its own layer, the stroke's opacity is applied once.
    layer.reset(cover.width(), cover.height());
    // This copy at opacity 100 is drawn onto the scratch layer; only its tint is then laid, at the
    // real opacity, by layTexturizedStroke.
    ResolvedBrushSettings full = brush;
    full.opacity = 100;
    options.grainTint = layer.tint.view();
    renderBrushStroke(layer.cut.view(), points, full, images, options, scratch);
    layTexturizedStroke(cover, tint, layer.tint.view(), brush.opacity / 100);
}

PreviewSize brushPreviewSize(const BrushSettings& brush) {
    return brush.useStampPreview ? PreviewSize{72, 72} : PreviewSize{280, 40};
}

void renderBrushPreview(BitmapView canvas, const ResolvedBrushSettings& input, const BrushImages& images,
                        BrushRenderScratch& scratch) {
    if (canvas.empty())
        return;
    ResolvedBrushSettings brush = input;
    // Size is 2..32 px by previewStrokeSize, capped to fit: on a 280 x 40 canvas fit is 36.8, and
    // previewStrokeSize 50 gives 17 px.
    double fit = std::min(canvas.width(), canvas.height()) * (brush.useStampPreview ? 0.78 : 0.92);
    brush.size = std::min(2 + std::clamp(brush.previewStrokeSize, 0.0, 100.0) / 100 * 30, fit);
    auto points = previewPoints(brush, canvas.width(), canvas.height());

    bool hasGrain = images.grain && !images.grain->empty();
    // Only texturized grain needs the cover and tint path; moving grain and untextured brushes
    // paint straight onto the background.
    bool texturized = isTextured(brush, hasGrain) && brush.grainMode == "texturized";
    if (!texturized) {
        canvas.fill(toRgba8(Background));
        renderBrushStroke(canvas, points, brush, images, {}, scratch);
        return;
    }
    // The stroke cuts a cover open and its grained colour lands on a tint layer; both
    // then sit over the grain pattern.
    Bitmap cover(canvas.width(), canvas.height()), tint(canvas.width(), canvas.height());
    cover.fill(toRgba8(Background));
    TexturizedStrokeLayer layer;
    renderTexturizedStroke(cover.view(), tint.view(), points, brush, images, {}, scratch, layer);
    // keepAlive takes whatever grainSourceFor stores in it, so the returned view can stay usable
    // until composing ends.
    std::shared_ptr<const Bitmap> keepAlive;
    std::optional<ConstBitmapView> source = grainSourceFor(brush, images.grain, keepAlive);
    std::optional<ConstBitmapView> pattern;
    Bitmap patternSurface;
    // Without a non-empty grain source the pattern stays empty, and the composer gets nullopt.
    if (source && !source->empty()) {
        patternSurface.resize(canvas.width(), canvas.height());
        fillGrainPattern(patternSurface.view(), *source, brush, scratch.grain);
        pattern = patternSurface.view();
    }
    composeTexturizedPreview(canvas, pattern, cover.view(), brush, ConstBitmapView(tint.view()), Background);
}

} // namespace pm::brush
