#pragma once

#include "collab/CollabEvents.h"
#include "document/CapturedStack.h"
#include "document/Effects.h"
#include "document/Layer.h"
#include "document/PixelHistory.h"
#include "document/Placement.h"
#include "document/Raster.h"
#include "document/SelectionState.h"
#include "document/TileSnapshot.h"
#include "document/Tool.h"
#include "raster/Liquify.h"
#include "shape/ShapeRecord.h"
#include "shape/TextRecord.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pm {

// The drawing selection's coverage; its pixels are owned by the selection tools.
struct SelectionMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};

enum class Side { Before, After };

// One layer of a stored document on its way in: the caller decodes its picture
// into `canvas` (or hands the reference picture over) before the list is adopted.
struct PendingLayer {
    LayerMeta meta;
    RasterPtr canvas;
    std::string dataUrl; // the stored PNG; empty for vector layers, which are redrawn
};

// The pixel side of one open sketch: layers and their rasters, the bounded
// history, the selection steps of undo, references and the CPU flatten. Every
// operation returns the effects its caller must apply (callbacks, uploads,
// redraws, broadcasts).
class SketchCore {
  public:
    // `layerLimit` replaces the limit worked out from the size (memory budgets of hosts, tests).
    SketchCore(int width, int height, std::optional<size_t> layerLimit = std::nullopt);

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::vector<Layer> const& layers() const { return m_layers; }
    Layer const* layer(std::string const& id) const;
    Layer const* activeLayer() const { return layer(m_activeLayerId); }
    std::string const& activeLayerId() const { return m_activeLayerId; }
    int layerCounter() const { return m_layerCounter; }
    bool isDrawableLayer(std::string const& id) const;
    std::optional<std::string> selectedTextLayerId() const;
    std::optional<std::string> selectedShapeLayerId() const;
    Raster* layerPixels(std::string const& id);

    // Tool and live-session settings written by the editor.
    void setTool(Tool tool) { m_tool = tool; }
    Tool tool() const { return m_tool; }
    void setCollab(std::string userId, bool broadcasting);
    bool collabActive() const { return !m_collabUserId.empty() && m_collabBroadcast; }
    std::string const& collabUserId() const { return m_collabUserId; }
    void setApplyingRemote(bool applying) { m_applyingRemote = applying; }
    bool applyingRemote() const { return m_applyingRemote; }
    // Every event this side sends goes through here (the sender's id is filled in):
    // none while no session is attached or while a peer's event is being applied.
    void emit(Effects& fx, collab::Event event, std::string const& pixelsLayerId = {});

    // How many layers the sketch may hold: one limit for adding and for loading, so
    // a sketch that saves always opens whole again.
    size_t layerLimit() const;
    bool canAddLayer() const;

    // Layer operations; adding past `layerLimit` is refused with no effects.
    Layer createLayer(std::string const& name, bool isBackground, std::string const& id) const;
    Effects addLayer(std::string const& id);
    Effects removeLayer(std::string const& id);
    Effects toggleLayerVisibility(std::string const& id);
    Effects renameLayer(std::string const& id, std::string const& name);
    Effects reorderLayer(std::string const& id, std::string const& targetId);
    Effects setLayerOpacity(std::string const& id, double value, bool capture = false);
    Effects commitVectorTransform();
    Effects setActiveLayer(std::string const& id);
    Effects restoreActiveLayerAfterText() { return restoreActiveLayerAfter(true); }
    Effects restoreActiveLayerAfterShape() { return restoreActiveLayerAfter(false); }
    Effects syncLayer(std::string const& id);
    Effects clearAll();
    // A single white Background `layer-1` again; the history is left alone.
    Effects resetToBlankBackground();
    Effects destroy();

    // Reference pictures, given decoded (RGBA at their natural size).
    Effects addReference(std::string const& id, std::string const& dataUrl, Raster picture);
    Effects beginReferenceTransform(std::string const& id);
    Effects updateReferencePlacement(std::string const& id, double x1, double y1, double x2, double y2);
    Effects commitReferenceTransform();

