/*
 * Applies layer changes that arrive from a peer: inserting, deleting and restoring layers,
 * renaming and hiding them, reordering, upserting text and shape records, replacing pixels,
 * writing one side of a tile diff, and clearing the document. Each method returns an Effects value
 * whose flags and per-id requests (redraw, upload, thumbnail) tell the caller what to refresh; an
 * empty Effects means nothing was changed. clearForPeer also returns a structure entry built from
 * the stack captured before the reset.
 */
#include "document/PixelBuffers.h"
#include "document/SketchCore.h"

#include <algorithm>
#include <set>

namespace pm {

namespace {

// Clamps into [0, count], so the result is always a valid insert position: with 4 layers, -3 gives
// 0 and 99 gives 4, which appends.
size_t clampedIndex(long long index, size_t count) {
    return static_cast<size_t>(std::clamp<long long>(index, 0, static_cast<long long>(count)));
}

} // namespace

Effects SketchCore::insertPeerLayer(LayerMeta meta, long long index) {
    Effects fx;
    // Refused for an empty id, an id already present, or when canAddLayer says no.
    if (meta.id.empty() || layer(meta.id) || !canAddLayer())
        return fx;
    Layer l = createLayer(meta.name, meta.isBackground(), meta.id);
    l.meta = std::move(meta);
    // The id and the vector flag are read before l is moved into the list.
    std::string id = l.meta.id;
    bool vector = l.meta.isVector();
    m_layers.insert(m_layers.begin() + static_cast<std::ptrdiff_t>(clampedIndex(index, m_layers.size())),
                    std::move(l));
    if (vector)
        fx.redraw(id);
    fx.upload(id);
    fx.thumbnail(id);
    fx.layersChanged = fx.render = true;
    return fx;
}

std::optional<SketchCore::DeletedLayer> SketchCore::deleteLayerLocal(std::string const& id, Effects& fx) {
    int index = indexOf(id);
    // The only remaining layer is never deleted.
    if (index < 0 || m_layers.size() <= 1)
        return std::nullopt;
    if (m_strokeLayerId == id)
        cancelStrokeInto(fx);
    // The layer is moved out with its index so restoreDeletedLayer can put it back in place.
    DeletedLayer deleted{index, std::move(m_layers[static_cast<size_t>(index)])};
    m_layers.erase(m_layers.begin() + index);
    if (m_activeLayerId == id) {
        // The new active layer is the last drawable one in the list, or else the last layer of any
        // kind.
        auto drawable = std::find_if(m_layers.rbegin(), m_layers.rend(),
                                     [](Layer const& l) { return l.meta.isDrawable(); });
        m_activeLayerId = drawable != m_layers.rend() ? drawable->meta.id : m_layers.back().meta.id;
    }
    if (m_selectedTextLayerId == id)
        m_selectedTextLayerId.reset();
    if (m_selectedShapeLayerId == id)
        m_selectedShapeLayerId.reset();
    if (deleted.layer.meta.isReference())
        restorePaperIfNoReference(fx);
    fx.layersChanged = fx.selectionChanged = fx.render = true;
    return deleted;
}

Effects SketchCore::restoreDeletedLayer(DeletedLayer deleted, std::optional<long long> index) {
    Effects fx;
    auto const& id = deleted.layer.meta.id;
    if (layer(id) || !deleted.layer.canvas || !canAddLayer())
        return fx;
    // Copied because deleted.layer, which id refers into, is moved below.
    std::string kept = id;
    bool vector = deleted.layer.meta.isVector();
    // An explicit index wins over the recorded one; either is clamped.
    size_t at = clampedIndex(index.value_or(deleted.index), m_layers.size());
    m_layers.insert(m_layers.begin() + static_cast<std::ptrdiff_t>(at), std::move(deleted.layer));
    if (vector)
        fx.redraw(kept);
    fx.upload(kept);
    fx.thumbnail(kept);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::updateLayerFromPeer(std::string const& id, std::optional<std::string> const& name,
                                        std::optional<bool> visible, std::optional<int> opacity) {
    Effects fx;
    auto* l = findLayer(id);
    if (!l)
        return fx;
    if (name)
        l->meta.name = *name;
    if (visible)
        l->meta.visible = *visible;
    if (opacity)
        l->meta.opacity = std::clamp(*opacity, 1, 100);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::setLayerOrder(std::vector<std::string> const& order) {
    Effects fx;
    // order must name each current layer exactly once: same count, no duplicates (checked through
    // the set), and every id found. Any failure returns before m_layers changes.
    if (order.size() != m_layers.size())
        return fx;
    std::set<std::string> named(order.begin(), order.end());
    if (named.size() != order.size())
        return fx;
    std::vector<Layer> reordered;
    reordered.reserve(m_layers.size());
    for (auto const& id : order) {
        auto* l = findLayer(id);
        if (!l)
            return fx;
        // Layers are copied, since l points into the vector that is replaced at the end.
        reordered.push_back(*l);
    }
    m_layers = std::move(reordered);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::upsertVectorLayer(std::string const& id, LayerKind kind, std::string record, int opacity,
                                      std::string const& name) {
    Effects fx;
    if (kind != LayerKind::Text && kind != LayerKind::Shape)
        return fx;
    auto* l = findLayer(id);
    // An existing layer of the other kind is left alone.
    if (l && l->meta.kind != kind)
        return fx;
    // A missing layer is created, appended at the end of the list and given the requested kind
    // before its record is stored.
    if (!l) {
        if (!canAddLayer())
            return fx;
        m_layers.push_back(createLayer(name, false, id));
        l = &m_layers.back();
        l->meta.kind = kind;
    }
    (kind == LayerKind::Text ? l->meta.text : l->meta.shape) = std::move(record);
    l->meta.opacity = std::clamp(opacity, 1, 100);
    l->meta.name = name;
    fx.redraw(id);
    fx.upload(id);
    fx.thumbnail(id);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::loadPixelsOntoLayer(std::string const& id, Raster const& picture) {
    Effects fx;
    auto* l = findLayer(id);
    // Vector layers are refused; for a pixel layer the canvas is cleared and picture is drawn at
    // its top-left corner.
    if (!l || l->meta.isVector())
        return fx;
    if (m_strokeLayerId == id)
        cancelStrokeInto(fx);
    l->canvas->clear();
    l->canvas->drawAtOrigin(picture.data(), picture.width(), picture.height());
    fx.upload(id);
    fx.thumbnail(id);
    fx.layersChanged = fx.render = fx.dirty = true;
    return fx;
}

Effects SketchCore::writeDiffSide(std::string const& id, TileDiff const& diff, Side side) {
    Effects fx;
    auto* l = findLayer(id);
    if (!l)
        return fx;
    applyDiffSide(*l->canvas, diff, side == Side::Before ? DiffSide::Before : DiffSide::After);
    fx.upload(id);
    fx.thumbnail(id);
    fx.layersChanged = fx.render = fx.dirty = true;
    return fx;
}

EntryPtr SketchCore::clearForPeer(Effects& fx) {
    cancelStrokeInto(fx);
    // The stack is captured before the reset so the returned entry describes the document as it
    // was.
    auto captured = captureStack();
    resetToBlankBackground(fx);
    fx.layersChanged = fx.render = fx.dirty = true;
    return structureEntry(captured, true);
}

} // namespace pm
