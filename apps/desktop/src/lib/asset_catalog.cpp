/*
 * Maps request paths to embedded files and inflates them on demand. serve normalises the path and
 * finds it by linear search in the index, falling back to the entry document. It then passes the
 * entry to inflate, which checks it against the blob and decompresses it with zlib into a new
 * string on every call. mime_type_for picks the content type from the path's last extension.
 * Nothing is cached, so each serve pays the full decompression again.
 */
#include "lib/asset_catalog.h"

#include <algorithm>
#include <array>
#include <utility>
#include <zlib.h>

namespace pm::desktop {

std::string_view mime_type_for(std::string_view path) {
    // Suffixes include their dot and are lower case. Lookup is a linear scan, so the first equal
    // suffix wins.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
        {".xml", "application/xml"},
        {".webmanifest", "application/manifest+json"},
        {".tif", "image/tiff"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last dot of the final path segment counts. "/v1.2/readme" has no dot in "readme"
    // and gets octet-stream, and "archive.tar.gz" is looked up as ".gz", which is unknown.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    // ASCII upper case is lowered by adding 32, so "Photo.JPG" becomes ".jpg" and maps to
    // image/jpeg. Other bytes are left alone.
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (auto const& [suffix, type] : types) {
        if (suffix == extension)
            return type;
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> AssetCatalog::inflate(EmbeddedAsset const& asset) const {
    // Written as a subtraction so that offset plus compressed size can never overflow. An entry
    // pointing past the blob yields nothing rather than reading out of bounds.
    if (asset.offset > m_blob.size() || asset.compressed_size > m_blob.size() - asset.offset)
        return std::nullopt;
    std::string bytes(asset.size, '\0');
    uLongf length = static_cast<uLongf>(asset.size);
    int status = uncompress(reinterpret_cast<Bytef*>(bytes.data()), &length, m_blob.data() + asset.offset,
                            static_cast<uLong>(asset.compressed_size));
    // The inflated length must equal the recorded size exactly. A shorter stream or a mismatched
    // index entry is treated as corrupt.
    if (status != Z_OK || length != asset.size)
        return std::nullopt;
    return ServedAsset{std::string(asset.path), mime_type_for(asset.path), std::move(bytes)};
}

std::optional<ServedAsset> AssetCatalog::serve(std::string_view request_path) const {
    // An empty request or "/" means the entry document. A path without a leading slash gets one,
    // so "about" is looked up as "/about".
    std::string path(request_path.empty() || request_path == "/" ? "/index.html" : request_path);
    if (path.front() != '/')
        path.insert(path.begin(), '/');
    auto find = [&](std::string_view wanted) {
        return std::find_if(m_index.begin(), m_index.end(),
                            [&](EmbeddedAsset const& a) { return a.path == wanted; });
    };
    // Matching is by exact, case-sensitive comparison with the index path.
    auto it = find(path);
    if (it == m_index.end())
        it = find("/index.html");
    if (it == m_index.end())
        return std::nullopt;
    return inflate(*it);
}

} // namespace pm::desktop