    // History.
    CapturedStack captureStack(std::vector<std::string> const& eagerIds = {}) const;
    EntryPtr structureEntry(CapturedStack const& captured, bool collabClear = false,
                            std::string label = {}) const;
    void pushStack(CapturedStack const& captured, Effects& fx, bool collabClear = false,
                   std::string label = {});
    void pushHistory(EntryPtr entry, Effects& fx);
    Effects pushStrokeEntry(std::string const& layerId, TileDiff diff,
                            std::optional<std::string> collabStrokeId);
    Effects pushPixelEntry(std::string const& layerId, TileDiff diff, std::string const& label);
    void restoreStack(HistoryEntry const& entry, Side side, Effects& fx);
    void applyPixelEntry(HistoryEntry const& entry, Side side, Effects& fx);
    Effects undo();
    Effects redo();
    bool canUndo() const;
    bool canRedo() const;
    size_t historyBytes() const { return m_history.bytes(); }
    PixelHistory const& history() const { return m_history; }

    // The stroke in progress: the brush code draws into the layer between begin and end.
    Effects beginStroke(std::string const& layerId, std::string strokeId = {});
    TileSnapshot* strokeSnapshot() { return m_strokeLayerId ? &m_strokeSnapshot : nullptr; }
    Effects endStroke();
    Effects cancelStroke();
    bool drawing() const { return m_strokeLayerId.has_value(); }

    // Selection state that undo and redo step through.
    void setFloatingMarquee(bool floating) { m_floatingMarquee = floating; }
    bool floatingMarquee() const { return m_floatingMarquee; }
    void activateDrawingSelection(std::shared_ptr<SelectionMask const> mask);
    std::shared_ptr<SelectionMask const> drawingSelection() const { return m_drawingSelection; }

    // Adopting a stored document or a picture; both empty the history.
    std::vector<PendingLayer>& beginLoad(std::vector<LayerMeta> metas);
    std::vector<PendingLayer>& pendingLayers() { return m_pending; }
    Effects adoptPending();
    Effects loadBlank(Raster const* picture);
    Effects applyReference(std::string const& dataUrl, Raster picture);
    void drawReferencePicture(PendingLayer& pending, Raster picture);

    // ---- changes peers made: they enter no history entry and send no event ----
    struct DeletedLayer {
        int index = 0;
        Layer layer;
    };
    // A peer's new layer under its own id at `index` (clamped); refused for an id in use
    // or past the layer limit. Raster layers start transparent.
    Effects insertPeerLayer(LayerMeta meta, long long index);
    // Refused for a missing or the only layer; gives back the layer and where it was.
    std::optional<DeletedLayer> deleteLayerLocal(std::string const& id, Effects& fx);
    // Puts a deleted layer back at `index`, or where it was; refused when its id is in use.
    Effects restoreDeletedLayer(DeletedLayer deleted, std::optional<long long> index);
    Effects updateLayerFromPeer(std::string const& id, std::optional<std::string> const& name,
                                std::optional<bool> visible, std::optional<int> opacity);
    // Applied only when `order` names every layer exactly once.
    Effects setLayerOrder(std::vector<std::string> const& order);
    // Replaces a text or shape layer's record, or adds one on top; refused when a layer of
    // another kind holds the id.
    Effects upsertVectorLayer(std::string const& id, LayerKind kind, std::string record, int opacity,
                              std::string const& name);
    // The layer's pixels become `picture`, drawn at the origin; refused for vector layers.
    Effects loadPixelsOntoLayer(std::string const& id, Raster const& picture);
    Effects writeDiffSide(std::string const& id, TileDiff const& diff, Side side);
    // A peer's clear: a blank background; the returned entry brings the layers back.
    EntryPtr clearForPeer(Effects& fx);

