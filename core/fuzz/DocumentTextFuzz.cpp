// Feeds arbitrary text to the sketch document reader, then writes what it
// accepted and reads that again: the second read must keep every layer.
#include "document/DocumentFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto doc = pm::parseDocument(text, 64);
    if (doc.kind != pm::ParsedDocument::Kind::Layers)
        return 0;
    std::vector<pm::LayerMeta> metas;
    std::vector<std::string> urls;
    for (auto& l : doc.layers) {
        if (l.meta.id.empty())
            l.meta.id = "fresh-" + std::to_string(metas.size());
        metas.push_back(l.meta);
        urls.push_back(l.data);
    }
    auto again = pm::parseDocument(pm::writeDocument(metas, urls), 64);
    if (again.layers.size() != metas.size())
        std::abort();
    for (size_t i = 0; i < metas.size(); ++i)
        if (again.layers[i].meta.opacity != metas[i].opacity || again.layers[i].meta.name != metas[i].name)
            std::abort();
    return 0;
}
