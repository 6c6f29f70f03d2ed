// The wasm face of the brush studio: stamp and grain pictures (quarter turn, seamless
// tile), the brush editor's result strip with a grain photo, and its test canvas.
// Pictures arrive decoded as RGBA through a staging view and leave the same way, so
// decoding and encoding stay with the browser.
#include "brush/BrushPreview.h"
#include "brush/BrushSettings.h"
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
    val grainStaging(int width, int height) { return staging(m_grain, width, height); }
    void clearTip() { m_tip = {}; }
    void clearGrain() { m_grain = {}; }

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
        return true;
    }
    void clearCanvas() {
        m_canvas.fill({255, 255, 255, 255});
        m_points.clear();
        m_open = false;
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
        m_snapshot = pm::raster::Bitmap::copyOf(m_canvas);
        auto grain = images(m_definition).grain;
        m_state = pm::brush::createBrushStrokeState(&m_brush, grain);
        // Below full opacity the stroke is drawn whole on its own surface and laid over
        // the snapshot once, so it never builds up where it crosses itself.
        m_layered = m_brush.opacity < 100;
        if (m_layered) {
            m_stroke.resize(m_canvas.width(), m_canvas.height());
            m_stroke.clear();
        }
        m_open = true;
        return true;
    }

    // A settings change redraws the last stroke in its new style over what lay under it,
    // so the test canvas answers a slider the way the strip does.
    bool restyleStroke(std::string const& definitionText, std::string const& useText) {
        if (m_open || m_points.empty() || m_snapshot.empty() || m_snapshot.width() != m_canvas.width() ||
            m_snapshot.height() != m_canvas.height())
            return false;
        if (!resolve(definitionText, useText))
            return false;
        m_layered = m_brush.opacity < 100;
        if (m_layered)
            m_stroke.resize(m_canvas.width(), m_canvas.height());
        drawWhole(images(m_definition));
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
        auto target = m_layered ? m_stroke.view() : m_canvas.view();
        auto brush = incrementalDrawing();
        m_state =
            pm::brush::renderBrushStrokeIncremental(target, m_points, m_state, brush, images, m_scratch);
        if (m_layered)
            compose();
    }

    void endStroke() {
        if (!m_open)
            return;
        drawFrame();
        if (!m_points.empty())
            drawWhole(images(m_definition));
        m_open = false;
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

    void drawWhole(const pm::brush::BrushImages& images) {
        pm::brush::WholeStrokeOptions options;
        options.grainOffset = m_state.grainOffset;
        options.strokeColorSeed = m_state.strokeColorSeed;
        options.strokeSeed = m_state.strokeSeed;
        if (m_layered) {
            m_stroke.clear();
            auto brush = m_brush;
            brush.opacity = 100;
            pm::brush::renderBrushStroke(m_stroke.view(), m_points, brush, images, options, m_scratch);
            compose();
            return;
        }
        m_canvas = pm::raster::Bitmap::copyOf(m_snapshot);
        pm::brush::renderBrushStroke(m_canvas.view(), m_points, m_brush, images, options, m_scratch);
    }

    void compose() {
        m_canvas = pm::raster::Bitmap::copyOf(m_snapshot);
        pm::raster::drawBitmap(m_canvas.view(), m_stroke, 0, 0, static_cast<float>(m_brush.opacity / 100.0),
                               pm::raster::CompositeOp::SourceOver);
    }

    pm::raster::Bitmap m_tip;
    pm::raster::Bitmap m_grain;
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
        .function("canvasWidth", &BrushStudio::canvasWidth)
        .function("canvasHeight", &BrushStudio::canvasHeight)
        .function("canvasPixels", &BrushStudio::canvasPixels);
}