    // CPU products: the flatten over white and its scaled copies, reused between calls.
    Raster const& compositeCanvas();
    Raster const& layerThumbnail(std::string const& id);
    Raster const& preview(int targetWidth);
    Raster const& still(int longestSide);

  private:
    Layer* findLayer(std::string const& id);
    int indexOf(std::string const& id) const;
    void emitLayerRemoval(Effects& fx, LayerMeta const& meta);
    void emitVectorUpsert(Effects& fx, LayerMeta const& meta);
    void broadcastStackDiff(HistoryEntry const& entry, Side to, Effects& fx);
    void stepHistory(HistoryEntry const& entry, Side side, Effects& fx);
    Effects restoreActiveLayerAfter(bool text);
    void resetToBlankBackground(Effects& fx);
    void resetStack(Effects& fx);
    void dropTransientState(Effects& fx);
    void restorePaperIfNoReference(Effects& fx);
    void redrawReference(Layer& layer);
    void cancelStrokeInto(Effects& fx);
    Effects finishAdoption();

    int m_width;
    int m_height;
    size_t m_layerLimit;
    std::vector<Layer> m_layers;
    std::string m_activeLayerId;
    int m_layerCounter = 1;
    Tool m_tool = Tool::Pencil;

    std::string m_collabUserId;
    bool m_collabBroadcast = false;
    bool m_applyingRemote = false;

    bool m_floatingMarquee = false;
    std::shared_ptr<SelectionMask const> m_drawingSelection;
    size_t m_drawingSelectionBaseDepth = 0;
    struct DrawingSelectionRedo {
        std::shared_ptr<SelectionMask const> selection;
        size_t depth = 0;
        EntryPtr detached;
    };
    std::optional<DrawingSelectionRedo> m_drawingSelectionRedo;
    std::optional<std::string> m_selectedTextLayerId;
    std::optional<std::string> m_selectedShapeLayerId;
    std::optional<std::string> m_preTextActiveLayerId;
    std::optional<std::string> m_preShapeActiveLayerId;
    std::optional<CapturedStack> m_vectorHistoryBase;
    std::optional<CapturedStack> m_referenceHistoryBase;
    std::map<std::string, std::shared_ptr<Raster const>> m_referenceImageCache;

    std::optional<std::string> m_strokeLayerId;
    std::string m_localStrokeId;
    TileSnapshot m_strokeSnapshot;

    std::vector<PendingLayer> m_pending;

    PixelHistory m_history;
    Raster m_flat;
    Raster m_scaled;

    // ---- Liquify (SketchCoreLiquify.cpp): warping the active raster layer. ----
  public:
    // Baselines are what `Reconstruct` restores towards: the layer as it was when
    // the mode began, or when it was first liquified in the mode.
    void captureLiquifyBaseline();
    void clearLiquifySession();
    // False (and nothing opened) unless the active layer is drawable.
    bool beginLiquifyStroke();
    // The pixels one dab changed, for the caller to upload and redraw; nothing
    // when the dab changed nothing or no stroke is open.
    std::optional<PixelRect> applyLiquify(double x, double y, raster::LiquifyParams const& params);
    // One press-and-release, glide included, becomes one structure entry.
    Effects endLiquifyStroke();
    bool liquifyStrokeOpen() const { return m_liquifyLayerId.has_value(); }
    bool hasLiquifyBaseline(std::string const& id) const { return m_liquifyOriginal.count(id) > 0; }

  private:
    void ensureLiquifyBaseline(Layer const& layer);

