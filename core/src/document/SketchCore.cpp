/*
 * Holds a sketch's layer list and every edit to it, and each operation returns an Effects value.
 * That value tells the caller what to upload, thumbnail, redraw, render or broadcast. A structural
 * edit captures the layers with captureStack before changing them, then passes the capture to
 * pushStack, which builds a Structure entry of before and after metadata plus tile snapshots of
 * the changed canvases. Strokes and pixel edits push smaller diff entries instead. Undo and redo
 * restore one side of an entry through stepHistory, which also emits the matching collab events.
 * Loading runs beginLoad, then the caller fills the pending layers, then adoptPending.
 */
#include "document/SketchCore.h"

#include "document/DocumentFormat.h"
#include "document/Flatten.h"
#include "document/Paper.h"
#include "document/PixelBuffers.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace pm {

namespace {

// This is the id of the single background left after a reset or a blank load.
constexpr char const* BackgroundId = "layer-1";

// Strips ASCII whitespace from both ends, so "  Ink \n" becomes "Ink" and an all-blank name
// becomes empty.
std::string trimmed(std::string const& s) {
    auto isBlank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t b = 0, e = s.size();
    while (b < e && isBlank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Two empty optionals count as equal, and an empty one never equals a set one.
bool sameOptionalText(std::optional<std::string> const& a, std::optional<std::string> const& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

SketchCore::SketchCore(int width, int height, std::optional<size_t> layerLimit)
    : m_width(width), m_height(height),
      m_layerLimit(std::max<size_t>(1, layerLimit.value_or(layerLimitFor(width, height)))) {
    // The size is checked in the body, so an oversize sketch throws before any layer raster is
    // allocated. The effects from the initial reset are discarded.
    if (auto error = sketchSizeError(width, height))
        throw SketchSizeError(*error);
    Effects ignored;
    resetToBlankBackground(ignored);
}

Layer const* SketchCore::layer(std::string const& id) const {
    for (auto const& l : m_layers)
        if (l.meta.id == id)
            return &l;
    return nullptr;
}

Layer* SketchCore::findLayer(std::string const& id) {
    // Reuses the const lookup and strips const from its result.
    return const_cast<Layer*>(std::as_const(*this).layer(id));
}

int SketchCore::indexOf(std::string const& id) const {
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i].meta.id == id)
            return static_cast<int>(i);
    return -1;
}

bool SketchCore::isDrawableLayer(std::string const& id) const {
    auto const* l = layer(id);
    return l && l->meta.isDrawable();
}

std::optional<std::string> SketchCore::selectedTextLayerId() const {
    // Returns the stored id only while it still names a text layer. A deleted layer reads as none,
    // but the field itself is not cleared.
    auto const* l = m_selectedTextLayerId ? layer(*m_selectedTextLayerId) : nullptr;
    return l && l->meta.isText() ? m_selectedTextLayerId : std::nullopt;
}

std::optional<std::string> SketchCore::selectedShapeLayerId() const {
    auto const* l = m_selectedShapeLayerId ? layer(*m_selectedShapeLayerId) : nullptr;
    return l && l->meta.isShape() ? m_selectedShapeLayerId : std::nullopt;
}

Raster* SketchCore::layerPixels(std::string const& id) {
    auto* l = findLayer(id);
    return l ? l->canvas.get() : nullptr;
}

void SketchCore::setCollab(std::string userId, bool broadcasting) {
    m_collabUserId = std::move(userId);
    m_collabBroadcast = broadcasting;
}

void SketchCore::emit(Effects& fx, collab::Event event, std::string const& pixelsLayerId) {
    // Nothing is sent while collabActive() is false or while m_applyingRemote is set.
    if (!collabActive() || m_applyingRemote)
        return;
    // Stamps the user id on whichever event type the variant holds. pixelsLayerId tells the caller
    // which layer's pixels should go with the message.
    std::visit([this](auto& e) { e.userId = m_collabUserId; }, event);
    auto message = collab::write(event);
    fx.events.push_back({std::move(message.name), std::move(message.payload), pixelsLayerId});
}

void SketchCore::emitLayerRemoval(Effects& fx, LayerMeta const& meta) {
    // Peers get the delete event that matches the layer's kind.
    auto kind = meta.isText()    ? collab::EventKind::TextDelete
                : meta.isShape() ? collab::EventKind::ShapeDelete
                                 : collab::EventKind::LayerDelete;
    emit(fx, collab::LayerRemoval{kind, meta.id, {}});
}

void SketchCore::emitVectorUpsert(Effects& fx, LayerMeta const& meta) {
    // Raster layers emit nothing here. Missing text falls back to "{}", and a missing shape falls
    // back to "null".
    if (meta.isText())
        emit(fx, collab::TextUpsert{meta.id, {}, meta.text.value_or("{}"), meta.opacity, meta.name});
    else if (meta.isShape())
        emit(fx, collab::ShapeUpsert{meta.id, {}, meta.shape.value_or("null"), meta.opacity, meta.name});
}

Layer SketchCore::createLayer(std::string const& name, bool isBackground, std::string const& id) const {
    Layer l;
    l.meta.id = id;
    l.meta.name = name;
    l.meta.kind = isBackground ? LayerKind::Background : LayerKind::Raster;
    // Every new layer gets a full-size raster that starts zeroed, meaning transparent, whatever
    // its kind.
    l.canvas = std::make_shared<Raster>(m_width, m_height);
    return l;
}

size_t SketchCore::layerLimit() const {
    return m_layerLimit;
}

bool SketchCore::canAddLayer() const {
    return m_layers.size() < layerLimit();
}

Effects SketchCore::addLayer(std::string const& id) {
    Effects fx;
    // An empty id, a duplicate id or a full stack makes this a no-op that returns empty effects.
    if (id.empty() || layer(id) || !canAddLayer())
        return fx;
    auto captured = captureStack();
    // Marks the layer as blank, so structureEntry records an empty tile set instead of scanning
    // the whole raster.
    captured.addedBlank.insert(id);
    // Names come from m_layerCounter, which goes up once per add and is reset by resets and
    // adoption.
    Layer l = createLayer("Layer " + std::to_string(m_layerCounter), false, id);
    ++m_layerCounter;
    fx.thumbnail(id);
    fx.upload(id);
    m_layers.push_back(std::move(l));
    m_activeLayerId = id;
    pushStack(captured, fx);
    fx.layersChanged = fx.render = true;
    auto const& meta = m_layers.back().meta;
    // The index sent is the new layer's position at the top of the list.
    emit(fx, collab::LayerAdd{
                 {}, id, meta.name, meta.visible, meta.opacity, static_cast<long long>(m_layers.size() - 1)});
    return fx;
}

Effects SketchCore::removeLayer(std::string const& id) {
    Effects fx;
    int index = indexOf(id);
    // The last remaining layer and the background cannot be removed.
    if (index < 0 || m_layers.size() <= 1 || m_layers[static_cast<size_t>(index)].meta.isBackground())
        return fx;
    LayerMeta removed = m_layers[static_cast<size_t>(index)].meta;
    std::vector<std::string> eager;
    // Removing the last reference gives the background its paper back in place, which a canvas
    // pointer comparison would not notice. So the background's pixels are captured eagerly.
    if (removed.isReference())
        for (auto const& l : m_layers)
            if (l.meta.isBackground())
                eager.push_back(l.meta.id);
    auto captured = captureStack(eager);
    m_layers.erase(m_layers.begin() + index);
    if (m_activeLayerId == id) {
        auto drawable = std::find_if(m_layers.rbegin(), m_layers.rend(),
                                     [](Layer const& l) { return l.meta.isDrawable(); });
        // The new active layer is the topmost drawable layer, or else the topmost layer of any
        // kind.
        m_activeLayerId = drawable != m_layers.rend() ? drawable->meta.id : m_layers.back().meta.id;
    }
    if (m_selectedTextLayerId == id || m_selectedShapeLayerId == id) {
        if (m_selectedTextLayerId == id)
            m_selectedTextLayerId.reset();
        if (m_selectedShapeLayerId == id)
            m_selectedShapeLayerId.reset();
        fx.selectionChanged = true;
    }
    // Runs after the erase, so it sees whether any reference is still left.
    if (removed.isReference())
        restorePaperIfNoReference(fx);
    pushStack(captured, fx);
    fx.layersChanged = fx.render = true;
    emitLayerRemoval(fx, removed);
    return fx;
}

Effects SketchCore::toggleLayerVisibility(std::string const& id) {
    Effects fx;
    auto* l = findLayer(id);
    if (!l)
        return fx;
    // A visibility toggle is sent to peers and marks the document dirty, but pushes no history
    // entry.
    l->meta.visible = !l->meta.visible;
    fx.layersChanged = fx.dirty = fx.render = true;
    emit(fx, collab::LayerUpdate{{}, id, std::nullopt, l->meta.visible, std::nullopt});
    return fx;
}

Effects SketchCore::renameLayer(std::string const& id, std::string const& name) {
    Effects fx;
    auto* l = findLayer(id);
    // Reference layers keep their name, and names that are blank after trimming are ignored.
    if (!l || l->meta.isReference())
        return fx;
    std::string clean = trimmed(name);
    if (clean.empty())
        return fx;
    l->meta.name = clean;
    fx.layersChanged = fx.dirty = true;
    emit(fx, collab::LayerUpdate{{}, id, clean, std::nullopt, std::nullopt});
    return fx;
}

Effects SketchCore::reorderLayer(std::string const& id, std::string const& targetId) {
    Effects fx;
    int from = indexOf(id);
    int to = indexOf(targetId);
    // `to` is the target's index before the removal, so the moved layer ends up at that index.
    // Moving index 0 onto index 2 of [A,B,C] gives [B,C,A], and moving 2 onto 0 gives [C,A,B].
    if (from < 0 || to < 0 || from == to)
        return fx;
    auto captured = captureStack();
    Layer moving = std::move(m_layers[static_cast<size_t>(from)]);
    m_layers.erase(m_layers.begin() + from);
    m_layers.insert(m_layers.begin() + to, std::move(moving));
    pushStack(captured, fx);
    fx.layersChanged = fx.render = true;
    collab::LayerReorder reorder;
    // Peers receive the whole new order, not just the moved layer.
    for (auto const& l : m_layers)
        reorder.order.push_back(l.meta.id);
    emit(fx, std::move(reorder));
    return fx;
}

Effects SketchCore::setLayerOpacity(std::string const& id, double value, bool capture) {
    Effects fx;
    auto* l = findLayer(id);
    // A value that is not a number has no meaningful percentage: keep the old one.
    if (!l || !std::isfinite(value))
        return fx;
    // With capture set, only the first call of a gesture snapshots the stack.
    // commitVectorTransform later turns that snapshot into a single history entry.
    if (capture && !m_vectorHistoryBase)
        m_vectorHistoryBase = captureStack();
    // Rounds half up and keeps the result between 1 and 100. For example, 0.2 becomes 1 and 57.5
    // becomes 58.
    l->meta.opacity = static_cast<int>(std::clamp(std::floor(value + 0.5), 1.0, 100.0));
    fx.layersChanged = fx.dirty = fx.render = true;
    emit(fx, collab::LayerUpdate{{}, id, std::nullopt, std::nullopt, l->meta.opacity});
    return fx;
}

Effects SketchCore::commitVectorTransform() {
    Effects fx;
    // Pushes whatever snapshot is waiting in m_vectorHistoryBase as one entry. With none waiting,
    // it only asks for a layer refresh.
    if (m_vectorHistoryBase) {
        auto captured = std::move(*m_vectorHistoryBase);
        m_vectorHistoryBase.reset();
        pushStack(captured, fx);
    }
    fx.layersChanged = true;
    return fx;
}

Effects SketchCore::setActiveLayer(std::string const& id) {
    Effects fx;
    auto const* target = layer(id);
    auto const* current = activeLayer();
    bool currentIsVector = current && current->meta.isVector();
    // Moving from a non-vector layer to a text or shape layer remembers the old active id, so
    // restoreActiveLayerAfter can return to it.
    if (target && target->meta.isText() && id != m_activeLayerId && !currentIsVector)
        m_preTextActiveLayerId = m_activeLayerId;
    if (target && target->meta.isShape() && id != m_activeLayerId && !currentIsVector)
        m_preShapeActiveLayerId = m_activeLayerId;
    m_activeLayerId = id;
    if (target && target->meta.isText()) {
        m_selectedShapeLayerId.reset();
        m_selectedTextLayerId = id;
    } else if (target && target->meta.isShape()) {
        m_selectedTextLayerId.reset();
        m_selectedShapeLayerId = id;
    } else {
        // Picking a non-vector layer clears vector selections only under the Select tool, but the
        // remembered ids are dropped in every case.
        if (m_tool == Tool::Select) {
            m_selectedTextLayerId.reset();
            m_selectedShapeLayerId.reset();
        }
        m_preTextActiveLayerId.reset();
        m_preShapeActiveLayerId.reset();
    }
    fx.layersChanged = fx.selectionChanged = true;
    return fx;
}

Effects SketchCore::restoreActiveLayerAfter(bool text) {
    Effects fx;
    auto& remembered = text ? m_preTextActiveLayerId : m_preShapeActiveLayerId;
    auto const* active = activeLayer();
    bool ofKind = active && (text ? active->meta.isText() : active->meta.isShape());
    // Acts only while the active layer is of the kind that is ending. Candidates are tried in
    // order: the remembered layer if it is still non-vector, then the nearest non-vector layer
    // lower in the list, then the lowest non-vector layer.
    if (ofKind) {
        auto usable = [](Layer const* l) { return l && !l->meta.isVector(); };
        std::optional<std::string> choice;
        if (remembered && usable(layer(*remembered)))
            choice = remembered;
        if (!choice) {
            for (int i = indexOf(m_activeLayerId) - 1; i >= 0 && !choice; --i)
                if (usable(&m_layers[static_cast<size_t>(i)]))
                    choice = m_layers[static_cast<size_t>(i)].meta.id;
        }
        if (!choice) {
            for (auto const& l : m_layers)
                if (usable(&l)) {
                    choice = l.meta.id;
                    break;
                }
        }
        if (choice && *choice != m_activeLayerId) {
            m_activeLayerId = *choice;
            fx.layersChanged = true;
        }
    }
    // The remembered id is cleared whether or not a switch happened.
    remembered.reset();
    return fx;
}

Effects SketchCore::syncLayer(std::string const& id) {
    Effects fx;
    // Asks for an upload, a thumbnail and a render of an existing layer, without touching history.
    if (!layer(id))
        return fx;
    fx.upload(id);
    fx.thumbnail(id);
    fx.layersChanged = fx.render = true;
    return fx;
}

void SketchCore::resetToBlankBackground(Effects& fx) {
    // Drops everything tied to the old layers, then leaves a single opaque white background. The
    // counter restarts at 1, so the next added layer is named "Layer 1".
    dropTransientState(fx);
    m_layers.clear();
    Layer background = createLayer("Background", true, BackgroundId);
    background.canvas->fill(255, 255, 255, 255);
    m_layers.push_back(std::move(background));
    m_layerCounter = 1;
    m_activeLayerId = BackgroundId;
    fx.upload(BackgroundId);
    fx.thumbnail(BackgroundId);
}

Effects SketchCore::resetToBlankBackground() {
    Effects fx;
    resetToBlankBackground(fx);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::clearAll() {
    Effects fx;
    // The stroke is cancelled before the capture, so the entry's before side holds the layers
    // without the partial stroke.
    cancelStrokeInto(fx);
    auto captured = captureStack();
    resetToBlankBackground(fx);
    // The entry is flagged as a collab clear, so undo and redo send clear events instead of a
    // layer diff.
    pushStack(captured, fx, true);
    fx.layersChanged = fx.render = true;
    emit(fx, collab::CanvasStep{collab::EventKind::CanvasClear, {}});
    return fx;
}

Effects SketchCore::destroy() {
    // Releases layers, history, caches, pending loads, the marquee and the clipboard, and returns
    // empty effects.
    Effects fx;
    m_strokeLayerId.reset();
    m_layers.clear();
    m_history.clear();
    m_pending.clear();
    m_referenceImageCache.clear();
    m_vectorHistoryBase.reset();
    m_referenceHistoryBase.reset();
    m_drawingSelectionRedo.reset();
    dropMarqueeState();
    m_clipboard.reset();
    return fx;
}

// ---- references ----

void SketchCore::redrawReference(Layer& l) {
    // Redraws only when the picture for this data URL is in the cache. Otherwise the canvas keeps
    // its current pixels.
    if (!l.meta.referenceImage || !l.meta.referenceImage->dataUrl)
        return;
    auto cached = m_referenceImageCache.find(*l.meta.referenceImage->dataUrl);
    if (cached == m_referenceImageCache.end())
        return;
    auto const& p = *l.meta.referenceImage;
    drawPictureInto(*l.canvas, *cached->second, {p.x, p.y, p.width, p.height});
}

void SketchCore::restorePaperIfNoReference(Effects& fx) {
    // Only the first background gets its paper back, and only when no reference remains.
    bool anyReference =
        std::any_of(m_layers.begin(), m_layers.end(), [](Layer const& l) { return l.meta.isReference(); });
    if (anyReference)
        return;
    for (auto& l : m_layers) {
        if (!l.meta.isBackground())
            continue;
        restorePaper(*l.canvas);
        fx.upload(l.meta.id);
        fx.thumbnail(l.meta.id);
        break;
    }
}

Effects SketchCore::addReference(std::string const& id, std::string const& dataUrl, Raster picture) {
    Effects fx;
    if (id.empty() || layer(id) || !canAddLayer())
        return fx;
    // The placement is worked out before the picture is moved into the cache below.
    auto placed = coverFit(m_width, m_height, picture.width(), picture.height());
    bool hadReference =
        std::any_of(m_layers.begin(), m_layers.end(), [](Layer const& l) { return l.meta.isReference(); });
    std::vector<std::string> eager;
    Layer* background = nullptr;
    for (auto& l : m_layers)
        if (l.meta.isBackground() && !background)
            background = &l;
    // The first reference knocks the paper out of the background in place, so that background is
    // captured eagerly for undo.
    if (!hadReference && background)
        eager.push_back(background->meta.id);
    auto captured = captureStack(eager);

    std::set<std::string> names;
    for (auto const& l : m_layers)
        names.insert(l.meta.name);
    std::string name = "Reference";
    // Picks the first unused name: Reference, then Reference 2, Reference 3 and so on.
    for (int n = 2; names.count(name); ++n)
        name = "Reference " + std::to_string(n);

    auto url = std::make_shared<std::string const>(dataUrl);
    // The picture is cached under its data URL, so redraws and undos of layers with the same URL
    // reuse it.
    m_referenceImageCache[dataUrl] = std::make_shared<Raster const>(std::move(picture));
    Layer ref = createLayer(name, false, id);
    ref.meta.kind = LayerKind::Reference;
    ref.meta.referenceImage = ReferencePlacement{url, placed.x, placed.y, placed.width, placed.height};
    redrawReference(ref);
    fx.upload(id);
    fx.thumbnail(id);
    if (!hadReference && background) {
        knockOutPaper(*background->canvas);
        fx.upload(background->meta.id);
        fx.thumbnail(background->meta.id);
    }
    // The new layer is inserted just under the first non-reference layer, above any existing
    // references at the bottom.
    auto lowest =
        std::find_if(m_layers.begin(), m_layers.end(), [](Layer const& l) { return !l.meta.isReference(); });
    m_layers.insert(lowest, std::move(ref));
    m_activeLayerId = id;
    pushStack(captured, fx);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::beginReferenceTransform(std::string const& id) {
    Effects fx;
    auto const* l = layer(id);
    // Snapshots the stack once per transform, and repeated calls keep the first capture.
    if (!m_referenceHistoryBase && l && l->meta.isReference())
        m_referenceHistoryBase = captureStack({id});
    return fx;
}

Effects SketchCore::updateReferencePlacement(std::string const& id, double x1, double y1, double x2,
                                             double y2) {
    Effects fx;
    auto* l = findLayer(id);
    if (!l || !l->meta.isReference() || !l->meta.referenceImage)
        return fx;
    // A placement change that had no begin call still gets its snapshot here.
    if (!m_referenceHistoryBase)
        m_referenceHistoryBase = captureStack({id});
    auto rect = placementFromCorners(x1, y1, x2, y2);
    auto& p = *l->meta.referenceImage;
    p.x = rect.x;
    p.y = rect.y;
    p.width = rect.width;
    p.height = rect.height;
    redrawReference(*l);
    fx.upload(id);
    fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::commitReferenceTransform() {
    Effects fx;
    if (!m_referenceHistoryBase)
        return fx;
    auto captured = std::move(*m_referenceHistoryBase);
    m_referenceHistoryBase.reset();
    // An entry is pushed only when some reference's placement differs from the snapshot, so a tap
    // without movement leaves history unchanged.
    bool moved = false;
    for (auto const& before : captured.layers) {
        auto const* now = layer(before.id);
        if (now && before.referenceImage && now->meta.referenceImage &&
            !before.referenceImage->samePlacement(*now->meta.referenceImage))
            moved = true;
    }
    if (moved)
        pushStack(captured, fx);
    auto const* active = activeLayer();
    if (active && active->meta.isReference()) {
        fx.thumbnail(active->meta.id);
        fx.layersChanged = true;
    }
    return fx;
}

// ---- history ----

CapturedStack SketchCore::captureStack(std::vector<std::string> const& eagerIds) const {
    // Metadata is copied, but canvases are held by shared pointer, so a canvas replaced later
    // shows up as a pointer difference. Eager ids have their pixels read now, for canvases that
    // are about to be edited in place. Vector layers are skipped.
    CapturedStack captured;
    for (auto const& l : m_layers) {
        captured.layers.push_back(l.meta);
        captured.canvases[l.meta.id] = l.canvas;
    }
    for (auto const& id : eagerIds) {
        auto const* l = layer(id);
        if (l && !l->meta.isVector())
            captured.eagerPixels[id] = readTileSet(*l->canvas);
    }
    return captured;
}

EntryPtr SketchCore::structureEntry(CapturedStack const& captured, bool collabClear,
                                    std::string label) const {
    auto entry = std::make_unique<HistoryEntry>();
    entry->kind = EntryKind::Structure;
    entry->before = captured.layers;
    for (auto const& l : m_layers)
        entry->after.push_back(l.meta);
    std::set<std::string> capturedIds;
    for (auto const& meta : captured.layers) {
        capturedIds.insert(meta.id);
        if (meta.isVector())
            continue;
        auto canvas = captured.canvases.find(meta.id);
        auto const* now = layer(meta.id);
        auto eager = captured.eagerPixels.find(meta.id);
        // With an eager capture, the before side is the captured tiles and the after side is the
        // current pixels.
        if (now && eager != captured.eagerPixels.end()) {
            entry->pixels[meta.id] = {eager->second, readTileSet(*now->canvas)};
        } else if (now && canvas != captured.canvases.end() && canvas->second != now->canvas) {
            entry->pixels[meta.id] = {readTileSet(*canvas->second), readTileSet(*now->canvas)};
        } else if (!now && canvas != captured.canvases.end() && canvas->second) {
            entry->pixels[meta.id] = {readTileSet(*canvas->second), std::nullopt};
        }
    }
    // Layers missing from the capture are new and record only their after side. A layer kept with
    // the same canvas and no eager capture gets no pixel record.
    for (auto const& l : m_layers) {
        if (l.meta.isVector() || capturedIds.count(l.meta.id))
            continue;
        // A huge sketch's new layer would otherwise be scanned whole just to find it empty.
        if (captured.addedBlank.count(l.meta.id))
            entry->pixels[l.meta.id] = {std::nullopt, TileSet{m_width, m_height, DefaultTileSize, {}}};
        else
            entry->pixels[l.meta.id] = {std::nullopt, readTileSet(*l.canvas)};
    }
    entry->collabClear = collabClear;
    entry->label = std::move(label);
    return entry;
}

void SketchCore::pushStack(CapturedStack const& captured, Effects& fx, bool collabClear, std::string label) {
    pushHistory(structureEntry(captured, collabClear, std::move(label)), fx);
}

void SketchCore::pushHistory(EntryPtr entry, Effects& fx) {
    // While a remote change is being applied, the entry is dropped and the document is only marked
    // dirty.
    if (m_applyingRemote) {
        fx.dirty = true;
        return;
    }
    // A new entry makes any pending drawing-selection redo stale.
    m_drawingSelectionRedo.reset();
    m_history.push(std::move(entry));
    fx.historyChanged = fx.dirty = true;
}

Effects SketchCore::pushStrokeEntry(std::string const& layerId, TileDiff diff,
                                    std::optional<std::string> collabStrokeId) {
    Effects fx;
    auto entry = std::make_unique<HistoryEntry>();
    entry->kind = EntryKind::Stroke;
    entry->layerId = layerId;
    entry->diff = std::move(diff);
    entry->collabStrokeId = std::move(collabStrokeId);
    pushHistory(std::move(entry), fx);
    return fx;
}

Effects SketchCore::pushPixelEntry(std::string const& layerId, TileDiff diff, std::string const& label) {
    Effects fx;
    // An empty diff pushes nothing, leaving both history and the dirty flag alone.
    if (diff.isEmpty())
        return fx;
    auto entry = std::make_unique<HistoryEntry>();
    entry->kind = EntryKind::LayerPixels;
    entry->layerId = layerId;
    entry->diff = std::move(diff);
    entry->label = label;
    pushHistory(std::move(entry), fx);
    return fx;
}

// Rebuilds m_layers in the chosen side's order. Layers present now are moved out by id and reused
// with their canvases. Layers missing now are recreated from metadata and tiles. Layers absent
// from that side are dropped along with the map.
void SketchCore::restoreStack(HistoryEntry const& entry, Side side, Effects& fx) {
    auto const& target = side == Side::Before ? entry.before : entry.after;
    auto const& other = side == Side::Before ? entry.after : entry.before;
    std::map<std::string, LayerMeta const*> otherById;
    for (auto const& meta : other)
        otherById[meta.id] = &meta;

    std::map<std::string, Layer> current;
    for (auto& l : m_layers)
        current[l.meta.id] = std::move(l);
    m_layers.clear();
    for (auto const& meta : target) {
        auto record = entry.pixels.find(meta.id);
        TileSet const* tiles = nullptr;
        // A pixel record can be empty for this side, for example the before side of a newly added
        // layer.
        if (record != entry.pixels.end()) {
            auto const& r = side == Side::Before ? record->second.before : record->second.after;
            if (r)
                tiles = &*r;
        }
        auto found = current.find(meta.id);
        if (found == current.end()) {
            Layer l = createLayer(meta.name, meta.isBackground(), meta.id);
            l.meta = meta;
            if (tiles)
                writeTileSet(*l.canvas, *tiles);
            // A recreated reference is drawn from its cached picture after any tiles are written.
            if (meta.isReference())
                redrawReference(l);
            if (meta.isVector())
                fx.redraw(meta.id);
            fx.upload(meta.id);
            fx.thumbnail(meta.id);
            m_layers.push_back(std::move(l));
            continue;
        }
        Layer l = std::move(found->second);
        current.erase(found);
        l.meta = meta;
        bool touched = false;
        if (tiles) {
            writeTileSet(*l.canvas, *tiles);
            touched = true;
        }
        // A vector layer is redrawn only when its text or shape record differs from the other
        // side, or when it is absent there.
        if (meta.isVector()) {
            auto o = otherById.find(meta.id);
            bool differs = o == otherById.end() || !sameOptionalText(meta.text, o->second->text) ||
                           !sameOptionalText(meta.shape, o->second->shape);
            if (differs) {
                fx.redraw(meta.id);
                touched = true;
            }
        }
        // A reference with no tiles is redrawn when its placement differs from the other side.
        if (meta.isReference() && !tiles) {
            auto o = otherById.find(meta.id);
            if (o != otherById.end() && o->second->referenceImage && meta.referenceImage &&
                !o->second->referenceImage->samePlacement(*meta.referenceImage)) {
                redrawReference(l);
                touched = true;
            }
        }
        if (touched) {
            fx.upload(meta.id);
            fx.thumbnail(meta.id);
        }
        m_layers.push_back(std::move(l));
    }
    // If the active layer vanished, the top layer becomes active.
    if (!layer(m_activeLayerId) && !m_layers.empty())
        m_activeLayerId = m_layers.back().meta.id;
    fx.layersChanged = fx.render = true;
}

void SketchCore::applyPixelEntry(HistoryEntry const& entry, Side side, Effects& fx) {
    // A missing layer skips the pixel change, but a layer refresh is still requested.
    if (auto* l = findLayer(entry.layerId)) {
        applyDiffSide(*l->canvas, entry.diff, side == Side::Before ? DiffSide::Before : DiffSide::After);
        fx.upload(entry.layerId);
        fx.thumbnail(entry.layerId);
    }
    fx.layersChanged = fx.render = true;
}

void SketchCore::broadcastStackDiff(HistoryEntry const& entry, Side toSide, Effects& fx) {
    // Tells peers how to move from one side to the other. Removals go first. Then, for each layer
    // in target order, it sends a vector upsert, an add followed by its pixels, or an update and
    // pixels for what changed.
    if (!collabActive() || m_applyingRemote)
        return;
    auto const& from = toSide == Side::Before ? entry.after : entry.before;
    auto const& to = toSide == Side::Before ? entry.before : entry.after;
    std::map<std::string, LayerMeta const*> fromById, toById;
    for (auto const& m : from)
        fromById[m.id] = &m;
    for (auto const& m : to)
        toById[m.id] = &m;
    for (auto const& m : from)
        if (!toById.count(m.id))
            emitLayerRemoval(fx, m);
    for (size_t i = 0; i < to.size(); ++i) {
        auto const& m = to[i];
        auto prev = fromById.find(m.id);
        if (m.isVector()) {
            emitVectorUpsert(fx, m);
            continue;
        }
        if (prev == fromById.end()) {
            emit(fx, collab::LayerAdd{{}, m.id, m.name, m.visible, m.opacity, static_cast<long long>(i)});
            emit(fx, collab::LayerPicture{collab::EventKind::LayerPixels, {}, m.id, {}}, m.id);
            continue;
        }
        auto const& p = *prev->second;
        // Every field is sent in the update, not only the ones that differ.
        if (p.name != m.name || p.visible != m.visible || p.opacity != m.opacity)
            emit(fx, collab::LayerUpdate{{}, m.id, m.name, m.visible, m.opacity});
        if (entry.pixels.count(m.id))
            emit(fx, collab::LayerPicture{collab::EventKind::LayerPixels, {}, m.id, {}}, m.id);
    }
    // Adds carry their index, so peers need a reorder only when layers on both sides moved.
    std::vector<std::string> fromOrder, toOrder, fullOrder;
    for (auto const& m : from)
        if (toById.count(m.id))
            fromOrder.push_back(m.id);
    for (auto const& m : to) {
        fullOrder.push_back(m.id);
        if (fromById.count(m.id))
            toOrder.push_back(m.id);
    }
    // For example, going from [A,B,C] to [B,A,D] compares [A,B] with [B,A], so the full order
    // [B,A,D] is sent. Adding D alone would send no reorder.
    if (fromOrder != toOrder)
        emit(fx, collab::LayerReorder{{}, std::move(fullOrder)});
}

// Undo and redo differ only in the side they restore and the names peers hear.
void SketchCore::stepHistory(HistoryEntry const& entry, Side side, Effects& fx) {
    bool back = side == Side::Before;
    if (entry.kind == EntryKind::Structure) {
        restoreStack(entry, side, fx);
        // Cleared entries send only the clear or undo-clear event, since peers redo the whole
        // clear rather than a diff.
        if (entry.collabClear)
            emit(fx, collab::CanvasStep{
                         back ? collab::EventKind::CanvasUndoClear : collab::EventKind::CanvasClear, {}});
        else
            broadcastStackDiff(entry, side, fx);
    } else {
        applyPixelEntry(entry, side, fx);
        // Strokes with a collab id are replayed by that id. Other pixel entries send the layer's
        // picture tagged as an undo or a redo.
        if (entry.kind == EntryKind::Stroke && entry.collabStrokeId)
            emit(fx, collab::StrokeStep{back ? collab::EventKind::StrokeUndo : collab::EventKind::StrokeRedo,
                                        *entry.collabStrokeId,
                                        {},
                                        {}});
        else
            emit(fx,
                 collab::LayerPicture{back ? collab::EventKind::LayerUndo : collab::EventKind::LayerRedo,
                                      {},
                                      entry.layerId,
                                      {}},
                 entry.layerId);
    }
    fx.historyChanged = true;
}

Effects SketchCore::undo() {
    Effects fx;
    // The order matters. A stroke in progress is cancelled first, then a floating marquee is
    // reverted without touching history, then a drawing selection is undone before any entry.
    cancelStrokeInto(fx);
    if (m_floatingMarquee) {
        revertUncommittedMarquee(fx);
        m_floatingMarquee = false;
        fx.historyChanged = true;
        return fx;
    }
    size_t depth = m_history.depth();
    // The selection was made when history held m_drawingSelectionBaseDepth entries. If the depth
    // still equals that base, the newest entry is detached and kept with the selection for redo.
    // For example, base 5 at depth 5 detaches entry five and records depth 4.
    if (m_drawingSelection && depth <= m_drawingSelectionBaseDepth) {
        EntryPtr detached;
        if (depth == m_drawingSelectionBaseDepth && depth > 0)
            detached = m_history.detachLast();
        m_drawingSelectionRedo =
            DrawingSelectionRedo{m_drawingSelection, m_history.depth(), std::move(detached)};
        m_drawingSelection.reset();
        fx.selectionChanged = fx.historyChanged = true;
        return fx;
    }
    HistoryEntry* entry = m_history.undo();
    if (!entry)
        return fx;
    stepHistory(*entry, Side::Before, fx);
    return fx;
}

Effects SketchCore::redo() {
    Effects fx;
    cancelStrokeInto(fx);
    // A pending selection redo applies only while the history depth still equals the depth
    // recorded at undo.
    if (m_drawingSelectionRedo && m_history.depth() == m_drawingSelectionRedo->depth) {
        auto pending = std::move(*m_drawingSelectionRedo);
        m_drawingSelectionRedo.reset();
        if (pending.detached)
            m_history.reattach(std::move(pending.detached));
        m_drawingSelection = pending.selection;
        // The base depth is reset to the depth after reattaching, so the next undo goes through
        // the selection branch again.
        m_drawingSelectionBaseDepth = m_history.depth();
        fx.selectionChanged = fx.historyChanged = true;
        return fx;
    }
    HistoryEntry* entry = m_history.redo();
    if (!entry)
        return fx;
    // Unlike undo, a floating marquee is reverted only when there is a redo step to take.
    revertUncommittedMarquee(fx);
    m_floatingMarquee = false;
    stepHistory(*entry, Side::After, fx);
    return fx;
}

bool SketchCore::canUndo() const {
    // Mirrors the checks undo makes, in the same order.
    return m_floatingMarquee || (m_drawingSelection && m_history.depth() <= m_drawingSelectionBaseDepth) ||
           m_history.canUndo();
}

bool SketchCore::canRedo() const {
    return (m_drawingSelectionRedo && m_drawingSelectionRedo->depth == m_history.depth()) ||
           m_history.canRedo();
}

void SketchCore::activateDrawingSelection(std::shared_ptr<SelectionMask const> mask) {
    m_drawingSelection = std::move(mask);
    // Ties the selection to the current depth, so undo treats it as the newest step until more
    // entries are pushed.
    m_drawingSelectionBaseDepth = m_history.depth();
}

// ---- the stroke in progress ----

Effects SketchCore::beginStroke(std::string const& layerId, std::string strokeId) {
    Effects fx;
    cancelStrokeInto(fx);
    auto* l = findLayer(layerId);
    if (!l || !l->meta.isDrawable())
        return fx;
    // Starting to draw gives up the redo steps at once, even if the stroke is later cancelled.
    if (m_history.canRedo()) {
        m_history.clearFuture();
        fx.historyChanged = true;
    }
    // The snapshot tracks the layer's raster, so endStroke can diff it and cancelStrokeInto can
    // restore it.
    m_strokeSnapshot.reset(l->canvas.get());
    m_strokeLayerId = layerId;
    m_localStrokeId = std::move(strokeId);
    return fx;
}

Effects SketchCore::endStroke() {
    Effects fx;
    if (!m_strokeLayerId)
        return fx;
    std::string layerId = *m_strokeLayerId;
    m_strokeLayerId.reset();
    TileDiff diff = m_strokeSnapshot.finish();
    m_strokeSnapshot.reset(nullptr);
    fx.upload(layerId);
    std::optional<std::string> strokeId;
    // A collab id goes on the entry only while collaboration is active and beginStroke was given
    // an id.
    if (!m_localStrokeId.empty() && collabActive())
        strokeId = m_localStrokeId;
    auto pushed = pushStrokeEntry(layerId, std::move(diff), strokeId);
    // Only the history and dirty flags are taken from the push, which sets nothing else.
    fx.historyChanged = pushed.historyChanged;
    fx.dirty = pushed.dirty;
    fx.thumbnail(layerId);
    fx.layersChanged = fx.render = true;
    if (strokeId)
        emit(fx, collab::StrokeStep{collab::EventKind::StrokeEnd, *strokeId, {}, {}});
    return fx;
}

void SketchCore::cancelStrokeInto(Effects& fx) {
    if (!m_strokeLayerId)
        return;
    // Puts the layer back as it was at beginStroke. Peers get a cancel only for strokes that have
    // an id.
    m_strokeSnapshot.restore();
    fx.upload(*m_strokeLayerId);
    fx.render = true;
    m_strokeLayerId.reset();
    m_strokeSnapshot.reset(nullptr);
    if (!m_localStrokeId.empty())
        emit(fx, collab::StrokeStep{collab::EventKind::StrokeCancel, m_localStrokeId, {}, {}});
    m_localStrokeId.clear();
}

Effects SketchCore::cancelStroke() {
    Effects fx;
    cancelStrokeInto(fx);
    return fx;
}

// ---- adopting documents ----

// A stroke in progress, selections and half-done transforms all refer to the layers
// about to go; none of them may outlive the list.
void SketchCore::dropTransientState(Effects& fx) {
    cancelStrokeInto(fx);
    if (m_floatingMarquee || m_drawingSelection || m_selectedTextLayerId || m_selectedShapeLayerId)
        fx.selectionChanged = true;
    m_floatingMarquee = false;
    dropMarqueeState();
    m_drawingSelection.reset();
    m_drawingSelectionRedo.reset();
    m_selectedTextLayerId.reset();
    m_selectedShapeLayerId.reset();
    m_vectorHistoryBase.reset();
    m_referenceHistoryBase.reset();
    m_preTextActiveLayerId.reset();
    m_preShapeActiveLayerId.reset();
}

void SketchCore::resetStack(Effects& fx) {
    dropTransientState(fx);
    // Unlike resetToBlankBackground, this also clears history.
    m_history.clear();
    m_layers.clear();
}

std::vector<PendingLayer>& SketchCore::beginLoad(std::vector<LayerMeta> metas) {
    // Returns the pending list for the caller to fill. The reference goes stale at any call that
    // clears m_pending.
    m_pending.clear();
    // Callers parse with the same limit; this only guards memory against one that did not.
    if (metas.size() > layerLimit())
        metas.resize(layerLimit());
    bool anyReference =
        std::any_of(metas.begin(), metas.end(), [](LayerMeta const& m) { return m.isReference(); });
    for (auto& meta : metas) {
        PendingLayer p;
        p.canvas = std::make_shared<Raster>(m_width, m_height);
        // A background starts white only when no reference comes with it. Otherwise it stays
        // transparent.
        if (meta.isBackground() && !anyReference)
            p.canvas->fill(255, 255, 255, 255);
        p.meta = std::move(meta);
        m_pending.push_back(std::move(p));
    }
    return m_pending;
}

void SketchCore::drawReferencePicture(PendingLayer& pending, Raster picture) {
    // Without a data URL the picture is dropped. Otherwise it is cached under that URL and drawn
    // into the pending canvas.
    if (!pending.meta.referenceImage || !pending.meta.referenceImage->dataUrl)
        return;
    auto shared = std::make_shared<Raster const>(std::move(picture));
    m_referenceImageCache[*pending.meta.referenceImage->dataUrl] = shared;
    auto const& p = *pending.meta.referenceImage;
    drawPictureInto(*pending.canvas, *shared, {p.x, p.y, p.width, p.height});
}

Effects SketchCore::finishAdoption() {
    Effects fx;
    // The counter becomes the layer count, so after adopting three layers the next add is named
    // "Layer 3".
    m_layerCounter = static_cast<int>(m_layers.size());
    for (auto const& l : m_layers) {
        fx.upload(l.meta.id);
        fx.thumbnail(l.meta.id);
        if (l.meta.isVector())
            fx.redraw(l.meta.id);
    }
    fx.historyChanged = fx.layersChanged = fx.render = true;
    return fx;
}

Effects SketchCore::adoptPending() {
    Effects fx;
    // An empty load falls back to a blank white sketch.
    if (m_pending.empty())
        return loadBlank(nullptr);
    resetStack(fx);
    for (auto& p : m_pending)
        m_layers.push_back({std::move(p.meta), std::move(p.canvas)});
    m_pending.clear();
    auto background =
        std::find_if(m_layers.begin(), m_layers.end(), [](Layer const& l) { return l.meta.isBackground(); });
    // The background becomes active if there is one, and otherwise the top layer does.
    m_activeLayerId = background != m_layers.end() ? background->meta.id : m_layers.back().meta.id;
    auto adopted = finishAdoption();
    // Carries over the selection flag from resetStack, because finishAdoption starts with fresh
    // effects.
    adopted.selectionChanged = fx.selectionChanged;
    return adopted;
}

Effects SketchCore::loadBlank(Raster const* picture) {
    Effects fx;
    resetStack(fx);
    Layer background = createLayer("Background", true, BackgroundId);
    background.canvas->fill(255, 255, 255, 255);
    if (picture)
        background.canvas->drawAtOrigin(picture->data(), picture->width(), picture->height());
    m_layers.push_back(std::move(background));
    m_activeLayerId = BackgroundId;
    m_pending.clear();
    auto adopted = finishAdoption();
    adopted.selectionChanged = fx.selectionChanged;
    return adopted;
}

Effects SketchCore::applyReference(std::string const& dataUrl, Raster picture) {
    Effects fx;
    // The placement is worked out before the picture is moved into the shared cache entry.
    auto placed = coverFit(m_width, m_height, picture.width(), picture.height());
    auto shared = std::make_shared<Raster const>(std::move(picture));
    resetStack(fx);
    m_referenceImageCache[dataUrl] = shared;
    // The fixed ids put the reference at index 0, under a transparent background that becomes
    // active.
    Layer ref = createLayer("Reference", false, "layer-1");
    ref.meta.kind = LayerKind::Reference;
    ref.meta.referenceImage = ReferencePlacement{std::make_shared<std::string const>(dataUrl), placed.x,
                                                 placed.y, placed.width, placed.height};
    redrawReference(ref);
    Layer background = createLayer("Background", true, "layer-2");
    m_layers.push_back(std::move(ref));
    m_layers.push_back(std::move(background));
    m_activeLayerId = "layer-2";
    auto adopted = finishAdoption();
    adopted.selectionChanged = fx.selectionChanged;
    return adopted;
}

// ---- CPU products ----

Raster const& SketchCore::compositeCanvas() {
    // Reflattens every layer on each call into m_flat, which the next call overwrites.
    flattenLayers(m_layers, m_width, m_height, m_flat);
    return m_flat;
}

Raster const& SketchCore::layerThumbnail(std::string const& id) {
    // Thumbnails, previews and stills share m_scaled, so each call overwrites the raster the
    // previous one returned. An unknown id gives a transparent thumbnail of the right size.
    auto const* l = layer(id);
    Size size = thumbnailSize(m_width, m_height, 72);
    if (!l) {
        m_scaled = Raster(size.width, size.height);
        return m_scaled;
    }
    downscale(*l->canvas, size, m_scaled);
    return m_scaled;
}

Raster const& SketchCore::preview(int targetWidth) {
    // The preview is scaled to a width of targetWidth, flattening and downscaling in one pass.
    flattenDownscaled(m_layers, m_width, m_height, thumbnailSize(m_width, m_height, targetWidth), m_scaled);
    return m_scaled;
}

Raster const& SketchCore::still(int longestSide) {
    // The still is sized so that its longest side is longestSide, from the same
    // flatten-and-downscale pass.
    flattenDownscaled(m_layers, m_width, m_height, stillSize(m_width, m_height, longestSide), m_scaled);
    return m_scaled;
}

} // namespace pm
