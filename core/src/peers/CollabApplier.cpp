/*
 * Applies changes received from peers to the local SketchCore. Each entry point checks the event
 * kind, reads the payload, drops the user's own echoes and runs the change while the core is
 * marked as applying remote work. Remote strokes are held by stroke id in m_remoteStrokes while
 * they grow, each with a tile snapshot of its canvas. A finished stroke's TileDiff goes to
 * m_completedCollabStrokes, so later undo and redo events can write either side back. Deleted
 * layers and the latest canvas clear are also kept, within a count or byte bound, for their undo
 * events.
 */
#include "peers/CollabApplier.h"

#include "brush/Hash.h"
#include "brush/StrokePoints.h"

#include <algorithm>

namespace pm::peers {

using collab::EventKind;

namespace {

// Marks the core as applying a peer's change for one entry point, whatever it returns.
class RemoteScope {
  public:
    // Saves the previous flag and restores it on destruction, so nested scopes and early returns
    // leave the flag as they found it.
    explicit RemoteScope(SketchCore& core) : m_core(core), m_was(core.applyingRemote()) {
        m_core.setApplyingRemote(true);
    }
    ~RemoteScope() { m_core.setApplyingRemote(m_was); }
    RemoteScope(RemoteScope const&) = delete;
    RemoteScope& operator=(RemoteScope const&) = delete;