    std::map<std::string, Raster> m_liquifyOriginal;
    // The stroke's "before" pixels and stack. The raster outlives strokes: first
    // touching a fresh layer-sized buffer costs far more than copying into one.
    Raster m_liquifyBefore;
    std::optional<CapturedStack> m_liquifyStack;
    std::optional<std::string> m_liquifyLayerId;
    std::optional<PixelRect> m_liquifyTouched;
    raster::LiquifyScratch m_liquifyScratch;
    // ---- marquee, drawing selection and clipboard (SketchCoreSelection.cpp) ----
  public:
    // Lifts a box (or the lasso inside it, points in document pixels) of the active layer.
    Effects createMarquee(double x1, double y1, double x2, double y2,
                          std::vector<raster::PointF> const& lasso = {});
    Effects updateMarquee(MarqueePatch const& patch);
    Effects commitMarqueeTransform();
    Effects commitMarquee();
    Effects deleteMarquee();
    Effects mirrorSelection(bool horizontal);
    // Turns the floating marquee into the drawing selection that clips strokes and fills.
    Effects activateDrawingSelection();
    Effects clearDrawingSelection();
    Effects clearSelectionState();
    Effects copySelection();
    // `newLayerId` names the layer a pasted text or shape gets.
    Effects pasteSelection(double x, double y, std::string const& newLayerId = {});
    Effects duplicateSelection(std::string const& newLayerId = {});
    MarqueeState const* marquee() const { return m_floatingMarquee && m_marquee ? &*m_marquee : nullptr; }
    std::optional<std::string> marqueeLayer() const;
    std::optional<selection::SelectionGeometry> drawingSelectionGeometry() const;
    ClipboardContent const* clipboard() const { return m_clipboard ? &*m_clipboard : nullptr; }

    // Shape and text layers (SketchCoreShapes.cpp). Records cross as their JSON text;
    // patches are JSON objects whose keys replace the record's.
    Effects createShapeLayers(std::vector<std::string> const& shapes, std::vector<std::string> const& ids);
    Effects updateShape(std::string const& id, std::string const& patch, bool commitNow = false);
    Effects selectShape(std::optional<std::string> const& id);
    Effects commitShapeSelection();
    std::optional<shape::ShapeSpec> shapeSpec(std::string const& id) const;
    Effects createTextLayer(std::string const& id, double x, double y, std::string const& color,
                            bool bold = false, bool italic = false);
    Effects updateText(std::string const& id, std::string const& patch, bool commitNow = false);
    Effects commitTextEdit(std::string const& id, std::string const& content);
    Effects cancelTextEdit(std::string const& id, std::string const& content);
    Effects selectText(std::optional<std::string> const& id);
    Effects commitTextSelection();
    std::optional<shape::TextRecord> textRecord(std::string const& id) const;
    Effects rerasterizeCustomFontText();
    // Shapes are drawn here; texts are left in `rasterize` for the browser to draw.
    Effects rasterizeVectorLayer(std::string const& id);

  private:
    MarqueeState* liveMarquee();
    // `dragFrame`: a frame in the middle of a gesture, drawn coarsely when the piece is large.
    void applyMarqueeToLayer(Effects& fx, bool dragFrame = false);
    void pushMarqueeChanges(std::string const& label, Effects& fx);
    // Undo and redo drop a floating marquee; what was not yet recorded goes back first.
    void revertUncommittedMarquee(Effects& fx);
    void dropMarqueeState();
    bool isPaperLayer(std::string const& id) const;
    Effects mirrorSelectedShape(bool horizontal);
    Effects pasteVector(ClipboardContent const& clip, double x, double y, std::string const& newLayerId);
    // Where a duplicate of the selected text (its origin) or shape (its box centre) is measured from.
    std::optional<raster::PointF> vectorDuplicateTarget() const;
    Effects editVector(std::string const& id, std::string const& patch, bool commitNow, bool text);
    void drawShape(Layer& layer, Effects& fx);

    std::optional<MarqueeState> m_marquee;
    std::shared_ptr<Raster> m_marqueeHistoryBase;
    std::shared_ptr<SelectionMask const> m_drawingMask; // the mask made from m_drawingGeometry
    selection::SelectionGeometry m_drawingGeometry;
    std::optional<ClipboardContent> m_clipboard;
};

} // namespace pm
