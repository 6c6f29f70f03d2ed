// The wasm face of liquify. It works on the `SketchCore` of a bound core
// (`SketchCore.coreAddress()`), so liquify's operations live beside the rest of
// the core without widening its class chain. A dab answers with the rectangle it
// changed, so the facade uploads those pixels rather than the whole layer.
#include "EffectsJson.h"
#include "document/SketchCore.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <nlohmann/json.hpp>

#include <cstdint>

using namespace emscripten;
using Json = nlohmann::ordered_json;

namespace {

// `LiquifyParams` as the document writes it; the mode is its panel name.
struct LiquifyParamsJs {
    std::string mode;
    double radius = 1;
    double pressure = 0;
    double distortion = 0;
    double pointerPressure = 1;
    double amount = 1;
    double dirX = 0;
    double dirY = 0;
};

using pm::wasm::effectsText;

class WasmLiquify {
  public:
    explicit WasmLiquify(double coreAddress)
        : m_core(reinterpret_cast<pm::SketchCore*>(static_cast<std::uintptr_t>(coreAddress))) {}

    void captureLiquifyBaseline() { m_core->captureLiquifyBaseline(); }
    void clearLiquifySession() { m_core->clearLiquifySession(); }
    bool beginLiquifyStroke() { return m_core->beginLiquifyStroke(); }
    // {x, y, width, height} of the pixels the dab changed, or null; an unknown mode does nothing.
    val applyLiquify(double x, double y, LiquifyParamsJs const& p) {
        auto mode = pm::raster::liquifyModeFromName(p.mode);
        if (!mode)
            return val::null();
        pm::raster::LiquifyParams params{*mode,    p.radius, p.pressure, p.distortion, p.pointerPressure,
                                         p.amount, p.dirX,   p.dirY};
        auto rect = m_core->applyLiquify(x, y, params);
        if (!rect)
            return val::null();
        val out = val::object();
        out.set("x", rect->x);
        out.set("y", rect->y);
        out.set("width", rect->width);
        out.set("height", rect->height);
        return out;
    }
    std::string endLiquifyStroke() { return effectsText(m_core->endLiquifyStroke()); }
    bool liquifyStrokeOpen() const { return m_core->liquifyStrokeOpen(); }

  private:
    pm::SketchCore* m_core;
};

} // namespace

EMSCRIPTEN_BINDINGS(pm_liquify) {
    value_object<LiquifyParamsJs>("LiquifyParams")
        .field("mode", &LiquifyParamsJs::mode)
        .field("radius", &LiquifyParamsJs::radius)
        .field("pressure", &LiquifyParamsJs::pressure)
        .field("distortion", &LiquifyParamsJs::distortion)
        .field("pointerPressure", &LiquifyParamsJs::pointerPressure)
        .field("amount", &LiquifyParamsJs::amount)
        .field("dirX", &LiquifyParamsJs::dirX)
        .field("dirY", &LiquifyParamsJs::dirY);
    class_<WasmLiquify>("Liquify")
        .constructor<double>()
        .function("captureLiquifyBaseline", &WasmLiquify::captureLiquifyBaseline)
        .function("clearLiquifySession", &WasmLiquify::clearLiquifySession)
        .function("beginLiquifyStroke", &WasmLiquify::beginLiquifyStroke)
        .function("applyLiquify", &WasmLiquify::applyLiquify)
        .function("endLiquifyStroke", &WasmLiquify::endLiquifyStroke)
        .function("liquifyStrokeOpen", &WasmLiquify::liquifyStrokeOpen);
}
