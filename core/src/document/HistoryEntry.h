/*
 * One undo record. Its kind decides which fields are used: stroke and layer-pixel entries keep one
 * layer's tile diff, while structure entries keep the layer metadata from before and after, plus
 * tile sets per layer id. byteSize adds up only pixel blocks and feeds the history's memory
 * budget.
 */
#pragma once

#include "document/Layer.h"
#include "document/TileDiff.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pm {

enum class EntryKind { Stroke, LayerPixels, Structure };

struct LayerPixelsRecord {
    std::optional<TileSet> before;
    std::optional<TileSet> after;
};

struct HistoryEntry {
    EntryKind kind = EntryKind::Stroke;

    // stroke and layerPixels
    std::string layerId;
    TileDiff diff;
    std::optional<std::string> collabStrokeId;

    // layerPixels ("fill", "marquee", "marquee-delete") and structure (optional)
    std::string label;

    // structure
    std::vector<LayerMeta> before;
    std::vector<LayerMeta> after;
    std::map<std::string, LayerPixelsRecord> pixels;
    bool collabClear = false;

    // Pixel blocks only; metadata is not counted.
    size_t byteSize() const {
        // For a structure entry, the sum covers each side of each record that is present.
        if (kind != EntryKind::Structure)
            return diff.byteSize();
        size_t total = 0;
        for (auto const& [id, record] : pixels) {
            if (record.before)
                total += record.before->byteSize();
            if (record.after)
                total += record.after->byteSize();
        }
        return total;
    }
};

} // namespace pm
