#pragma once

#include "document/Layer.h"

#include <string>
#include <string_view>
#include <vector>

namespace pm {

// What a stored sketch text turned out to be, already checked field by field.
struct ParsedLayer {
    LayerMeta meta; // an empty id means the caller must give it a fresh one
    std::string data;
};

struct ParsedDocument {
    enum class Kind { Layers, Picture, Blank };
    Kind kind = Kind::Blank;
    std::vector<ParsedLayer> layers;
    std::string pictureDataUrl; // Kind::Picture: the whole sketch as one older-style picture
    int duplicateIds = 0;       // later layers that repeated an earlier id
    int missingIds = 0;
    int droppedLayers = 0;   // layers past what the document's memory can hold
    int skippedElements = 0; // elements that were not layer records at all
    int repairedRecords = 0; // text and shape records with fields that had to be mended
    int droppedRecords =
        0; // text and shape records that are missing or describe no shape (the layer keeps its pixels)
};

// Never throws: anything that is not a usable version-1 document opens blank.
// `maxLayers` bounds how many layer rasters a load may allocate.
ParsedDocument parseDocument(std::string_view text, size_t maxLayers);

// How many document-size layers fit in the memory a sketch may use.
size_t layerLimitFor(int width, int height);

std::string writeDocument(std::vector<LayerMeta> const& layers, std::vector<std::string> const& dataUrls);

} // namespace pm
