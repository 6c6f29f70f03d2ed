#include "tools/BrushStroke.h"

#include <algorithm>

namespace pm::tools {

namespace {

DirtyRect toDirty(const brush::StrokeBounds& b) {
    return {b.left, b.top, b.width, b.height};
}

// Tapers and falloff scale every dab by its place along the whole stroke, which only the
// lifted pen knows: the live frames draw without them.
bool shapedByLength(const brush::ResolvedBrushSettings& settings) {
    return brush::isTaperActive(settings) || settings.falloff > 0;
}

} // namespace

bool BrushStrokePainter::copiesFollow(std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                                      const brush::BrushStrokeState& state) const {
    if (state.segmentEndIndex == 0)
        return true;
    if (m_copyStates.size() != mirrored.size())
        return false;
    for (std::size_t i = 0; i < mirrored.size(); ++i)
        if (mirrored[i].empty() || mirrored[i][0].x != m_copyStarts[i].x ||
            mirrored[i][0].y != m_copyStarts[i].y)
            return false;
    return true;
}

DirtyRect BrushStrokePainter::liveBounds(std::span<const brush::BrushStrokePoint> points,
                                         std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                                         const brush::ResolvedBrushSettings& settings,
                                         const brush::BrushStrokeState& state) {
    // Live frames draw without tapers and falloff, so a point's reach is fixed once it
    // arrived: only the new points need measuring.
    if (state.segmentEndIndex == 0 || m_boundsCounted.size() != mirrored.size() + 1) {
        m_boundsCounted.assign(mirrored.size() + 1, 0);
        m_setBounds.assign(mirrored.size() + 1, {});
    }
    brush::ResolvedBrushSettings live = brush::incrementalBrush(settings);
    DirtyRect area;
    for (std::size_t i = 0; i <= mirrored.size(); ++i) {
        std::span<const brush::BrushStrokePoint> set = i == 0 ? points : std::span(mirrored[i - 1]);
        if (m_boundsCounted[i] < set.size()) {
            m_setBounds[i] = unionRect(
                m_setBounds[i], toDirty(brush::brushStrokeBounds(set.subspan(m_boundsCounted[i]), live)));
            m_boundsCounted[i] = set.size();
        }
        area = unionRect(area, m_setBounds[i]);
    }
    return area;
}

DirtyRect BrushStrokePainter::paint(Raster& raster, TileSnapshot& snapshot,
                                    std::span<const brush::BrushStrokePoint> points,
                                    std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                                    const brush::ResolvedBrushSettings& settings,
                                    const brush::BrushImages& images, brush::BrushStrokeState& state,
                                    bool final, DirtyRect& strokeDirty) {
    m_frameAreas.clear();
    if (points.empty())
        return {};
    if (state.segmentEndIndex == 0)
        m_wholeEachFrame = false;
    if (!m_wholeEachFrame && !copiesFollow(mirrored, state))
        m_wholeEachFrame = true;
    // Otherwise the frames already drew the stroke as it stays: the lift only adds its last
    // points, so it costs no more than a frame however long the stroke.
    // A grain path drawn run by run shows where its runs meet: it is drawn once whole.
    bool keepLive = final && state.segmentEndIndex > 0 && !shapedByLength(settings) &&
                    brush::strokeStrategy(settings, images) != brush::StrokeStrategy::GrainPath;
    bool full = (final && !keepLive) || (points.size() >= 2 && brush::isTaperLivePreview(settings)) ||
                m_wholeEachFrame;
    if (!full && state.segmentEndIndex == 0) {
        // The stroke's first live frame: each copy starts with the stroke's own seeds, as
        // the whole-stroke drawing at the end gives them.
        m_copyStates.assign(mirrored.size(), state);
        m_copyStarts.clear();
        for (const auto& set : mirrored)
            m_copyStarts.push_back(set.empty() ? brush::BrushStrokePoint{} : set[0]);
    }

    DirtyRect area;
    if (full) {
        area = toDirty(brush::brushStrokeBounds(points, settings));
        for (const auto& set : mirrored)
            area = unionRect(area, toDirty(brush::brushStrokeBounds(set, settings)));
    } else {
        area = liveBounds(points, mirrored, settings, state);
    }
    if (area.isEmpty())
        return {};
    snapshot.ensure(area);
    strokeDirty = unionRect(strokeDirty, area);
    DirtyRect frameArea = area;
    if (!full) {
        std::size_t from = state.segmentEndIndex > 0 ? state.segmentEndIndex - 1 : 0;
        m_frameAreas.push_back(toDirty(brush::brushStrokeBounds(points.subspan(from), settings)));
        for (std::size_t i = 0; i < mirrored.size(); ++i) {
            std::size_t copyFrom =
                m_copyStates[i].segmentEndIndex > 0 ? m_copyStates[i].segmentEndIndex - 1 : 0;
            copyFrom = std::min(copyFrom, mirrored[i].size());
            std::span<const brush::BrushStrokePoint> set = mirrored[i];
            m_frameAreas.push_back(toDirty(brush::brushStrokeBounds(set.subspan(copyFrom), settings)));
        }
        frameArea = {};
        for (const DirtyRect& a : m_frameAreas)
            frameArea = unionRect(frameArea, a);
    } else {
        m_frameAreas.push_back(area);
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
    } else if (state.segmentEndIndex + 1 < points.size()) {
        // Only with new points: a grain path would draw its last point again as a new run.
        state = brush::renderBrushStrokeIncremental(layer, points, state, settings, images, m_scratch);
        for (std::size_t i = 0; i < mirrored.size(); ++i)
            m_copyStates[i] = brush::renderBrushStrokeIncremental(layer, mirrored[i], m_copyStates[i],
                                                                  settings, images, m_scratch);
    }
    return frameArea;
}

} // namespace pm::tools
