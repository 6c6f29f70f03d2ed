#include "tools/BrushStroke.h"

namespace pm::tools {

namespace {

DirtyRect toDirty(const brush::StrokeBounds& b) {
    return {b.left, b.top, b.width, b.height};
}

} // namespace

DirtyRect BrushStrokePainter::paint(Raster& raster, TileSnapshot& snapshot,
                                    std::span<const brush::BrushStrokePoint> points,
                                    std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                                    const brush::ResolvedBrushSettings& settings,
                                    const brush::BrushImages& images, brush::BrushStrokeState& state,
                                    bool final, DirtyRect& strokeDirty) {
    if (points.empty())
        return {};
    bool full = final || (points.size() >= 2 && brush::isTaperLivePreview(settings)) || !mirrored.empty();

    DirtyRect area = toDirty(brush::brushStrokeBounds(points, settings));
    for (const auto& set : mirrored)
        area = unionRect(area, toDirty(brush::brushStrokeBounds(set, settings)));
    if (area.isEmpty())
        return {};
    snapshot.ensure(area);
    strokeDirty = unionRect(strokeDirty, area);
    DirtyRect frameArea = area;
    if (!full) {
        std::size_t from = state.segmentEndIndex > 0 ? state.segmentEndIndex - 1 : 0;
        frameArea = toDirty(brush::brushStrokeBounds(points.subspan(from), settings));
    }

    raster::BitmapView layer{raster.data(), raster.width(), raster.height(),
                             static_cast<int>(raster.stride())};
    if (full) {
        snapshot.restore();
        brush::WholeStrokeOptions options;
        options.grainOffset = state.grainOffset;
        options.strokeColorSeed = state.strokeColorSeed;
        options.strokeSeed = state.strokeSeed;
        brush::renderBrushStroke(layer, points, settings, images, options, m_scratch);
        for (const auto& set : mirrored)
            brush::renderBrushStroke(layer, set, settings, images, options, m_scratch);
    } else if (points.size() >= 2) {
        state = brush::renderBrushStrokeIncremental(layer, points, state, settings, images, m_scratch);
    }
    return frameArea;
}

} // namespace pm::tools
