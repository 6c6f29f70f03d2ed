// The fill tool's side of the ToolEngine: one flood fill, one history entry, one event.
#include "tools/ToolEngine.h"

#include <cmath>

namespace pm::tools {

namespace {

raster::BitmapView viewOf(Raster& r) {
    return {r.data(), r.width(), r.height(), static_cast<int>(r.stride())};
}

} // namespace

FillResult ToolEngine::performFill(const std::string& layerId, double x, double y, bool isBackground,
                                   const std::string& fillId) {
    FillResult result;
    const Layer* layer = m_core.layer(layerId);
    if (!layer || layer->meta.isVector())
        return result;
    result.attempted = true;
    Raster* raster = m_core.layerPixels(layerId);
    if (raster && std::isfinite(x) && std::isfinite(y) && std::abs(x) < 1e9 && std::abs(y) < 1e9) {
        raster::BitmapView pixels = viewOf(*raster);
        auto selection = m_core.drawingSelection();
        auto box = m_fill.plan(pixels, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                               m_settings.color, isBackground, selection.get());
        if (box) {
            m_fillSnapshot.reset(raster);
            m_fillSnapshot.ensure(DirtyRect{static_cast<double>(box->x), static_cast<double>(box->y),
                                            static_cast<double>(box->width),
                                            static_cast<double>(box->height)});
            m_fill.apply(pixels);
            TileDiff diff = m_fillSnapshot.finish();
            m_fillSnapshot.reset(nullptr);
            if (!diff.isEmpty()) {
                result.effects.merge(m_core.pushPixelEntry(layerId, std::move(diff), "fill"));
                if (!fillId.empty())
                    m_core.emit(result.effects,
                                collab::FillApply{fillId, {}, layerId, x, y, m_settings.color, isBackground});
            }
        }
    }
    result.effects.upload(layerId);
    result.effects.thumbnail(layerId);
    result.effects.layersChanged = true;
    result.effects.render = true;
    return result;
}

} // namespace pm::tools
