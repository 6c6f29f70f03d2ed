/*
 * Runs liquify strokes on the active drawable layer and turns each finished stroke into one
 * history step. beginLiquifyStroke snapshots the layer pixels and the history stack. applyLiquify
 * runs dabs through raster::liquifyDab and grows the touched rectangle. endLiquifyStroke compares
 * that rectangle against the snapshot, then pushes an entry that carries the before pixels. A
 * per-layer baseline, copied the first time the session reaches a layer, feeds Reconstruct dabs;
 * clearLiquifySession drops it along with all stroke state.
 */
#include "document/PixelBuffers.h"
#include "document/SketchCore.h"

#include <algorithm>
#include <cstring>

namespace pm {

namespace {

raster::BitmapView viewOf(Raster& r) {
    return {r.data(), r.width(), r.height(), r.width() * 4};
}

// Grows an optional accumulated rectangle by b; with nothing accumulated it returns b. Example:
// {0,0,10,10} with {5,5,10,10} gives l=0, t=0, r=15, bo=15, so {0,0,15,15}.
PixelRect unite(std::optional<PixelRect> const& a, PixelRect const& b) {
    if (!a)
        return b;
    int l = std::min(a->x, b.x), t = std::min(a->y, b.y);
    int r = std::max(a->right(), b.right()), bo = std::max(a->bottom(), b.bottom());
    return {l, t, r - l, bo - t};
}

// Compares only the rows and columns of rect, four bytes per pixel, and stops at the first row
// that differs.
bool samePixels(Raster const& a, Raster const& b, PixelRect const& rect) {
    size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    for (int y = rect.y; y < rect.bottom(); ++y)
        if (std::memcmp(a.pixel(rect.x, y), b.pixel(rect.x, y), rowBytes) != 0)
            return false;
    return true;
}

} // namespace

void SketchCore::ensureLiquifyBaseline(Layer const& layer) {
    // operator[] inserts an empty raster on first use, so a zero size means no baseline yet; later
    // calls keep the first copy.
    auto& baseline = m_liquifyOriginal[layer.meta.id];
    if (baseline.byteSize() == 0)
        baseline.copyFrom(*layer.canvas);
}

void SketchCore::captureLiquifyBaseline() {
    auto const* l = activeLayer();
    if (!l || !l->meta.isDrawable() || !l->canvas)
        return;
    ensureLiquifyBaseline(*l);
    // Touch the stroke buffer now, while the mode opens, rather than on the first press.
    if (m_liquifyBefore.byteSize() != l->canvas->byteSize())
        m_liquifyBefore.copyFrom(*l->canvas);
}

void SketchCore::clearLiquifySession() {
    m_liquifyOriginal.clear();
    m_liquifyStack.reset();
    m_liquifyLayerId.reset();
    m_liquifyTouched.reset();
    m_liquifyBefore = Raster();
    m_liquifyScratch = {};
}

bool SketchCore::beginLiquifyStroke() {
    auto const* l = activeLayer();
    if (!l || !l->meta.isDrawable() || !l->canvas)
        return false;
    if (m_liquifyLayerId) {
        // A press without its release: the earlier stroke still counts as a step of its own.
        auto fx = endLiquifyStroke();
        (void)fx;
        l = activeLayer();
    }
    ensureLiquifyBaseline(*l);
    m_liquifyBefore.copyFrom(*l->canvas);
    m_liquifyStack = captureStack();
    m_liquifyLayerId = l->meta.id;
    m_liquifyTouched.reset();
    return true;
}

std::optional<PixelRect> SketchCore::applyLiquify(double x, double y, raster::LiquifyParams const& params) {
    // Dabs count only inside a begun stroke, and only while the stroke's layer is still the active
    // one.
    if (!m_liquifyLayerId || *m_liquifyLayerId != m_activeLayerId)
        return std::nullopt;
    Layer* l = findLayer(m_activeLayerId);
    if (!l || !l->meta.isDrawable() || !l->canvas)
        return std::nullopt;
    raster::ConstBitmapView baseline;
    // Only Reconstruct reads the baseline; other modes pass an empty view.
    if (params.mode == raster::LiquifyMode::Reconstruct) {
        auto found = m_liquifyOriginal.find(l->meta.id);
        if (found != m_liquifyOriginal.end())
            baseline = viewOf(found->second);
    }
    auto changed = raster::liquifyDab(viewOf(*l->canvas), baseline, x, y, params, m_liquifyScratch);
    if (changed.empty())
        return std::nullopt;
    PixelRect rect{changed.x, changed.y, changed.width, changed.height};
    m_liquifyTouched = unite(m_liquifyTouched, rect);
    return rect;
}

Effects SketchCore::endLiquifyStroke() {
    Effects fx;
    if (!m_liquifyLayerId)
        return fx;
    // All stroke state is moved out and reset first, so every early return below still leaves no
    // stroke open.
    std::string id = std::move(*m_liquifyLayerId);
    m_liquifyLayerId.reset();
    auto captured = std::move(*m_liquifyStack);
    m_liquifyStack.reset();
    auto touched = m_liquifyTouched;
    m_liquifyTouched.reset();
    auto const* l = layer(id);
    // A stroke that moved nothing (strength 0, a dab off the canvas) leaves no step behind.
    if (!l || !l->canvas || !touched || l->canvas->width() != m_liquifyBefore.width() ||
        samePixels(*l->canvas, m_liquifyBefore, *touched))
        return fx;
    // The entry holds the pre-stroke pixels taken in beginLiquifyStroke.
    captured.eagerPixels[id] = readTileSet(m_liquifyBefore);
    pushStack(captured, fx);
    fx.thumbnail(id);
    fx.layersChanged = true;
    return fx;
}

} // namespace pm