  private:
    SketchCore& m_core;
    bool m_was;
};

// Strict overlap test: rectangles that only share an edge, such as x 0 to 10 and x 10 to 20, do
// not meet.
bool meets(PixelRect const& a, PixelRect const& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

bool isOneOf(EventKind kind, std::initializer_list<EventKind> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

} // namespace

CollabApplier::CollabApplier(SketchCore& core, tools::ToolEngine& tools) : m_core(core), m_tools(tools) {}

// Keeps the first entry for each brush id and drops later duplicates.
void CollabApplier::setCollabBrushes(std::vector<std::pair<std::string, brush::BrushSettings>> brushes) {
    m_collabBrushes.clear();
    for (auto& entry : brushes) {
        bool seen = std::any_of(m_collabBrushes.begin(), m_collabBrushes.end(),
                                [&](auto const& kept) { return kept.first == entry.first; });
        if (!seen)
            m_collabBrushes.push_back(std::move(entry));
    }
}

// An empty tip removes the brush's image. Strokes already begun keep their own shared pointer to
// the old one.
void CollabApplier::setCollabBrushImage(std::string const& brushId, raster::Bitmap tip) {
    if (tip.empty())
        m_collabBrushImages.erase(brushId);
    else
        m_collabBrushImages[brushId] = std::make_shared<raster::Bitmap const>(std::move(tip));
}

// Returns nothing when the payload does not read or when its sender is this user. With no user id
// set, every readable event passes.
std::optional<collab::Event> CollabApplier::readForeign(std::string_view event, std::string_view payload,
                                                        std::size_t pointsLeft) const {
    auto read = collab::read(event, payload, pointsLeft);
    if (!read || (!m_core.collabUserId().empty() && collab::senderOf(*read) == m_core.collabUserId()))
        return std::nullopt;
    return read;
}

// ---- strokes ----

bool CollabApplier::layerStillHolds(RemoteStroke const& stroke) const {
    // A stroke is painted only while its layer exists, still owns the canvas the stroke began on,
    // and is drawable.
    auto const* layer = m_core.layer(stroke.begin.layerId);
    return layer && layer->canvas == stroke.canvas && layer->meta.isDrawable();
}

tools::ToolEffects CollabApplier::applyCollabStroke(std::string_view event, std::string_view payload) {
    tools::ToolEffects out;
    auto kind = collab::eventKindFromName(event);
    if (!kind || !isOneOf(*kind, {EventKind::StrokeBegin, EventKind::StrokePoints, EventKind::StrokeEnd,
                                  EventKind::StrokeCancel}))
        return out;
    auto read = readForeign(event, payload);
    if (!read)
        return out;
    RemoteScope remote(m_core);
    if (auto const* begin = std::get_if<collab::StrokeBegin>(&*read)) {
        beginRemote(*begin, out);
        return out;
    }
    // Any event that is not a begin is a step. A step for a stroke id that was never begun, or was
    // already forgotten, is ignored.
    auto const& step = std::get<collab::StrokeStep>(*read);
    auto found = m_remoteStrokes.find(step.strokeId);
    if (found == m_remoteStrokes.end())
        return out;
    RemoteStroke& stroke = found->second;
    if (!layerStillHolds(stroke)) {
        forgetStroke(step.strokeId);
        return out;
    }
    // A cancel puts back every captured tile, undoing everything the stroke painted, and keeps no
    // diff.
    if (step.kind == EventKind::StrokeCancel) {
        stroke.snapshot.restore();
        out.effects.upload(stroke.begin.layerId);
        out.effects.render = true;
        forgetStroke(step.strokeId);
        return out;
    }
    // A stroke takes at most MaxPointsPerStroke points, however many events bring them.
    std::size_t room =
        MaxPointsPerStroke - std::min(MaxPointsPerStroke, stroke.points.size() + stroke.brushPoints.size());
    for (std::size_t i = 0; i < step.points.size() && i < room; ++i) {
        if (stroke.begin.tool == Tool::Brush)
            brush::appendBrushPoint(stroke.brushPoints, step.points[i], &*stroke.definition);
        else
            stroke.points.push_back(step.points[i]);
    }
    bool final = step.kind == EventKind::StrokeEnd;
    paintRemoteStroke(stroke, final, out);
    if (final) {
        std::string layerId = stroke.begin.layerId;
        // The final paint runs before finish, so the diff's after side holds the complete stroke.
        keepCompleted(step.strokeId, {layerId, stroke.snapshot.finish()});
        out.effects.thumbnail(layerId);
        out.effects.layersChanged = out.effects.dirty = out.effects.render = true;
        forgetStroke(step.strokeId);
    }
    return out;
}

void CollabApplier::beginRemote(collab::StrokeBegin const& begin, tools::ToolEffects& out) {
    // A begin for an id already in progress, or on a layer that is not drawable, is ignored.
    if (m_remoteStrokes.count(begin.strokeId) || !m_core.isDrawableLayer(begin.layerId))
        return;
    RemoteStroke stroke;
    stroke.begin = begin;
    if (begin.tool == Tool::Brush) {
        auto brush = std::find_if(m_collabBrushes.begin(), m_collabBrushes.end(),
                                  [&](auto const& entry) { return entry.first == begin.brushId; });
        // A brush this side does not offer cannot be drawn as the sender drew it: not at all.
        if (begin.brushId.empty() || brush == m_collabBrushes.end())
            return;
        stroke.definition = brush->second;
        // The peer's opacity is multiplied by 100 for the toolbar form, and the brush tool's
        // largest size is passed along.
        stroke.brush = brush::brushForToolbar(*stroke.definition, begin.color, begin.opacity * 100,
                                              begin.brushSize, begin.hardness, toolMaxSize(Tool::Brush));
        stroke.brush->taperInput = brush::taperInputForPointer(begin.pointerType);
        if (auto tip = m_collabBrushImages.find(begin.brushId); tip != m_collabBrushImages.end())
            stroke.tip = tip->second;
        stroke.incremental = brush::createBrushStrokeState(&*stroke.brush, std::nullopt,
                                                           begin.strokeSeed.value_or(brush::randomSeed32()));
        brush::appendBrushPoint(stroke.brushPoints, begin.point, &*stroke.definition);
    } else {
        stroke.points.push_back(begin.point);
        // Renderers of forgotten strokes are reused before a new one is made.
        if (!m_idleRenderers.empty()) {
            stroke.pointer = std::move(m_idleRenderers.back());
            m_idleRenderers.pop_back();
        } else {
            stroke.pointer = std::make_unique<tools::PointerStrokeRenderer>();
        }
    }
    // A peer that keeps beginning strokes it never ends cannot pile them up: the oldest
    // stroke stops growing (its pixels stay as they are).
    while (m_remoteStrokes.size() >= MaxRemoteStrokes) {
        // Picks the oldest stroke by the began counter, not by map order.
        auto oldest =
            std::min_element(m_remoteStrokes.begin(), m_remoteStrokes.end(),
                             [](auto const& a, auto const& b) { return a.second.began < b.second.began; });
        forgetStroke(oldest->first);
    }
    stroke.began = ++m_strokesBegun;
    stroke.canvas = m_core.layer(begin.layerId)->canvas;
    auto [placed, inserted] = m_remoteStrokes.emplace(begin.strokeId, std::move(stroke));
    placed->second.snapshot.reset(placed->second.canvas.get());
    // Brush strokes are first painted when points arrive, while pointer strokes paint their first
    // point at once.
    if (begin.tool != Tool::Brush)
        paintRemoteStroke(placed->second, false, out);
}

void CollabApplier::paintRemoteStroke(RemoteStroke& stroke, bool final, tools::ToolEffects& out) {
    Raster& raster = *stroke.canvas;
    raster::FloatRect frame;
    if (stroke.begin.tool == Tool::Brush) {
        // Painted as the sender's tool paints it: new segments while the stroke grows, the
        // whole stroke again at its end, so both sides end with the very same pixels.
        brush::BrushImages images;
        if (stroke.tip)
            images.tip = stroke.tip->view();
        frame = m_brushPainter.paint(raster, stroke.snapshot, stroke.brushPoints, {}, *stroke.brush, images,
                                     stroke.incremental, final, stroke.strokeDirty);
    } else {
        auto const& b = stroke.begin;
        bool onPaper = false;
        if (b.tool == Tool::Eraser) {
            auto const* layer = m_core.layer(b.layerId);
            // onPaper is set only for an eraser on a background layer while no layer is a
            // reference layer.
            onPaper = layer && layer->meta.isBackground() &&
                      std::none_of(m_core.layers().begin(), m_core.layers().end(),
                                   [](Layer const& l) { return l.meta.isReference(); });
        }
        tools::PointerStrokeLook look{b.tool,     b.color,       b.brushSize, b.opacity,
                                      b.hardness, b.pointerType, {},          onPaper};
        stroke.pointer->render(&raster, &stroke.snapshot, stroke.points, look, nullptr);
        frame = stroke.pointer->takeFrameDirty();
    }
    out.effects.render = true;
    // If nothing was painted inside the canvas, no tiles are reported. Otherwise every captured
    // tile that overlaps the frame's dirty area is listed for the layer.
    auto clipped = clipToCanvas(frame, raster.width(), raster.height());
    if (!clipped)
        return;
    out.tileLayerId = stroke.begin.layerId;
    for (TileKey key : stroke.snapshot.capturedKeys())
        if (auto tile = stroke.snapshot.tile(key); tile && meets(tile->rect(), *clipped))
            out.tiles.push_back(tile->rect());
}

void CollabApplier::forgetStroke(std::string const& strokeId) {
    auto found = m_remoteStrokes.find(strokeId);
    if (found == m_remoteStrokes.end())
        return;
    // The renderer is reset and kept for reuse, and the stroke's painted pixels stay on the
    // canvas.
    if (auto& pointer = found->second.pointer) {
        pointer->reset();
        m_idleRenderers.push_back(std::move(pointer));
    }
    m_remoteStrokes.erase(found);
}

void CollabApplier::keepCompleted(std::string const& strokeId, CompletedStroke completed) {
    // A stroke id seen before replaces its older diff, and that diff's bytes come off the total.
    if (auto old = m_completedCollabStrokes.find(strokeId); old != m_completedCollabStrokes.end()) {
        m_completedBytes -= old->second.diff.byteSize();
        m_completedCollabStrokes.erase(old);
        m_completedOrder.erase(std::find(m_completedOrder.begin(), m_completedOrder.end(), strokeId));
    }
    m_completedBytes += completed.diff.byteSize();
    m_completedCollabStrokes.emplace(strokeId, std::move(completed));
    m_completedOrder.push_back(strokeId);
    // Long sessions keep the newest strokes' undo data within a budget.
    while (m_completedBytes > MaxCompletedStrokeBytes && m_completedOrder.size() > 1) {
        // Drops the oldest diffs first. The newest stays even when it exceeds the budget on its
        // own.
        auto oldest = m_completedCollabStrokes.find(m_completedOrder.front());
        m_completedBytes -= oldest->second.diff.byteSize();
        m_completedCollabStrokes.erase(oldest);
        m_completedOrder.pop_front();
    }
}

// ---- fills, text and shapes ----

Effects CollabApplier::applyCollabFill(std::string_view payload) {
    // The payload is always read as a fill:apply event.
    auto read = readForeign("fill:apply", payload);
    if (!read)
        return {};
    auto const& fill = std::get<collab::FillApply>(*read);
    RemoteScope remote(m_core);
    // performFill paints with the tool settings' color. The peer's color is set for the call, and
    // the user's color is put back afterwards.
    auto& color = m_tools.settings().color;
    auto kept = color;
    color = fill.color;
    auto result = m_tools.performFill(fill.layerId, fill.x, fill.y, fill.isBackground);
    color = kept;
    return result.effects;
}

Effects CollabApplier::applyCollabText(std::string_view event, std::string_view payload) {
    auto kind = collab::eventKindFromName(event);
    if (!kind || !isOneOf(*kind, {EventKind::TextUpsert, EventKind::TextDelete}))
        return {};
    auto read = readForeign(event, payload);
    if (!read)
        return {};
    RemoteScope remote(m_core);
    // An upsert creates or replaces the layer through the core, while a delete removes the layer
    // only if it is a text layer.
    if (auto const* upsert = std::get_if<collab::TextUpsert>(&*read))
        return m_core.upsertVectorLayer(upsert->layerId, LayerKind::Text, upsert->text, upsert->opacity,
                                        upsert->layerName);
    auto const& removal = std::get<collab::LayerRemoval>(*read);
    auto const* layer = m_core.layer(removal.layerId);
    return layer && layer->meta.isText() ? deleteLayerLocal(removal.layerId) : Effects{};
}

Effects CollabApplier::applyCollabShape(std::string_view event, std::string_view payload) {
    auto kind = collab::eventKindFromName(event);
    if (!kind || !isOneOf(*kind, {EventKind::ShapeUpsert, EventKind::ShapeDelete}))
        return {};
    auto read = readForeign(event, payload);
    if (!read)
        return {};
    RemoteScope remote(m_core);
    if (auto const* upsert = std::get_if<collab::ShapeUpsert>(&*read))
        return m_core.upsertVectorLayer(upsert->layerId, LayerKind::Shape, upsert->shape, upsert->opacity,
                                        upsert->layerName);
    auto const& removal = std::get<collab::LayerRemoval>(*read);
    auto const* layer = m_core.layer(removal.layerId);
    // As with text, a delete removes the layer only if it is a shape layer.
    return layer && layer->meta.isShape() ? deleteLayerLocal(removal.layerId) : Effects{};
}

// ---- layers ----

Effects CollabApplier::deleteLayerLocal(std::string const& id) {
    Effects fx;
    // The removed layer is kept so that a later layer-delete undo event can bring it back.
    if (auto deleted = m_core.deleteLayerLocal(id, fx))
        keepDeleted(std::move(*deleted));
    return fx;
}

void CollabApplier::keepDeleted(SketchCore::DeletedLayer deleted) {
    std::string id = deleted.layer.meta.id;
    // Keeps one entry per id, newest last; once there are more than MaxDeletedLayers, the oldest
    // are dropped.
    std::erase_if(m_remoteDeletedLayers, [&](auto const& kept) { return kept.first == id; });
    m_remoteDeletedLayers.emplace_back(id, std::move(deleted));
    while (m_remoteDeletedLayers.size() > MaxDeletedLayers)
        m_remoteDeletedLayers.pop_front();
}

Effects CollabApplier::applyPicture(std::string const& layerId, Raster const* picture) {
    auto const* layer = m_core.layer(layerId);
    // Pixels go only onto an existing non-vector layer, and only from a picture with positive
    // size.
    if (!layer || layer->meta.isVector() || !picture || picture->width() <= 0 || picture->height() <= 0)
        return {};
    return m_core.loadPixelsOntoLayer(layerId, *picture);
}

Effects CollabApplier::applyCollabLayer(std::string_view event, std::string_view payload,
                                        Raster const* picture) {
    auto kind = collab::eventKindFromName(event);
    if (!kind || !isOneOf(*kind, {EventKind::LayerAdd, EventKind::LayerDelete, EventKind::LayerUpdate,
                                  EventKind::LayerReorder, EventKind::LayerPixels, EventKind::LayerRestore}))
        return {};
    auto read = readForeign(event, payload);
    if (!read)
        return {};
    RemoteScope remote(m_core);
    switch (*kind) {
    case EventKind::LayerAdd: {
        auto const& add = std::get<collab::LayerAdd>(*read);
        LayerMeta meta;
        meta.id = add.layerId;
        meta.name = add.name;
        meta.visible = add.visible;
        meta.opacity = add.opacity;
        // The peer's new layer is built from its id, name, visibility and opacity only, and
        // inserted at the peer's index.
        return m_core.insertPeerLayer(std::move(meta), add.index);
    }
    case EventKind::LayerDelete:
        return deleteLayerLocal(std::get<collab::LayerRemoval>(*read).layerId);
    case EventKind::LayerUpdate: {
        auto const& update = std::get<collab::LayerUpdate>(*read);
        return m_core.updateLayerFromPeer(update.layerId, update.name, update.visible, update.opacity);
    }
    case EventKind::LayerReorder:
        return m_core.setLayerOrder(std::get<collab::LayerReorder>(*read).order);
    case EventKind::LayerPixels:
        return applyPicture(std::get<collab::LayerPicture>(*read).layerId, picture);
    case EventKind::LayerRestore: {
        auto const& restore = std::get<collab::LayerRestore>(*read);
        // A restore for an id that already exists is ignored.
        if (m_core.layer(restore.layerId))
            return {};
        LayerMeta meta;
        meta.id = restore.layerId;
        meta.name = restore.name;
        meta.visible = restore.visible;
        meta.opacity = restore.opacity;
        // The kind is chosen in the order text, shape, background, raster, so a record carrying
        // both text and shape becomes a text layer.
        meta.kind = restore.text           ? LayerKind::Text
                    : restore.shape        ? LayerKind::Shape
                    : restore.isBackground ? LayerKind::Background
                                           : LayerKind::Raster;
        meta.text = restore.text;
        meta.shape = restore.shape;
        bool vector = meta.isVector();
        Effects fx = m_core.insertPeerLayer(std::move(meta), restore.index);
        // Only raster and background layers take the attached picture; vector layers get no pixels
        // here.
        if (!vector)
            fx.merge(applyPicture(restore.layerId, picture));
        return fx;
    }
    default:
        return {};
    }
}

// ---- history ----

Effects CollabApplier::applyCollabHistory(std::string_view event, std::string_view payload,
                                          Raster const* picture) {
    auto kind = collab::eventKindFromName(event);
    if (!kind ||
        !isOneOf(*kind, {EventKind::StrokeUndo, EventKind::StrokeRedo, EventKind::LayerUndo,
                         EventKind::LayerRedo, EventKind::LayerDeleteUndo, EventKind::LayerDeleteRedo,
                         EventKind::CanvasClear, EventKind::CanvasUndoClear}))
        return {};
    auto read = readForeign(event, payload);
    if (!read)
        return {};
    RemoteScope remote(m_core);
    Effects fx;
    switch (*kind) {
    case EventKind::StrokeUndo:
    case EventKind::StrokeRedo: {
        // Undo writes the diff's before side back to the layer, and redo writes its after side.
        // Strokes dropped by the byte budget, or never completed here, are ignored.
        auto found = m_completedCollabStrokes.find(std::get<collab::StrokeStep>(*read).strokeId);
        if (found == m_completedCollabStrokes.end())
            return fx;
        return m_core.writeDiffSide(found->second.layerId, found->second.diff,
                                    *kind == EventKind::StrokeUndo ? Side::Before : Side::After);
    }
    case EventKind::LayerUndo:
    case EventKind::LayerRedo:
        return applyPicture(std::get<collab::LayerPicture>(*read).layerId, picture);
    case EventKind::CanvasClear:
        // Any local stroke in progress is cancelled before the clear.
        fx.merge(m_tools.cancelStroke().effects);
        // Only the latest clear is kept: a second clear replaces the checkpoint of the first.
        m_remoteClearCheckpoint = m_core.clearForPeer(fx);
        return fx;
    case EventKind::CanvasUndoClear:
        // An undo-clear with no checkpoint does nothing, and a checkpoint serves only one undo.
        if (!m_remoteClearCheckpoint)
            return fx;
        m_core.restoreStack(*m_remoteClearCheckpoint, Side::Before, fx);
        m_remoteClearCheckpoint.reset();
        // The core goes back to the state saved before the clear, and the document is marked
        // dirty.
        fx.dirty = true;
        return fx;
    case EventKind::LayerDeleteUndo: {
        auto const& undo = std::get<collab::LayerDeleteUndo>(*read);
        auto kept = std::find_if(m_remoteDeletedLayers.begin(), m_remoteDeletedLayers.end(),
                                 [&](auto const& entry) { return entry.first == undo.layerId; });
        // Needs a kept layer with that id and no layer holding that id now.
        if (kept == m_remoteDeletedLayers.end() || m_core.layer(undo.layerId))
            return fx;
        auto deleted = std::move(kept->second);
        m_remoteDeletedLayers.erase(kept);
        return m_core.restoreDeletedLayer(std::move(deleted), undo.index);
    }
    case EventKind::LayerDeleteRedo:
        return deleteLayerLocal(std::get<collab::LayerRemoval>(*read).layerId);
    default:
        return fx;
    }
}

tools::ToolEffects CollabApplier::applyCollabEvent(std::string_view event, std::string_view payload,
                                                   Raster const* picture) {
    auto kind = collab::eventKindFromName(event);
    if (!kind)
        return {};
    tools::ToolEffects out;
    // Stroke events keep their tile list in ToolEffects, and every other kind returns only
    // Effects. Kinds not listed fall through to the history handler, which refuses any kind it
    // does not handle.
    switch (*kind) {
    case EventKind::StrokeBegin:
    case EventKind::StrokePoints:
    case EventKind::StrokeEnd:
    case EventKind::StrokeCancel:
        return applyCollabStroke(event, payload);
    case EventKind::FillApply:
        out.effects = applyCollabFill(payload);
        break;
    case EventKind::TextUpsert:
    case EventKind::TextDelete:
        out.effects = applyCollabText(event, payload);
        break;
    case EventKind::ShapeUpsert:
    case EventKind::ShapeDelete:
        out.effects = applyCollabShape(event, payload);
        break;
    case EventKind::LayerAdd:
    case EventKind::LayerDelete:
    case EventKind::LayerUpdate:
    case EventKind::LayerReorder:
    case EventKind::LayerPixels:
    case EventKind::LayerRestore:
        out.effects = applyCollabLayer(event, payload, picture);
        break;
    default:
        out.effects = applyCollabHistory(event, payload, picture);
        break;
    }
    return out;
}

} // namespace pm::peers
