#pragma once

#include <string>
#include <vector>

namespace pm {

// A collaboration event to broadcast. When `pixelsLayerId` is set, the sender
// adds `pixelsDataUrl` to the payload with that layer's pixels as a PNG data URL
// (encoding belongs to the browser), or empty text when the layer is gone.
struct CollabEvent {
    std::string name;
    std::string payload; // JSON object text
    std::string pixelsLayerId;
};

// What an operation asks its caller to do once it returns: the core never calls out.
struct Effects {
    bool layersChanged = false;
    bool historyChanged = false;
    bool selectionChanged = false;
    bool dirty = false;
    bool render = false;
    std::vector<std::string> uploads;    // whole layers to upload to their textures
    std::vector<std::string> thumbnails; // layers whose thumbnails to refresh
    std::vector<std::string> rasterize;  // text and shape layers to redraw from their records
    std::vector<CollabEvent> events;

    void upload(std::string const& id) { addOnce(uploads, id); }
    void thumbnail(std::string const& id) { addOnce(thumbnails, id); }
    void redraw(std::string const& id) { addOnce(rasterize, id); }

    // Takes on what a later step asks for too, events after ours.
    void merge(Effects const& later) {
        layersChanged |= later.layersChanged;
        historyChanged |= later.historyChanged;
        selectionChanged |= later.selectionChanged;
        dirty |= later.dirty;
        render |= later.render;
        for (auto const& id : later.uploads)
            upload(id);
        for (auto const& id : later.thumbnails)
            thumbnail(id);
        for (auto const& id : later.rasterize)
            redraw(id);
        events.insert(events.end(), later.events.begin(), later.events.end());
    }

  private:
    static void addOnce(std::vector<std::string>& list, std::string const& id) {
        for (auto const& existing : list)
            if (existing == id)
                return;
        list.push_back(id);
    }
};

} // namespace pm
