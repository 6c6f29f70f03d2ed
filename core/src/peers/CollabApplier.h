#pragma once

#include "brush/BrushSettings.h"
#include "brush/BrushStrokePoint.h"
#include "brush/BrushStrokeState.h"
#include "brush/StrokeRenderer.h"
#include "collab/CollabEvents.h"
#include "document/SketchCore.h"
#include "document/TileSnapshot.h"
#include "raster/Bitmap.h"
#include "tools/BrushStroke.h"
#include "tools/PointerStroke.h"
#include "tools/ToolEngine.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::peers {

// Applies the events peers send in a live session to one open sketch. Every entry
// point reads its payload with the bounded reader, ignores the local user's own events
// and anything it cannot apply safely, and runs with the core's `applyingRemote` set, so
// nothing it changes enters the history or is sent back out.
class CollabApplier {
  public:
    CollabApplier(SketchCore& core, tools::ToolEngine& tools);

    // The custom brushes a peer's brush stroke may name: the session host's, then the
    // user's own, one per id (a later duplicate is ignored). Replaces the whole list.
    void setCollabBrushes(std::vector<std::pair<std::string, brush::BrushSettings>> brushes);
    // The decoded tip picture of an image-tip brush; an empty bitmap forgets it.
    void setCollabBrushImage(std::string const& brushId, raster::Bitmap tip);

    // stroke:begin, stroke:points, stroke:end, stroke:cancel. The tiles painted on one
    // layer come back in the tool effects, as for a local stroke frame.
    tools::ToolEffects applyCollabStroke(std::string_view event, std::string_view payload);
    Effects applyCollabFill(std::string_view payload);
    Effects applyCollabText(std::string_view event, std::string_view payload);
    Effects applyCollabShape(std::string_view event, std::string_view payload);
    // `picture` is the event's `pixelsDataUrl` as the caller decoded it (null when it did
    // not decode or the event has none): the core never decodes images itself.
    Effects applyCollabLayer(std::string_view event, std::string_view payload,
                             Raster const* picture = nullptr);
    Effects applyCollabHistory(std::string_view event, std::string_view payload,
                               Raster const* picture = nullptr);
    // Any event of the catalogue, routed to its entry point by name.
    tools::ToolEffects applyCollabEvent(std::string_view event, std::string_view payload,
                                        Raster const* picture = nullptr);

    std::size_t activeRemoteStrokes() const { return m_remoteStrokes.size(); }

    // How much of a peer's activity is kept: beyond these the oldest goes first.
    static constexpr std::size_t MaxRemoteStrokes = 8;
    static constexpr std::size_t MaxPointsPerStroke = 100000;
    static constexpr std::size_t MaxCompletedStrokeBytes = 128u << 20;
    static constexpr std::size_t MaxDeletedLayers = 8;

  private:
    struct RemoteStroke {
        collab::StrokeBegin begin;
        RasterPtr canvas; // the layer's raster: a stroke whose layer went is dropped
        std::vector<brush::StrokePoint> points;
        std::vector<brush::BrushStrokePoint> brushPoints;
        std::optional<brush::BrushSettings> definition;
        std::optional<brush::ResolvedBrushSettings> brush;
        std::shared_ptr<raster::Bitmap const> tip;
        TileSnapshot snapshot;
        std::unique_ptr<tools::PointerStrokeRenderer> pointer;
        brush::BrushStrokeState incremental;
        raster::FloatRect strokeDirty;
        std::uint64_t began = 0; // arrival order, for letting the oldest go
    };
    struct CompletedStroke {
        std::string layerId;
        TileDiff diff;
    };

    std::optional<collab::Event> readForeign(std::string_view event, std::string_view payload,
                                             std::size_t pointsLeft = collab::MaxPointsPerEvent) const;
    bool layerStillHolds(RemoteStroke const& stroke) const;
    void beginRemote(collab::StrokeBegin const& begin, tools::ToolEffects& out);
    void paintRemoteStroke(RemoteStroke& stroke, bool final, tools::ToolEffects& out);
    void forgetStroke(std::string const& strokeId);
    void keepCompleted(std::string const& strokeId, CompletedStroke completed);
    void keepDeleted(SketchCore::DeletedLayer deleted);
    Effects deleteLayerLocal(std::string const& id);
    Effects applyPicture(std::string const& layerId, Raster const* picture);

    SketchCore& m_core;
    tools::ToolEngine& m_tools;
    std::vector<std::pair<std::string, brush::BrushSettings>> m_collabBrushes;
    std::map<std::string, std::shared_ptr<raster::Bitmap const>> m_collabBrushImages;

    std::map<std::string, RemoteStroke> m_remoteStrokes;
    std::uint64_t m_strokesBegun = 0;
    std::vector<std::unique_ptr<tools::PointerStrokeRenderer>> m_idleRenderers;
    tools::BrushStrokePainter m_brushPainter;
    std::map<std::string, CompletedStroke> m_completedCollabStrokes;
    std::deque<std::string> m_completedOrder;
    std::size_t m_completedBytes = 0;
    std::deque<std::pair<std::string, SketchCore::DeletedLayer>> m_remoteDeletedLayers;
    EntryPtr m_remoteClearCheckpoint;
};

} // namespace pm::peers
