#pragma once

#include "brush/BrushStrokePoint.h"
#include "brush/BrushStrokeState.h"
#include "brush/StrokeRenderer.h"
#include "document/Effects.h"
#include "document/Rect.h"
#include "document/SketchCore.h"
#include "document/TileSnapshot.h"
#include "raster/Bitmap.h"
#include "tools/BrushStroke.h"
#include "tools/FloodFill.h"
#include "tools/Mirror.h"
#include "tools/PointerStroke.h"
#include "tools/StrokeStabilizer.h"
#include "tools/ToolSettings.h"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pm::tools {

// A tool step's effects plus the parts of one layer whose texture must be refreshed
// (a stroke frame uploads only the tiles it touched).
struct ToolEffects {
    Effects effects;
    std::string tileLayerId;
    std::vector<PixelRect> tiles;
};

struct FillResult {
    bool attempted{false};
    Effects effects;
};

// The drawing tools of one open sketch: the stroke lifecycle (begin, points, frames,
// end, cancel) for the pen, pencil, eraser and custom brushes, with stabiliser and
// mirror, and the flood fill. Pixels and history live in the SketchCore; the tool is
// the core's current `tool()`.
class ToolEngine {
  public:
    explicit ToolEngine(SketchCore& core);

    ToolSettings& settings() { return m_settings; }
    const ToolSettings& settings() const { return m_settings; }
    void setStabilizeAmount(double amount) { m_stabilizer.setAmount(amount); }
    double stabilizeAmount() const { return m_stabilizer.amount(); }
    void setMirror(MirrorMode mode, std::optional<double> x = {}, std::optional<double> y = {});
    const Mirror& mirror() const { return m_mirror; }
    std::vector<std::vector<StrokePoint>> mirroredPointSets(std::span<const StrokePoint> points) const;

    // The selected custom brush resolved for the toolbar and the stroke's pointer.
    std::optional<brush::ResolvedBrushSettings> activeBrushSettings() const;

    // `strokeId` names the stroke for peers (give it while a live session is on);
    // `strokeSeed` fixes a brush stroke's randomness (a fresh one when absent).
    ToolEffects beginStroke(const StrokePoint& point, std::string pointerType, std::string strokeId = {},
                            std::optional<uint32_t> strokeSeed = {});
    ToolEffects addStrokePoints(std::span<const StrokePoint> points);
    // The animation frame: draws what arrived since the last one.
    bool framePending() const { return m_framePending; }
    ToolEffects renderFrame();
    ToolEffects endStroke();
    ToolEffects cancelStroke();

    // False too once the core ended the stroke itself (undo, clear, a load).
    bool isDrawing() const { return m_drawing && m_core.drawing(); }
    double lastPressure() const;
    const std::vector<StrokePoint>& strokePoints() const { return m_strokePoints; }
    const std::vector<brush::BrushStrokePoint>& customPoints() const { return m_customPoints; }
    const brush::BrushStrokeState& brushState() const { return m_incremental; }

    // Fills from (x, y) with the tool colour; `fillId` names it for peers.
    FillResult performFill(const std::string& layerId, double x, double y, bool isBackground,
                           const std::string& fillId = {});

  private:
    bool onPaperLayer() const;
    void renderPointerToolStroke();
    void flushCustomBrush(bool final);
    // Mirror copies of the brush points, extended by the points added since the last frame.
    void updateMirroredCustomPoints();
    void uploadFrame(ToolEffects& out);
    void resetStroke();
    void emitPoints(Effects& fx, std::span<const StrokePoint> points);
    void appendStabilised(std::span<const StrokePoint> points);

    SketchCore& m_core;
    ToolSettings m_settings;
    StrokeStabilizer m_stabilizer;
    Mirror m_mirror;

    bool m_drawing{false};
    bool m_framePending{false};
    Tool m_tool{Tool::Pen};
    std::string m_pointerType{"mouse"};
    std::string m_layerId;
    std::string m_strokeId;
    std::vector<StrokePoint> m_strokePoints;
    std::vector<brush::BrushStrokePoint> m_customPoints;
    brush::BrushStrokeState m_incremental;
    std::vector<std::vector<brush::BrushStrokePoint>> m_mirroredCustom;
    Mirror m_mirroredFor;
    raster::FloatRect m_strokeDirty;
    raster::FloatRect m_frameDirty;
    // A brush frame's pieces inside m_frameDirty; none when the whole of it changed.
    std::vector<raster::FloatRect> m_framePieces;

    PointerStrokeRenderer m_pointer;
    BrushStrokePainter m_brush;

    FloodFill m_fill;
};

} // namespace pm::tools
