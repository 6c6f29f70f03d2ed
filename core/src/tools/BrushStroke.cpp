#include "tools/BrushStroke.h"

#include <algorithm>

namespace pm::tools {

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

raster::FloatRect
BrushStrokePainter::liveBounds(std::span<const brush::BrushStrokePoint> points,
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
    raster::FloatRect area;
    for (std::size_t i = 0; i <= mirrored.size(); ++i) {
        std::span<const brush::BrushStrokePoint> set = i == 0 ? points : std::span(mirrored[i - 1]);
        if (m_boundsCounted[i] < set.size()) {
            m_setBounds[i] =
                unionRect(m_setBounds[i], brush::brushStrokeBounds(set.subspan(m_boundsCounted[i]), live));
            m_boundsCounted[i] = set.size();
        }
        area = unionRect(area, m_setBounds[i]);
    }
    return area;
}

raster::FloatRect BrushStrokePainter::paint(Raster& raster, TileSnapshot& snapshot,
                                            std::span<const brush::BrushStrokePoint> points,
                                            std::span<const std::vector<brush::BrushStrokePoint>> mirrored,
                                            const brush::ResolvedBrushSettings& settings,
                                            const brush::BrushImages& images, brush::BrushStrokeState& state,
                                            bool final, raster::FloatRect& strokeDirty) {
    m_frameAreas.clear();
    if (points.empty())
        return {};
    if (state.segmentEndIndex == 0)
        m_wholeEachFrame = false;
    if (!m_wholeEachFrame && !copiesFollow(mirrored, state))
        m_wholeEachFrame = true;
    // A streamed stroke's frames drew it as it stays, whatever the frames were: the lift
    // only adds what waited for the end, so it costs no more than a frame however long
    // the stroke. Tapers and falloff reshape the stroke by its length, and a grain path's
    // runs would show where they meet: those are drawn once whole.
    bool streamed = brush::isStreamedStroke(settings, images);
    bool keepLive = final && state.segmentEndIndex > 0 && streamed;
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

    raster::FloatRect area;
    if (full) {
        area = brush::brushStrokeBounds(points, settings);
        for (const auto& set : mirrored)
            area = unionRect(area, brush::brushStrokeBounds(set, settings));
    } else {
        area = liveBounds(points, mirrored, settings, state);
    }
    if (area.empty())
        return {};
    snapshot.ensure(area);
    strokeDirty = unionRect(strokeDirty, area);

    m_sets.assign(1, points);
    for (const auto& set : mirrored)
        m_sets.emplace_back(set);
    raster::BitmapView layer{raster.data(), raster.width(), raster.height(),
                             static_cast<int>(raster.stride())};
    if (full) {
        snapshot.restore();
        if (streamed) {
            // From a fresh start, as one frame: the very pieces a stroke drawn frame by
            // frame ends with.
            brush::BrushStrokeState fresh;
            fresh.grainOffset = state.grainOffset;
            fresh.strokeColorSeed = state.strokeColorSeed;
            fresh.strokeSeed = state.strokeSeed;
            m_states.assign(m_sets.size(), fresh);
            brush::renderBrushStrokesIncremental(layer, m_sets, m_states, settings, images, m_scratch, final);
        } else {
            brush::WholeStrokeOptions options;
            options.grainOffset = state.grainOffset;
            options.strokeColorSeed = state.strokeColorSeed;
            options.strokeSeed = state.strokeSeed;
            for (const auto& set : m_sets)
                brush::renderBrushStroke(layer, set, settings, images, options, m_scratch);
        }
        m_frameAreas.push_back(area);
        return area;
    }

    bool grainPath =
        brush::strokeStrategy(brush::incrementalBrush(settings), images) == brush::StrokeStrategy::GrainPath;
    if (grainPath) {
        // Only with new points: a grain path would draw its last point again as a new run.
        if (state.segmentEndIndex + 1 >= points.size())
            return {};
        for (std::size_t i = 0; i < m_sets.size(); ++i) {
            brush::BrushStrokeState& s = i == 0 ? state : m_copyStates[i - 1];
            std::size_t from = s.segmentEndIndex > 0 ? s.segmentEndIndex - 1 : 0;
            from = std::min(from, m_sets[i].size());
            m_frameAreas.push_back(brush::brushStrokeBounds(m_sets[i].subspan(from), settings));
            s = brush::renderBrushStrokeIncremental(layer, m_sets[i], s, settings, images, m_scratch);
        }
    } else {
        m_states.assign(1, state);
        m_states.insert(m_states.end(), m_copyStates.begin(), m_copyStates.end());
        brush::renderBrushStrokesIncremental(layer, m_sets, m_states, settings, images, m_scratch, final,
                                             &m_drawn);
        state = m_states[0];
        std::copy(m_states.begin() + 1, m_states.end(), m_copyStates.begin());
        for (const auto& drawn : m_drawn)
            if (!drawn.empty())
                m_frameAreas.push_back(brush::brushStrokeBounds(drawn, settings));
    }
    raster::FloatRect frameArea;
    for (const raster::FloatRect& a : m_frameAreas)
        frameArea = unionRect(frameArea, a);
    return frameArea;
}

} // namespace pm::tools
