#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pm::desktop {

// One file of the embedded document: its path ("/assets/app.js") and where
// its deflated bytes sit in the blob.
struct EmbeddedAsset {
    std::string_view path;
    std::size_t offset;
    std::size_t compressed_size;
    std::size_t size;
};

// Generated at build time from the built document (or the placeholder).
std::span<EmbeddedAsset const> embedded_asset_index();
std::span<unsigned char const> embedded_asset_blob();
// The product's 128 x 128 RGBA window icon as PNG bytes.
std::span<unsigned char const> embedded_window_icon();

std::string_view mime_type_for(std::string_view path);

struct ServedAsset {
    std::string path;
    std::string_view mime_type;
    std::string bytes;
};

// Serves the document by path; an unknown path gets the entry document so
// the page's own router can take over.
class AssetCatalog {
  public:
    AssetCatalog(std::span<EmbeddedAsset const> index, std::span<unsigned char const> blob)
        : m_index(index), m_blob(blob) {}

    // Nothing only when even "/index.html" is missing or corrupt.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

  private:
    std::optional<ServedAsset> inflate(EmbeddedAsset const& asset) const;

    std::span<EmbeddedAsset const> m_index;
    std::span<unsigned char const> m_blob;
};

} // namespace pm::desktop
