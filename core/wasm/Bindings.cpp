// The wasm face of the document core. Strings cross as UTF-8, pixels stay in
// wasm memory and are handed out as views; effects come back as JSON text so
// the facade reads one object per call.
#include "EffectsJson.h"
#include "brush/BrushPreview.h"
#include "codec/PngRows.h"
#include "document/DocumentFormat.h"
#include "document/Flatten.h"
#include "document/SketchCore.h"
#include "peers/CollabApplier.h"
#include "tools/ToolEngine.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace emscripten;
using Json = nlohmann::ordered_json;

namespace {

// Compact output; invalid UTF-8 in any string is replaced rather than raising an exception.
std::string dump(Json const& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keys keep this order since Json is ordered_json. Text and shape records are stored as JSON text
// and parsed without exceptions, so unreadable text becomes nlohmann's discarded value instead of
// throwing.
Json metaJson(pm::LayerMeta const& m) {
    Json j{{"id", m.id},
           {"name", m.name},
           {"visible", m.visible},
           {"opacity", m.opacity},
           {"isBackground", m.isBackground()},
           {"isReference", m.isReference()},
           {"isText", m.isText()},
           {"isShape", m.isShape()},
           {"kind", pm::layerKindName(m.kind)}};
    // Only the placement goes here; the reference picture's data URL is fetched separately through
    // referenceDataUrl.
    if (m.referenceImage)
        j["referenceImage"] = Json{{"x", m.referenceImage->x},
                                   {"y", m.referenceImage->y},
                                   {"width", m.referenceImage->width},
                                   {"height", m.referenceImage->height}};
    if (m.text)
        j["text"] = Json::parse(*m.text, nullptr, false);
    if (m.shape)
        j["shape"] = Json::parse(*m.shape, nullptr, false);
    return j;
}

val view(pm::Raster const& r) {
    // A typed-array view onto the raster's bytes in wasm memory, not a copy; it stops being usable
    // if memory grows or the raster is replaced.
    return val(typed_memory_view(r.byteSize(), r.data()));
}

// A size that cannot be opened builds a 1 x 1 core instead of aborting the module (this
// build cannot catch exceptions); the facade asks `sizeError` first and `openError` after.
int acceptedSide(int side, int width, int height) {
    // Example: a 0 x 500 request gives an error, so both sides become 1 and the core opens as 1 x
    // 1.
    return pm::sketchSizeError(width, height) ? 1 : side;
}

// Owns one SketchCore, the ToolEngine and CollabApplier bound to it, and the scratch buffers
// pixels cross to and from JavaScript. m_tools and m_peers are built from m_core, so they must
// stay declared after it.
class WasmCore {
  public:
    // The error is taken from the requested size, while the core is built at the size acceptedSide
    // allows.
    WasmCore(int width, int height)
        : m_openError(pm::sketchSizeError(width, height).value_or("")),
          m_core(acceptedSide(width, width, height), acceptedSide(height, width, height)) {}

    static std::string sizeError(int width, int height) {
        return pm::sketchSizeError(width, height).value_or("");
    }
    std::string openError() const { return m_openError; }
    // Returned as a double so it crosses to JavaScript as a plain number; any address below 2^53
    // survives exactly.
    double coreAddress() { return static_cast<double>(reinterpret_cast<std::uintptr_t>(&m_core)); }

    int width() const { return m_core.width(); }
    int height() const { return m_core.height(); }
    // One metaJson object per layer, in the core's layer order.
    std::string layers() const {
        Json list = Json::array();
        for (auto const& l : m_core.layers())
            list.push_back(metaJson(l.meta));
        return dump(list);
    }
    std::string activeLayerId() const { return m_core.activeLayerId(); }
    int layerCounter() const { return m_core.layerCounter(); }
    bool canAddLayer() const { return m_core.canAddLayer(); }
    int layerLimit() const { return static_cast<int>(m_core.layerLimit()); }
    bool isDrawableLayer(std::string const& id) const { return m_core.isDrawableLayer(id); }
    std::string selectedTextLayerId() const { return m_core.selectedTextLayerId().value_or(""); }
    std::string selectedShapeLayerId() const { return m_core.selectedShapeLayerId().value_or(""); }
    bool canUndo() const { return m_core.canUndo(); }
    bool canRedo() const { return m_core.canRedo(); }
    double historyBytes() const { return static_cast<double>(m_core.historyBytes()); }
    int historyDepth() const { return static_cast<int>(m_core.history().depth()); }
    // Empty when the layer is missing, has no reference image, or has no stored data URL.
    std::string referenceDataUrl(std::string const& id) const {
        auto const* l = m_core.layer(id);
        return l && l->meta.referenceImage && l->meta.referenceImage->dataUrl
                   ? *l->meta.referenceImage->dataUrl
                   : "";
    }

    // Names the core does not know leave the tool as it was.
    void setTool(std::string const& tool) {
        if (auto parsed = pm::toolFromName(tool))
            m_core.setTool(*parsed);
    }
    void setCollab(std::string const& userId, bool broadcasting) { m_core.setCollab(userId, broadcasting); }
    void setApplyingRemote(bool applying) { m_core.setApplyingRemote(applying); }

    // Each mutating call returns the core's Effects as one JSON object through effects().
    std::string addLayer(std::string const& id) { return effects(m_core.addLayer(id)); }
    std::string removeLayer(std::string const& id) { return effects(m_core.removeLayer(id)); }
    std::string toggleLayerVisibility(std::string const& id) {
        return effects(m_core.toggleLayerVisibility(id));
    }
    std::string renameLayer(std::string const& id, std::string const& name) {
        return effects(m_core.renameLayer(id, name));
    }
    std::string reorderLayer(std::string const& id, std::string const& target) {
        return effects(m_core.reorderLayer(id, target));
    }
    std::string setLayerOpacity(std::string const& id, double value, bool capture) {
        return effects(m_core.setLayerOpacity(id, value, capture));
    }
    std::string commitVectorTransform() { return effects(m_core.commitVectorTransform()); }
    std::string setActiveLayer(std::string const& id) { return effects(m_core.setActiveLayer(id)); }
    std::string restoreActiveLayerAfterText() { return effects(m_core.restoreActiveLayerAfterText()); }
    std::string restoreActiveLayerAfterShape() { return effects(m_core.restoreActiveLayerAfterShape()); }
    std::string syncLayer(std::string const& id) { return effects(m_core.syncLayer(id)); }
    std::string clearAll() { return effects(m_core.clearAll()); }
    std::string resetToBlankBackground() { return effects(m_core.resetToBlankBackground()); }
    std::string undo() { return effects(m_core.undo()); }
    std::string redo() { return effects(m_core.redo()); }
    std::string beginStroke(std::string const& layerId, std::string const& strokeId) {
        return effects(m_core.beginStroke(layerId, strokeId));
    }
    std::string endStroke() { return effects(m_core.endStroke()); }
    std::string cancelStroke() { return effects(m_core.cancelStroke()); }
    // Lets the stroke code (and tests) mark an area before drawing into it.
    void ensureStrokeArea(double left, double top, double width, double height) {
        // Does nothing when the core has no stroke snapshot.
        if (auto* snap = m_core.strokeSnapshot())
            snap->ensure({left, top, width, height});
    }

    // Pictures decoded by the browser are written here before the call that takes them.
    // A picture too large to hold gives null: the caller treats it as undecodable.
    val staging(int width, int height) {
        // Each call replaces m_staging with a fresh raster of the requested size. addReference,
        // applyReference and drawPendingPicture for a reference layer move it away, so call this
        // again before each picture they take.
        if (!pm::rasterFits(width, height))
            return val::null();
        m_staging = pm::Raster(width, height);
        return view(m_staging);
    }
    std::string addReference(std::string const& id, std::string const& dataUrl) {
        return effects(m_core.addReference(id, dataUrl, std::move(m_staging)));
    }
    std::string beginReferenceTransform(std::string const& id) {
        return effects(m_core.beginReferenceTransform(id));
    }
    std::string updateReferencePlacement(std::string const& id, double x1, double y1, double x2, double y2) {
        return effects(m_core.updateReferencePlacement(id, x1, y1, x2, y2));
    }
    std::string commitReferenceTransform() { return effects(m_core.commitReferenceTransform()); }
    // Vector layers are drawn by the browser; their pixels replace the layer's.
    void replaceLayerPixels(std::string const& id) {
        // An unknown id does nothing; the staging raster is only read here, not moved.
        if (auto* r = m_core.layerPixels(id)) {
            r->clear();
            r->drawAtOrigin(m_staging.data(), m_staging.width(), m_staging.height());
        }
    }

    // Loading: parse, then the facade decodes each pending layer's picture into
    // the staging raster and draws it, then adopts the list.
    std::string parseDocument(std::string const& text) {
        // The layer limit bounds how many layers the parse keeps. Metas go into the core's pending
        // list and each layer's data string stays in m_pendingData at the same index; picture and
        // blank documents begin an empty load and keep only the picture URL.
        auto doc = pm::parseDocument(text, m_core.layerLimit());
        m_pictureUrl = doc.pictureDataUrl;
        std::vector<pm::LayerMeta> metas;
        m_pendingData.clear();
        for (auto& l : doc.layers) {
            metas.push_back(std::move(l.meta));
            m_pendingData.push_back(std::move(l.data));
        }
        if (doc.kind == pm::ParsedDocument::Kind::Layers)
            m_core.beginLoad(std::move(metas));
        else
            m_core.beginLoad({});
        char const* kind = doc.kind == pm::ParsedDocument::Kind::Layers    ? "layers"
                           : doc.kind == pm::ParsedDocument::Kind::Picture ? "picture"
                                                                           : "blank";
        // Besides the kind and layer count, the counts of what parsing repaired or dropped, so the
        // facade can report them.
        return dump(Json{{"kind", kind},
                         {"layers", m_pendingData.size()},
                         {"duplicateIds", doc.duplicateIds},
                         {"missingIds", doc.missingIds},
                         {"droppedLayers", doc.droppedLayers},
                         {"skippedElements", doc.skippedElements},
                         {"repairedRecords", doc.repairedRecords},
                         {"droppedRecords", doc.droppedRecords}});
    }
    std::string pictureDataUrl() const { return m_pictureUrl; }
    // Returns the text "null" for an index outside the pending list.
    std::string pendingLayer(int index) {
        auto* p = pending(index);
        if (!p)
            return "null";
        Json j = metaJson(p->meta);
        // The layer's encoded data from the parsed file, for the facade to decode into the staging
        // raster.
        j["data"] = m_pendingData[static_cast<size_t>(index)];
        j["referenceDataUrl"] =
            p->meta.referenceImage && p->meta.referenceImage->dataUrl ? *p->meta.referenceImage->dataUrl : "";
        return dump(j);
    }
    void setPendingLayerId(int index, std::string const& id) {
        // Lets the facade replace an id before adoption; an out-of-range index does nothing.
        if (auto* p = pending(index))
            p->meta.id = id;
    }
    void drawPendingPicture(int index) {
        auto* p = pending(index);
        if (!p)
            return;
        // Reference layers hand the staging raster to the core; other layers copy it onto their
        // own canvas.
        if (p->meta.isReference())
            m_core.drawReferencePicture(*p, std::move(m_staging));
        else
            p->canvas->drawAtOrigin(m_staging.data(), m_staging.width(), m_staging.height());
    }
    // The last loading step: the core takes the pending list as its layers.
    std::string adoptPending() { return effects(m_core.adoptPending()); }
    std::string loadBlank(bool withPicture) {
        // Without a picture the core gets null instead of the staging raster.
        return effects(m_core.loadBlank(withPicture ? &m_staging : nullptr));
    }
    std::string applyReference(std::string const& dataUrl) {
        return effects(m_core.applyReference(dataUrl, std::move(m_staging)));
    }

    // The layers named by `ids` (those still present, in the current order of
    // `ids`), each with the data URL encoded for it when the save began.
    std::string writeDocument(std::vector<std::string> const& ids,
                              std::vector<std::string> const& dataUrls) const {
        std::vector<pm::LayerMeta> metas;
        std::vector<std::string> urls;
        // ids and URLs pair by index up to the shorter list; an id the core no longer has is
        // skipped with its URL, so the two lists stay aligned.
        for (size_t i = 0; i < ids.size() && i < dataUrls.size(); ++i) {
            if (auto const* l = m_core.layer(ids[i])) {
                metas.push_back(l->meta);
                urls.push_back(dataUrls[i]);
            }
        }
        return pm::writeDocument(metas, urls);
    }

    // Views on wasm memory; valid until the next call that may grow memory.
    val layerPixels(std::string const& id) {
        // Null for an id the core does not know.
        auto* r = m_core.layerPixels(id);
        return r ? view(*r) : val::null();
    }
    val packTile(std::string const& id, int x, int y, int width, int height) {
        auto* r = m_core.layerPixels(id);
        if (!r)
            return val::null();
        // The requested block is clipped to the layer; when nothing is left, null is returned.
        auto rect =
            pm::clipToCanvas({double(x), double(y), double(width), double(height)}, r->width(), r->height());
        if (!rect)
            return val::null();
        // m_tile is reused by every call, so a returned view is only good until the next packTile.
        m_tile.resize(pm::blockBytes(rect->width, rect->height));
        r->readBlock(*rect, m_tile.data());
        return val(typed_memory_view(m_tile.size(), m_tile.data()));
    }
    std::string strokeTiles() const {
        Json list = Json::array();
        // strokeSnapshot is reached through a non-const reference; without a snapshot the list is
        // empty. Each captured tile becomes [x, y, width, height].
        if (auto* snap = const_cast<pm::SketchCore&>(m_core).strokeSnapshot())
            for (auto key : snap->capturedKeys()) {
                auto t = *snap->tile(key);
                list.push_back(Json::array({t.x, t.y, t.width, t.height}));
            }
        return dump(list);
    }
    // A cheap fingerprint of a layer's pixels, so unchanged layers keep their encoded PNG.
    std::string contentHash(std::string const& id) {
        // An unknown layer gives an empty text.
        auto* r = m_core.layerPixels(id);
        if (!r)
            return "";
        // The seed mixes in the byte size, so layers of different sizes hash apart even when their
        // bytes start the same.
        std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(r->byteSize());
        auto const* p = r->data();
        size_t n = r->byteSize() / 8;
        // Eight bytes per step; memcpy reads each word without needing alignment. After the
        // multiply, the shift by 29 folds high bits back into the low ones.
        for (size_t i = 0; i < n; ++i) {
            std::uint64_t w;
            std::memcpy(&w, p + i * 8, 8);
            h = (h ^ w) * 1099511628211ull;
            h ^= h >> 29;
        }
        // Bytes left past the last whole word are folded one at a time: with 36 bytes, 4 words
        // cover 32 and 4 bytes remain.
        for (size_t i = n * 8; i < r->byteSize(); ++i)
            h = (h ^ p[i]) * 1099511628211ull;
        char out[17];
        // 16 hex digits plus the terminator.
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
        return out;
    }
    val thumbnail(std::string const& id) { return view(m_core.layerThumbnail(id)); }
    val compositeCanvas() { return view(m_core.compositeCanvas()); }
    // Lets the facade size its canvas before it reads the preview pixels.
    std::string previewSize(int targetWidth) const {
        auto s = pm::thumbnailSize(m_core.width(), m_core.height(), targetWidth);
        return dump(Json::array({s.width, s.height}));
    }
    std::string stillSize(int longest) const {
        auto s = pm::stillSize(m_core.width(), m_core.height(), longest);
        return dump(Json::array({s.width, s.height}));
    }
    val preview(int targetWidth) { return view(m_core.preview(targetWidth)); }
    val still(int longest) { return view(m_core.still(longest)); }

    // ---- drawing tools ----

    // The tool fields the facade writes before every stroke step, as plain numbers.
    void setToolFields(int r, int g, int b, double brushSize, double opacity, double hardness) {
        // Only colour, size, opacity and hardness change; the brush and its tip keep their
        // settings.
        auto& s = m_tools.settings();
        s.color = {r, g, b};
        s.brushSize = brushSize;
        s.opacity = opacity;
        s.hardness = hardness;
    }
    // The selected brush: its stored record as JSON text ('' for none) and its id. The
    // record is normalised here once; the facade calls this only when the selection changes.
    void setBrush(std::string const& definitionText, std::string const& brushId) {
        auto& s = m_tools.settings();
        // Empty text or text that is not a JSON object clears the brush definition; the parse
        // never throws.
        auto j =
            definitionText.empty() ? nlohmann::json() : nlohmann::json::parse(definitionText, nullptr, false);
        if (j.is_object())
            s.brushDefinition = pm::brush::normalizeBrushSettings(j);
        else
            s.brushDefinition.reset();
        s.brushId = brushId;
    }

    // The tip picture arrives decoded: write RGBA into this view, then commit it.
    val brushTipStaging(int width, int height) {
        // Negative sides clamp to 0, giving an empty tip, which commitBrushTip treats as none.
        if (!pm::raster::Bitmap::fits(width, height))
            return val::null();
        m_tip.resize(std::max(0, width), std::max(0, height));
        return val(typed_memory_view(m_tip.pixels().size(), m_tip.pixels().data()));
    }
    void commitBrushTip(bool present) {
        auto& tip = m_tools.settings().brushTipImage;
        // A present flag with an empty tip also clears the setting.
        if (present && !m_tip.empty())
            tip = m_tip;
        else
            tip.reset();
    }
    std::string toolBeginStroke(double x, double y, double pressure, double time,
                                std::string const& pointerType, std::string const& strokeId, double seed) {
        std::optional<uint32_t> strokeSeed;
        // Seeds in [0, 2^32) become the stroke's seed; anything else, such as -1, means no seed.
        if (seed >= 0 && seed < 4294967296.0)
            strokeSeed = static_cast<uint32_t>(seed);
        return toolEffects(m_tools.beginStroke({x, y, pressure, time}, pointerType, strokeId, strokeSeed));
    }
    // Points as a Float64Array of x, y, pressure, time per point (a NaN time: none).
    std::string toolAddStrokePoints(val const& flat) {
        // Values group in fours and a trailing partial group is ignored: 10 values give 2 points.
        // A non-finite x or y drops the point, a non-finite pressure becomes 1, and a non-finite
        // time leaves it empty.
        auto values = convertJSArrayToNumberVector<double>(flat);
        std::vector<pm::tools::StrokePoint> list;
        list.reserve(values.size() / 4);
        for (size_t i = 0; i + 3 < values.size(); i += 4) {
            if (!std::isfinite(values[i]) || !std::isfinite(values[i + 1]))
                continue;
            pm::tools::StrokePoint p{
                values[i], values[i + 1], std::isfinite(values[i + 2]) ? values[i + 2] : 1.0, {}};
            if (std::isfinite(values[i + 3]))
                p.time = values[i + 3];
            list.push_back(p);
        }
        return toolEffects(m_tools.addStrokePoints(list));
    }
    bool strokeFramePending() const { return m_tools.framePending(); }
    std::string toolRenderFrame() { return toolEffects(m_tools.renderFrame()); }
    std::string toolEndStroke() { return toolEffects(m_tools.endStroke()); }
    std::string toolCancelStroke() { return toolEffects(m_tools.cancelStroke()); }
    double lastPressure() const { return m_tools.lastPressure(); }
    bool isDrawing() const { return m_tools.isDrawing(); }
    void setStabilizeAmount(double amount) { m_tools.setStabilizeAmount(amount); }
    void setMirror(std::string const& mode, double x, double y) {
        auto m = pm::tools::mirrorModeFromName(mode).value_or(pm::tools::MirrorMode::None);
        m_tools.setMirror(m, x, y);
    }
    // Takes a JSON array of point objects and returns one array of points for each mirrored copy.
    std::string mirroredPointSets(std::string const& points) const {
        auto list = readPoints(points);
        Json sets = Json::array();
        for (auto const& set : m_tools.mirroredPointSets(list)) {
            Json out = Json::array();
            for (auto const& p : set)
                out.push_back(pointJson(p));
            sets.push_back(std::move(out));
        }
        return dump(sets);
    }
    std::string performFill(std::string const& layerId, double x, double y, bool isBackground,
                            std::string const& fillId) {
        // The result carries attempted beside the effects, so the facade can tell a fill that was
        // not tried from one that changed nothing.
        auto result = m_tools.performFill(layerId, x, y, isBackground, fillId);
        Json j = effectsJson(result.effects);
        j["attempted"] = result.attempted;
        return dump(j);
    }
    std::string activeBrushSettings() const {
        auto settings = m_tools.activeBrushSettings();
        // The text "null" when no brush settings are active.
        return settings ? pm::brush::toJson(*settings).dump() : "null";
    }

    // ---- peers' events in a live session ----

    // Payloads arrive as the channel's JSON text and are read, bounded, by the core.
    std::string applyCollabStroke(std::string const& event, std::string const& payload) {
        // Strokes report tiles like local strokes do, so they use toolEffects.
        return toolEffects(m_peers.applyCollabStroke(event, payload));
    }
    std::string applyCollabFill(std::string const& payload) {
        return effects(m_peers.applyCollabFill(payload));
    }
    std::string applyCollabText(std::string const& event, std::string const& payload) {
        return effects(m_peers.applyCollabText(event, payload));
    }
    std::string applyCollabShape(std::string const& event, std::string const& payload) {
        return effects(m_peers.applyCollabShape(event, payload));
    }
    // The picture an event carries, when it is one worth decoding; '' otherwise. The
    // facade decodes it into `staging` and passes `withPicture` to the apply call.
    std::string collabPictureUrl(std::string const& event, std::string const& payload) const {
        // Unreadable events give an empty text, so the facade decodes nothing.
        auto read = pm::collab::read(event, payload);
        return read ? std::string(pm::collab::pictureUrlOf(*read)) : "";
    }
    std::string applyCollabLayer(std::string const& event, std::string const& payload, bool withPicture) {
        // Without a picture the applier gets null in place of the staging raster.
        return effects(m_peers.applyCollabLayer(event, payload, withPicture ? &m_staging : nullptr));
    }
    std::string applyCollabHistory(std::string const& event, std::string const& payload, bool withPicture) {
        return effects(m_peers.applyCollabHistory(event, payload, withPicture ? &m_staging : nullptr));
    }
    // The brushes peers' strokes may name: ids and their stored records, in order.
    void setCollabBrushes(std::vector<std::string> const& ids, std::vector<std::string> const& definitions) {
        // Ids and records pair by index up to the shorter list; a record that is not a JSON object
        // is skipped with its id.
        std::vector<std::pair<std::string, pm::brush::BrushSettings>> brushes;
        for (size_t i = 0; i < ids.size() && i < definitions.size(); ++i) {
            auto j = nlohmann::json::parse(definitions[i], nullptr, false);
            if (j.is_object())
                brushes.emplace_back(ids[i], pm::brush::normalizeBrushSettings(j));
        }
        m_peers.setCollabBrushes(std::move(brushes));
    }
    // A collaboration brush's tip picture, written into `brushTipStaging` first.
    void commitCollabBrushTip(std::string const& brushId, bool present) {
        // Without a picture an empty bitmap is passed for that brush.
        m_peers.setCollabBrushImage(brushId, present ? m_tip : pm::raster::Bitmap{});
    }

    void destroy() { m_core.destroy(); }
    // A raw pointer into this object, so it must not be used after the WasmCore is deleted;
    // registered with allow_raw_pointers.
    pm::SketchCore* document() { return &m_core; }

    // ---- layer PNGs (codec/PngRows.h): rows are filtered and unfiltered here,
    // deflated and inflated by the UI ----

    // The PNG-filtered rows of a layer's straight-alpha pixels; valid until the next call.
    val pngFilterLayer(std::string const& id) {
        // m_pngRows is shared with pngInput and pngUnfilter, so filtering another layer or calling
        // pngInput overwrites the returned rows.
        auto* r = m_core.layerPixels(id);
        if (!r)
            return val::null();
        auto w = static_cast<std::uint32_t>(r->width());
        auto h = static_cast<std::uint32_t>(r->height());
        // The buffer takes exactly the size the codec reports for this width and height.
        m_pngRows.resize(pm::codec::filteredSize(w, h));
        pm::codec::filterRgbaRows(r->data(), w, h, m_pngRows.data());
        return val(typed_memory_view(m_pngRows.size(), m_pngRows.data()));
    }
    // Where the UI writes inflated image data (after a 1024-byte RGBA palette) for `pngUnfilter`.
    val pngInput(int size) {
        // A negative size gives an empty buffer, which pngUnfilter then rejects as shorter than
        // the palette.
        m_pngRows.resize(static_cast<size_t>(std::max(0, size)));
        return val(typed_memory_view(m_pngRows.size(), m_pngRows.data()));
    }
    // Unfilters the input into the staging raster as RGBA8; false when it cannot be read.
    bool pngUnfilter(int width, int height, int colorType, int bitDepth) {
        // 1024 bytes hold 256 palette entries of 4 bytes each, at the front of the input.
        constexpr size_t paletteBytes = 1024;
        // Sizes must be positive and fit a raster, colour type and bit depth must fit in a byte,
        // and the input must at least hold the palette.
        if (width <= 0 || height <= 0 || colorType < 0 || colorType > 255 || bitDepth < 0 || bitDepth > 255 ||
            m_pngRows.size() < paletteBytes || !pm::rasterFits(width, height))
            return false;
        pm::codec::PngLayout layout{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                    static_cast<std::uint8_t>(colorType),
                                    static_cast<std::uint8_t>(bitDepth)};
        // The staging raster is replaced before decoding, so a failed read still leaves it fresh.
        m_staging = pm::Raster(width, height);
        return pm::codec::unfilterToRgba(m_pngRows.data() + paletteBytes, m_pngRows.size() - paletteBytes,
                                         layout, m_pngRows.data(), m_staging.data());
    }
    // Gives back the codec's buffer once a save or load is done.
    void pngRelease() { std::vector<std::uint8_t>().swap(m_pngRows); }

  private:
    pm::PendingLayer* pending(int index) {
        // beginLoad keeps the list inside the core; reach it through a fresh call-free accessor.
        auto& list = m_core.pendingLayers();
        // Null outside the core's pending list.
        return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[static_cast<size_t>(index)]
                                                                      : nullptr;
    }

    // Text that is not a JSON array gives no points; entries that are not objects with numeric x
    // and y are skipped, pressure defaults to 1, and time is set only when numeric.
    static std::vector<pm::tools::StrokePoint> readPoints(std::string const& text) {
        std::vector<pm::tools::StrokePoint> out;
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_array())
            return out;
        for (auto const& p : j) {
            if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() ||
                !p["y"].is_number())
                continue;
            pm::tools::StrokePoint point{
                p["x"].get<double>(), p["y"].get<double>(), p.value("pressure", 1.0), {}};
            if (p.contains("time") && p["time"].is_number())
                point.time = p["time"].get<double>();
            out.push_back(point);
        }
        return out;
    }
    static Json pointJson(pm::tools::StrokePoint const& p) {
        // An absent time is written as null.
        return Json{{"x", p.x},
                    {"y", p.y},
                    {"pressure", p.pressure},
                    {"time", p.time ? Json(*p.time) : Json(nullptr)}};
    }
    // Effects plus the captured tiles of one layer that the frame changed.
    static std::string toolEffects(pm::tools::ToolEffects const& fx) {
        // The effects plus the changed layer's id and its tiles as [x, y, width, height].
        Json j = effectsJson(fx.effects);
        j["tileLayerId"] = fx.tileLayerId;
        Json tiles = Json::array();
        for (auto const& t : fx.tiles)
            tiles.push_back(Json::array({t.x, t.y, t.width, t.height}));
        j["tiles"] = std::move(tiles);
        return dump(j);
    }

