// The wasm face of the brush studio: stamp and grain pictures (quarter turn, seamless
// tile), the brush editor's result strip with a grain photo, and its test canvas.
// Pictures arrive decoded as RGBA through a staging view and leave the same way, so
// decoding and encoding stay with the browser.
#include "brush/BrushPreview.h"
#include "brush/BrushSettings.h"
#include "brush/DabExpansion.h"
#include "brush/GrainStamp.h"
#include "brush/PointerInput.h"
#include "brush/StampImage.h"
#include "brush/StrokeRenderer.h"
#include "raster/Bitmap.h"
#include "raster/Composite.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace emscripten;

namespace {

std::string sizeText(const pm::raster::Bitmap& bitmap) {
    return "[" + std::to_string(bitmap.width()) + "," + std::to_string(bitmap.height()) + "]";
}

val viewOf(pm::raster::Bitmap& bitmap) {
    return val(typed_memory_view(bitmap.pixels().size(), bitmap.pixels().data()));
}

double number(const nlohmann::json& object, const char* key, double fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flag(const nlohmann::json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Copies into the surface's own buffer: a stroke redrawn every frame would otherwise
// allocate a canvas-sized surface each time.
void restore(pm::raster::Bitmap& target, const pm::raster::Bitmap& source) {
    if (target.width() != source.width() || target.height() != source.height()) {
        target = pm::raster::Bitmap::copyOf(source);
        return;
    }
    std::memcpy(target.pixels().data(), source.pixels().data(), source.pixels().size());
}

// The same, within one rectangle of two surfaces of one size.
void restore(pm::raster::Bitmap& target, const pm::raster::Bitmap& source, pm::raster::IntRect box) {
    if (target.width() != source.width() || target.height() != source.height()) {
        target = pm::raster::Bitmap::copyOf(source);
        return;
    }
    box = box.intersected(source.rect());
    for (int y = box.y; y < box.bottom(); ++y)
        std::memcpy(target.view().row(y) + box.x * 4, source.view().row(y) + box.x * 4,
                    static_cast<std::size_t>(box.width) * 4);
}

pm::raster::ConstBitmapView part(const pm::raster::Bitmap& bitmap, pm::raster::IntRect box) {
    auto all = bitmap.view();
    return {all.row(box.y) + box.x * 4, box.width, box.height, all.stride()};
}

pm::raster::IntRect united(pm::raster::IntRect a, pm::raster::IntRect b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

constexpr pm::raster::ColorF White{1, 1, 1, 1};

// One picture in, one picture out.
class StampPictures {
  public:
    val staging(int width, int height) {
        if (width <= 0 || height <= 0 || !pm::raster::Bitmap::fits(width, height))
            return val::null();
        m_input.resize(width, height);
        return viewOf(m_input);
    }
    std::string rotateQuarterTurn() {
        m_output = pm::brush::rotateQuarterTurn(m_input);
        return sizeText(m_output);
    }
    // Options as JSON: scale, rotate, borderOverlap, maskHardness, mirrorOverlap,
    // pyramidBlending; a missing or mistyped value takes its default.
    std::string makeSeamless(std::string const& optionsText) {
        auto raw = nlohmann::json::parse(optionsText, nullptr, false);
        if (!raw.is_object())
            raw = nlohmann::json::object();
        pm::brush::SeamlessOptions options;
        options.scale = number(raw, "scale", options.scale);
        options.rotate = number(raw, "rotate", options.rotate);
        options.borderOverlap = number(raw, "borderOverlap", options.borderOverlap);
        options.maskHardness = number(raw, "maskHardness", options.maskHardness);
        options.mirrorOverlap = flag(raw, "mirrorOverlap", options.mirrorOverlap);
        options.pyramidBlending = flag(raw, "pyramidBlending", options.pyramidBlending);
        m_output = pm::brush::makeSeamlessTexture(m_input, options);
        return sizeText(m_output);
    }
    val pixels() { return viewOf(m_output); }

  private:
    pm::raster::Bitmap m_input;
    pm::raster::Bitmap m_output;
};

// The brush editor's renderer: the result strip and the test canvas share the pictures.
class BrushStudio {
  public:
    val tipStaging(int width, int height) { return staging(m_tip, width, height); }
    val grainStaging(int width, int height) {
        ++m_grainVersion;
        return staging(m_grain, width, height);
    }
    void clearTip() { m_tip = {}; }
    void clearGrain() {
        ++m_grainVersion;
        m_grain = {};
    }

    // Returns [width, height] of the result strip, or '' for a definition that is not
    // an object.
    std::string renderPreview(std::string const& definitionText) {
        auto raw = nlohmann::json::parse(definitionText, nullptr, false);
        if (!raw.is_object())
            return "";
        auto definition = pm::brush::normalizeBrushSettings(raw);
        auto size = pm::brush::brushPreviewSize(definition);
        m_preview.resize(size.width, size.height);
        pm::brush::renderBrushPreview(m_preview.view(), pm::brush::brushForPreview(definition, std::nullopt),
                                      images(definition), m_scratch);
        return "[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]";
    }
    val previewPixels() { return viewOf(m_preview); }

    // The test canvas: white, kept across resizes where the old drawing reaches.
    bool resizeCanvas(int width, int height) {
        if (width <= 0 || height <= 0 || !pm::raster::Bitmap::fits(width, height))
            return false;
        pm::raster::Bitmap next(width, height);
        next.fill({255, 255, 255, 255});
        if (!m_canvas.empty())
            pm::raster::drawBitmap(next.view(), m_canvas, 0, 0, 1.0f, pm::raster::CompositeOp::SourceOver);
        m_canvas = std::move(next);
        m_changed = m_canvas.rect();
        if (m_textured) {
            pm::raster::Bitmap cover(width, height), tint(width, height);
            cover.fill({255, 255, 255, 255});
            if (!m_cover.empty())
                pm::raster::drawBitmap(cover.view(), m_cover, 0, 0, 1.0f,
                                       pm::raster::CompositeOp::SourceOver);
            if (!m_tint.empty())
                pm::raster::drawBitmap(tint.view(), m_tint, 0, 0, 1.0f, pm::raster::CompositeOp::SourceOver);
            m_cover = std::move(cover);
            m_tint = std::move(tint);
            m_patternKey.clear();
            refillPattern(images(m_definition));
            composeTexture();
        }
        return true;
    }
    void clearCanvas() {
        m_canvas.fill({255, 255, 255, 255});
        m_points.clear();
        m_box = {};
        m_changed = m_canvas.rect();
        m_open = false;
        if (m_textured) {
            m_cover.fill({255, 255, 255, 255});
            m_tint.clear();
            composeTexture();
        }
    }

    // use: {size, opacity, color, hardness}; pointerType picks the taper set.
    bool beginStroke(std::string const& definitionText, std::string const& useText,
                     std::string const& pointerType) {
        if (m_canvas.empty())
            return false;
        m_pointerType = pointerType;
        if (!resolve(definitionText, useText))
            return false;
        m_points.clear();
        auto pictures = images(m_definition);
        settle(pictures);
        if (m_textured) {
            restore(m_coverSnapshot, m_cover);
            restore(m_tintSnapshot, m_tint);
            if (m_brush.opacity < 100)
                m_textureStroke.reset(m_canvas.width(), m_canvas.height());
        } else {
            restore(m_snapshot, m_canvas);
        }
        m_state = pm::brush::createBrushStrokeState(&m_brush, pictures.grain);
        m_layered = layered(pictures);
        m_box = {};
        m_changed = {};
        if (m_layered) {
            m_stroke.resize(m_canvas.width(), m_canvas.height());
            m_stroke.clear();
        }
        m_open = true;
        return true;
    }

    // A settings change redraws the last stroke in its new style over what lay under it,
    // so the test canvas answers a slider the way the strip does; a texturized canvas
    // also lays its grain again, since grain settings and the colour show through it.
    // False when nothing on the canvas changed.
    bool restyleStroke(std::string const& definitionText, std::string const& useText) {
        if (m_open || m_canvas.empty())
            return false;
        if (!resolve(definitionText, useText))
            return false;
        auto pictures = images(m_definition);
        settle(pictures);
        const auto& under = m_textured ? m_coverSnapshot : m_snapshot;
        bool stroke =
            !m_points.empty() && under.width() == m_canvas.width() && under.height() == m_canvas.height();
        if (!stroke) {
            if (!m_textured)
                return false;
            composeTexture();
            m_changed = m_canvas.rect();
            return true;
        }
        m_layered = layered(pictures);
        if (m_layered && (m_stroke.width() != m_canvas.width() || m_stroke.height() != m_canvas.height()))
            m_stroke.resize(m_canvas.width(), m_canvas.height());
        drawWhole(pictures);
        if (m_textured) {
            // Grain settings and the colour show through the whole cover.
            composeTexture();
            m_changed = m_canvas.rect();
        }
        return true;
    }

    // Which of the renderer's ways of drawing a stroke the definition takes with the
    // pictures held now: "grain-path", "taper-mask", "continuous-path" or "dabs".
    std::string strokeStrategyName(std::string const& definitionText) {
        auto raw = nlohmann::json::parse(definitionText, nullptr, false);
        if (!raw.is_object())
            return "";
        auto definition = pm::brush::normalizeBrushSettings(raw);
        auto brush = pm::brush::brushForPreview(definition, std::nullopt);
        switch (pm::brush::strokeStrategy(brush, images(definition))) {
        case pm::brush::StrokeStrategy::GrainPath:
            return "grain-path";
        case pm::brush::StrokeStrategy::TaperMask:
            return "taper-mask";
        case pm::brush::StrokeStrategy::ContinuousPath:
            return "continuous-path";
        case pm::brush::StrokeStrategy::Dabs:
            return "dabs";
        }
        return "";
    }

    // Pressure as the pointer reports it; time in milliseconds; tilt 0..1.
    void addPoint(double x, double y, double pressure, double time, double tilt) {
        if (!m_open)
            return;
        bool pen = m_pointerType == "pen";
        bool enabled = pen && (m_definition.pressureSensitivity || m_definition.pressureOpacitySensitivity);
        double fallback = m_points.empty() ? 0.5 : m_points.back().pressure;
        pm::brush::BrushStrokePoint point;
        point.x = x;
        point.y = y;
        point.pressure = pm::brush::pressureForInput(m_pointerType, pressure, enabled, fallback);
        point.time = time;
        point.tiltMagnitude = tilt;
        if (!m_points.empty()) {
            const auto& last = m_points.back();
            double step = std::hypot(x - last.x, y - last.y);
            if (step <= 0)
                return;
            point.arcLength = last.arcLength + step;
        }
        m_points.push_back(point);
    }

    // One frame: the new part of the stroke, or all of it while tapers show live.
    void drawFrame() {
        if (!m_open || m_points.empty())
            return;
        auto images = this->images(m_definition);
        if (pm::brush::isTaperLivePreview(m_brush)) {
            drawWhole(images);
            return;
        }
        auto brush = incrementalDrawing();
        auto box = strokeBox(brush);
        m_box = united(m_box, box);
        m_changed = box;
        pm::brush::IncrementalOptions options;
        if (m_textured && m_brush.opacity < 100) {
            // Drawn at full opacity on the stroke's own layer and laid once over what lay
            // under it, so the stroke never cuts deeper where it crosses itself.
            brush.opacity = 100;
            if (m_textureStroke.tint.width() != m_canvas.width() ||
                m_textureStroke.tint.height() != m_canvas.height())
                m_textureStroke.reset(m_canvas.width(), m_canvas.height());
            options.grainTint = m_textureStroke.tint.view();
            m_state = pm::brush::renderBrushStrokeIncremental(m_textureStroke.cut.view(), m_points, m_state,
                                                              brush, images, m_scratch, options);
            layTexture(box);
            composeTexture(box);
            return;
        }
        if (m_textured) {
            options.grainTint = m_tint.view();
            m_state = pm::brush::renderBrushStrokeIncremental(m_cover.view(), m_points, m_state, brush,
                                                              images, m_scratch, options);
            composeTexture(box);
            return;
        }
        if (m_layered)
            options.strokeLayer = m_stroke.view();
        auto target = m_layered ? m_stroke.view() : m_canvas.view();
        m_state = pm::brush::renderBrushStrokeIncremental(target, m_points, m_state, brush, images, m_scratch,
                                                          options);
        if (m_layered)
            compose(box);
    }

    void endStroke() {
        if (!m_open)
            return;
        drawFrame();
        if (!m_points.empty())
            drawWhole(images(m_definition));
        m_open = false;
    }

    // What the last call changed on the canvas, as [x, y, width, height]; the whole
    // canvas after a resize or a clear.
    std::string changedRect() const {
        auto r = m_changed.intersected(m_canvas.rect());
        return "[" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
               std::to_string(r.height) + "]";
    }

    int canvasWidth() const { return m_canvas.width(); }
    int canvasHeight() const { return m_canvas.height(); }
    val canvasPixels() { return viewOf(m_canvas); }

  private:
    static val staging(pm::raster::Bitmap& bitmap, int width, int height) {
        if (width <= 0 || height <= 0 || !pm::raster::Bitmap::fits(width, height))
            return val::null();
        bitmap.resize(width, height);
        return viewOf(bitmap);
    }

    bool resolve(std::string const& definitionText, std::string const& useText) {
        auto raw = nlohmann::json::parse(definitionText, nullptr, false);
        auto use = nlohmann::json::parse(useText, nullptr, false);
        if (!raw.is_object() || !use.is_object())
            return false;
        m_definition = pm::brush::normalizeBrushSettings(raw);
        pm::brush::PreviewOverrides overrides;
        overrides.size = number(use, "size", pm::brush::DEFAULT_BRUSH_USE.size);
        overrides.opacity = number(use, "opacity", pm::brush::DEFAULT_BRUSH_USE.opacity);
        overrides.hardness = number(use, "hardness", pm::brush::DEFAULT_BRUSH_USE.hardness);
        auto color = use.find("color");
        if (color != use.end() && color->is_string())
            overrides.color = color->get<std::string>();
        m_brush = pm::brush::brushForPreview(m_definition, overrides, 80);
        m_brush.taperInput = pm::brush::taperInputForPointer(m_pointerType);
        return true;
    }

    pm::brush::BrushImages images(const pm::brush::BrushSettings& definition) const {
        pm::brush::BrushImages result;
        if (definition.tipShape == "image" && !m_tip.empty())
            result.tip = pm::raster::ConstBitmapView(m_tip);
        if (definition.texture != "smooth" && !m_grain.empty())
            result.grain = pm::raster::ConstBitmapView(m_grain);
        return result;
    }

    pm::brush::ResolvedBrushSettings incrementalDrawing() const {
        auto brush = pm::brush::incrementalBrush(m_brush);
        if (m_layered)
            brush.opacity = 100;
        return brush;
    }

    // Below full opacity the stroke is drawn whole on its own surface and laid over the
    // snapshot, so it never builds up where it crosses itself; a grain path without a
    // tip picture is redrawn there as one run, so its joints never show. A texturized
    // stroke has its own layer for that (`m_textureStroke`).
    bool layered(const pm::brush::BrushImages& pictures) const {
        if (m_textured)
            return false;
        return m_brush.opacity < 100 ||
               (pm::brush::strokeStrategy(m_brush, pictures) == pm::brush::StrokeStrategy::GrainPath &&
                !pictures.tip);
    }

    // Where the stroke can paint with this brush; the rest of the canvas is the snapshot.
    pm::raster::IntRect strokeBox(const pm::brush::ResolvedBrushSettings& brush) const {
        auto bounds = pm::brush::brushStrokeBounds(m_points, brush, brush.size + 4);
        if (bounds.empty())
            return {};
        return pm::raster::IntRect::enclosing(bounds.x, bounds.y, bounds.x + bounds.width,
                                              bounds.y + bounds.height)
            .intersected(m_canvas.rect());
    }

    // Redraws the whole stroke; only where the old or the new one reaches is touched.
    void drawWhole(const pm::brush::BrushImages& images) {
        pm::brush::WholeStrokeOptions options;
        options.grainOffset = m_state.grainOffset;
        options.strokeColorSeed = m_state.strokeColorSeed;
        options.strokeSeed = m_state.strokeSeed;
        auto box = strokeBox(m_brush);
        auto dirty = united(m_box, box);
        m_box = box;
        m_changed = dirty;
        if (m_textured) {
            restore(m_cover, m_coverSnapshot, dirty);
            restore(m_tint, m_tintSnapshot, dirty);
            pm::brush::renderTexturizedStroke(m_cover.view(), m_tint.view(), m_points, m_brush, images,
                                              options, m_scratch, m_textureStroke);
            composeTexture(dirty);
            return;
        }
        if (m_layered) {
            if (!dirty.empty())
                m_stroke.view().sub(dirty).clear();
            auto brush = m_brush;
            brush.opacity = 100;
            pm::brush::renderBrushStroke(m_stroke.view(), m_points, brush, images, options, m_scratch);
            compose(dirty);
            return;
        }
        restore(m_canvas, m_snapshot, dirty);
        pm::brush::renderBrushStroke(m_canvas.view(), m_points, m_brush, images, options, m_scratch);
    }

    void compose(pm::raster::IntRect box) {
        restore(m_canvas, m_snapshot, box);
        box = box.intersected(m_canvas.rect());
        if (box.empty())
            return;
        pm::raster::drawBitmap(m_canvas.view().sub(box), part(m_stroke, box), 0, 0,
                               static_cast<float>(m_brush.opacity / 100.0),
                               pm::raster::CompositeOp::SourceOver);
    }

    // Whether the brush now shows its grain fixed behind the canvas: a white cover the
    // stroke cuts open over a tint layer over the grain pattern. Switching way starts
    // the canvas over, as the two drawings cannot be turned into each other.
    void settle(const pm::brush::BrushImages& pictures) {
        bool textured =
            pm::brush::isTextured(m_brush, pictures.grain.has_value()) && m_brush.grainMode == "texturized";
        if (textured != m_textured) {
            m_textured = textured;
            m_points.clear();
            m_box = {};
            m_changed = m_canvas.rect();
            m_canvas.fill({255, 255, 255, 255});
            m_cover = {};
            m_tint = {};
            m_patternKey.clear();
        }
        if (!m_textured)
            return;
        if (m_cover.width() != m_canvas.width() || m_cover.height() != m_canvas.height()) {
            m_cover.resize(m_canvas.width(), m_canvas.height());
            m_cover.fill({255, 255, 255, 255});
            m_tint.resize(m_canvas.width(), m_canvas.height());
        }
        refillPattern(pictures);
    }

    // The pattern depends on a few grain fields and the picture only; most slider steps
    // leave it as it is.
    void refillPattern(const pm::brush::BrushImages& pictures) {
        const auto& b = m_brush;
        std::string key = std::to_string(b.grainScale) + "|" + std::to_string(b.grainBrightness) + "|" +
                          std::to_string(b.grainContrast) + "|" + (b.grainInvert ? "i" : "") + "|" +
                          b.texture + "|" + std::to_string(b.textureAmount) + "|" +
                          std::to_string(m_grainVersion) + "|" + std::to_string(m_canvas.width()) + "x" +
                          std::to_string(m_canvas.height());
        if (key == m_patternKey)
            return;
        m_patternKey = key;
        std::shared_ptr<const pm::raster::Bitmap> keepAlive;
        auto source = pm::brush::grainSourceFor(b, pictures.grain, keepAlive);
        m_hasPattern = source && !source->empty();
        if (!m_hasPattern)
            return;
        m_pattern.resize(m_canvas.width(), m_canvas.height());
        pm::brush::fillGrainPattern(m_pattern.view(), *source, b, m_scratch.grain);
    }

    // The cover and tint over `box`: what lay under the stroke, with the stroke laid once.
    void layTexture(pm::raster::IntRect box) {
        box = box.intersected(m_canvas.rect());
        if (box.empty())
            return;
        restore(m_cover, m_coverSnapshot, box);
        restore(m_tint, m_tintSnapshot, box);
        pm::brush::layTexturizedStroke(m_cover.view().sub(box), m_tint.view().sub(box),
                                       part(m_textureStroke.tint, box), m_brush.opacity / 100);
    }

    void composeTexture() { composeTexture(m_canvas.rect()); }
    void composeTexture(pm::raster::IntRect box) {
        box = box.intersected(m_canvas.rect());
        if (box.empty())
            return;
        std::optional<pm::raster::ConstBitmapView> pattern;
        if (m_hasPattern)
            pattern = part(m_pattern, box);
        pm::brush::composeTexturizedPreview(m_canvas.view().sub(box), pattern, part(m_cover, box), m_brush,
                                            part(m_tint, box), White);
    }

    pm::raster::Bitmap m_tip;
    pm::raster::Bitmap m_grain;
    uint32_t m_grainVersion{0};
    bool m_textured{false};
    bool m_hasPattern{false};
    std::string m_patternKey;
    pm::raster::Bitmap m_cover;
    pm::raster::Bitmap m_tint;
    pm::raster::Bitmap m_pattern;
    pm::raster::Bitmap m_coverSnapshot;
    pm::brush::TexturizedStrokeLayer m_textureStroke;
    pm::raster::Bitmap m_tintSnapshot;
    pm::raster::Bitmap m_preview;
    pm::raster::Bitmap m_canvas;
    pm::raster::Bitmap m_snapshot;
    pm::raster::Bitmap m_stroke;
    pm::brush::BrushSettings m_definition;
    pm::brush::ResolvedBrushSettings m_brush;
    pm::brush::BrushStrokeState m_state;
    pm::brush::BrushRenderScratch m_scratch;
    std::vector<pm::brush::BrushStrokePoint> m_points;
    std::string m_pointerType;
    bool m_layered{false};
    // Where the last drawn stroke reaches, and what the last call changed.
    pm::raster::IntRect m_box;
    pm::raster::IntRect m_changed;
    bool m_open{false};
};

} // namespace

EMSCRIPTEN_BINDINGS(pm_brushes) {
    class_<StampPictures>("StampPictures")
        .constructor<>()
        .function("staging", &StampPictures::staging)
        .function("rotateQuarterTurn", &StampPictures::rotateQuarterTurn)
        .function("makeSeamless", &StampPictures::makeSeamless)
        .function("pixels", &StampPictures::pixels);
    class_<BrushStudio>("BrushStudio")
        .constructor<>()
        .function("tipStaging", &BrushStudio::tipStaging)
        .function("grainStaging", &BrushStudio::grainStaging)
        .function("clearTip", &BrushStudio::clearTip)
        .function("clearGrain", &BrushStudio::clearGrain)
        .function("renderPreview", &BrushStudio::renderPreview)
        .function("previewPixels", &BrushStudio::previewPixels)
        .function("resizeCanvas", &BrushStudio::resizeCanvas)
        .function("clearCanvas", &BrushStudio::clearCanvas)
        .function("beginStroke", &BrushStudio::beginStroke)
        .function("addPoint", &BrushStudio::addPoint)
        .function("drawFrame", &BrushStudio::drawFrame)
        .function("endStroke", &BrushStudio::endStroke)
        .function("restyleStroke", &BrushStudio::restyleStroke)
        .function("strokeStrategyName", &BrushStudio::strokeStrategyName)
        .function("changedRect", &BrushStudio::changedRect)
        .function("canvasWidth", &BrushStudio::canvasWidth)
        .function("canvasHeight", &BrushStudio::canvasHeight)
        .function("canvasPixels", &BrushStudio::canvasPixels);
}