    static std::string effects(pm::Effects const& fx) { return dump(effectsJson(fx)); }
    static Json effectsJson(pm::Effects const& fx) { return pm::wasm::effectsJson(fx); }

    // Set once from the requested size; empty when it opened.
    std::string m_openError;
    pm::SketchCore m_core;
    // Built from m_core, so it must stay declared after it.
    pm::tools::ToolEngine m_tools{m_core};
    // Built from m_core and m_tools, so it must stay declared after both.
    pm::peers::CollabApplier m_peers{m_core, m_tools};
    // Written through brushTipStaging and read by commitBrushTip and commitCollabBrushTip.
    pm::raster::Bitmap m_tip;
    // The shared intake for browser-decoded pictures and unfiltered PNG rows; several calls move
    // it away or read it.
    pm::Raster m_staging;
    // Encoded layer data from the last parse, at the same index as the core's pending list.
    std::vector<std::string> m_pendingData;
    std::string m_pictureUrl;
    // Reused by packTile for each packed block.
    std::vector<std::uint8_t> m_tile;
    // Reused by the PNG filter and unfilter calls until pngRelease frees it.
    std::vector<std::uint8_t> m_pngRows;
};

// Brush picker strips: a stored brush record drawn with the preview defaults.
class BrushPreviewer {
  public:
    // The tip picture arrives decoded: write RGBA into this view before `render`.
    val tipStaging(int width, int height) {
        // Negative sides clamp to 0, which render treats as no tip.
        if (!pm::raster::Bitmap::fits(width, height))
            return val::null();
        m_tip.resize(std::max(0, width), std::max(0, height));
        return val(typed_memory_view(m_tip.pixels().size(), m_tip.pixels().data()));
    }
    // Returns [width, height] of the drawn preview, or an empty text for a record that
    // is not an object. The pixels stay readable through `pixels` until the next call.
    std::string render(std::string const& definitionText, bool withTip) {
        // The record is parsed without exceptions; the returned size tells the facade how to read
        // the pixels.
        auto raw = nlohmann::json::parse(definitionText, nullptr, false);
        if (!raw.is_object())
            return "";
        auto definition = pm::brush::normalizeBrushSettings(raw);
        auto size = pm::brush::brushPreviewSize(definition);
        // The canvas is resized to the preview size for this definition before drawing.
        m_canvas.resize(size.width, size.height);
        pm::brush::BrushImages images;
        // The tip is used only when asked for and when tipStaging wrote a non-empty picture.
        if (withTip && !m_tip.empty())
            images.tip = pm::raster::ConstBitmapView(m_tip);
        // m_scratch is reused across renders instead of being rebuilt each time.
        pm::brush::renderBrushPreview(m_canvas.view(), pm::brush::brushForPreview(definition, std::nullopt),
                                      images, m_scratch);
        return dump(Json::array({size.width, size.height}));
    }
    // A view onto the last render's pixels, sized by the canvas, not by the last tipStaging call.
    val pixels() { return val(typed_memory_view(m_canvas.pixels().size(), m_canvas.pixels().data())); }

  private:
    pm::raster::Bitmap m_tip;
    pm::raster::Bitmap m_canvas;
    pm::brush::BrushRenderScratch m_scratch;
};

} // namespace

EMSCRIPTEN_BINDINGS(pennymoth_core) {
    // Registered so that JavaScript can pass the string lists writeDocument and setCollabBrushes
    // take.
    register_vector<std::string>("StringList");
    // JavaScript sees WasmCore under the name SketchCore.
    class_<WasmCore>("SketchCore")
        .constructor<int, int>()
        .class_function("sizeError", &WasmCore::sizeError)
        .function("openError", &WasmCore::openError)
        .function("coreAddress", &WasmCore::coreAddress)
        .function("width", &WasmCore::width)
        .function("height", &WasmCore::height)
        .function("layers", &WasmCore::layers)
        .function("activeLayerId", &WasmCore::activeLayerId)
        .function("layerCounter", &WasmCore::layerCounter)
        .function("canAddLayer", &WasmCore::canAddLayer)
        .function("layerLimit", &WasmCore::layerLimit)
        .function("isDrawableLayer", &WasmCore::isDrawableLayer)
        .function("selectedTextLayerId", &WasmCore::selectedTextLayerId)
        .function("selectedShapeLayerId", &WasmCore::selectedShapeLayerId)
        .function("canUndo", &WasmCore::canUndo)
        .function("canRedo", &WasmCore::canRedo)
        .function("historyBytes", &WasmCore::historyBytes)
        .function("historyDepth", &WasmCore::historyDepth)
        .function("referenceDataUrl", &WasmCore::referenceDataUrl)
        .function("setTool", &WasmCore::setTool)
        .function("setCollab", &WasmCore::setCollab)
        .function("setApplyingRemote", &WasmCore::setApplyingRemote)
        .function("addLayer", &WasmCore::addLayer)
        .function("removeLayer", &WasmCore::removeLayer)
        .function("toggleLayerVisibility", &WasmCore::toggleLayerVisibility)
        .function("renameLayer", &WasmCore::renameLayer)
        .function("reorderLayer", &WasmCore::reorderLayer)
        .function("setLayerOpacity", &WasmCore::setLayerOpacity)
        .function("commitVectorTransform", &WasmCore::commitVectorTransform)
        .function("setActiveLayer", &WasmCore::setActiveLayer)
        .function("restoreActiveLayerAfterText", &WasmCore::restoreActiveLayerAfterText)
        .function("restoreActiveLayerAfterShape", &WasmCore::restoreActiveLayerAfterShape)
        .function("syncLayer", &WasmCore::syncLayer)
        .function("clearAll", &WasmCore::clearAll)
        .function("resetToBlankBackground", &WasmCore::resetToBlankBackground)
        .function("undo", &WasmCore::undo)
        .function("redo", &WasmCore::redo)
        .function("beginStroke", &WasmCore::beginStroke)
        .function("ensureStrokeArea", &WasmCore::ensureStrokeArea)
        .function("endStroke", &WasmCore::endStroke)
        .function("cancelStroke", &WasmCore::cancelStroke)
        .function("strokeTiles", &WasmCore::strokeTiles)
        .function("staging", &WasmCore::staging)
        .function("addReference", &WasmCore::addReference)
        .function("beginReferenceTransform", &WasmCore::beginReferenceTransform)
        .function("updateReferencePlacement", &WasmCore::updateReferencePlacement)
        .function("commitReferenceTransform", &WasmCore::commitReferenceTransform)
        .function("replaceLayerPixels", &WasmCore::replaceLayerPixels)
        .function("parseDocument", &WasmCore::parseDocument)
        .function("pictureDataUrl", &WasmCore::pictureDataUrl)
        .function("pendingLayer", &WasmCore::pendingLayer)
        .function("setPendingLayerId", &WasmCore::setPendingLayerId)
        .function("drawPendingPicture", &WasmCore::drawPendingPicture)
        .function("adoptPending", &WasmCore::adoptPending)
        .function("loadBlank", &WasmCore::loadBlank)
        .function("applyReference", &WasmCore::applyReference)
        .function("writeDocument", &WasmCore::writeDocument)
        .function("layerPixels", &WasmCore::layerPixels)
        .function("packTile", &WasmCore::packTile)
        .function("contentHash", &WasmCore::contentHash)
        .function("thumbnail", &WasmCore::thumbnail)
        .function("compositeCanvas", &WasmCore::compositeCanvas)
        .function("previewSize", &WasmCore::previewSize)
        .function("stillSize", &WasmCore::stillSize)
        .function("preview", &WasmCore::preview)
        .function("still", &WasmCore::still)
        .function("setToolFields", &WasmCore::setToolFields)
        .function("setBrush", &WasmCore::setBrush)
        .function("brushTipStaging", &WasmCore::brushTipStaging)
        .function("commitBrushTip", &WasmCore::commitBrushTip)
        .function("toolBeginStroke", &WasmCore::toolBeginStroke)
        .function("toolAddStrokePoints", &WasmCore::toolAddStrokePoints)
        .function("strokeFramePending", &WasmCore::strokeFramePending)
        .function("toolRenderFrame", &WasmCore::toolRenderFrame)
        .function("toolEndStroke", &WasmCore::toolEndStroke)
        .function("toolCancelStroke", &WasmCore::toolCancelStroke)
        .function("lastPressure", &WasmCore::lastPressure)
        .function("isDrawing", &WasmCore::isDrawing)
        .function("setStabilizeAmount", &WasmCore::setStabilizeAmount)
        .function("setMirror", &WasmCore::setMirror)
        .function("mirroredPointSets", &WasmCore::mirroredPointSets)
        .function("performFill", &WasmCore::performFill)
        .function("activeBrushSettings", &WasmCore::activeBrushSettings)
        .function("applyCollabStroke", &WasmCore::applyCollabStroke)
        .function("applyCollabFill", &WasmCore::applyCollabFill)
        .function("applyCollabText", &WasmCore::applyCollabText)
        .function("applyCollabShape", &WasmCore::applyCollabShape)
        .function("collabPictureUrl", &WasmCore::collabPictureUrl)
        .function("applyCollabLayer", &WasmCore::applyCollabLayer)
        .function("applyCollabHistory", &WasmCore::applyCollabHistory)
        .function("setCollabBrushes", &WasmCore::setCollabBrushes)
        .function("commitCollabBrushTip", &WasmCore::commitCollabBrushTip)
        .function("destroy", &WasmCore::destroy)
        .function("document", &WasmCore::document, allow_raw_pointers())
        .function("pngFilterLayer", &WasmCore::pngFilterLayer)
        .function("pngInput", &WasmCore::pngInput)
        .function("pngUnfilter", &WasmCore::pngUnfilter)
        .function("pngRelease", &WasmCore::pngRelease);
    // A separate object for picker previews, so drawing them does not touch any document's
    // buffers.
    class_<BrushPreviewer>("BrushPreviewer")
        .constructor<>()
        .function("tipStaging", &BrushPreviewer::tipStaging)
        .function("render", &BrushPreviewer::render)
        .function("pixels", &BrushPreviewer::pixels);
}
