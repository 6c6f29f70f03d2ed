/*
 * Tests the catalog that serves the embedded web front end from one zlib-compressed blob. Packed
 * builds that blob and its index in the layout the catalog reads. This lets serve be checked for
 * real inflation, MIME types and the fallback to the entry document.
 */
#include "lib/asset_catalog.h"

#include <gtest/gtest.h>
#include <vector>
#include <zlib.h>

using namespace pm::desktop;

namespace {

struct Packed {
    std::vector<unsigned char> blob;
    std::vector<EmbeddedAsset> index;

    // Compresses the content at level 9 and appends it. The index entry records the path, the
    // offset where it starts in the blob, the compressed length and the original length.
    void add(std::string_view path, std::string const& content) {
        uLongf bound = compressBound(static_cast<uLong>(content.size()));
        std::vector<unsigned char> out(bound);
        // compress2 shrinks bound to the bytes actually written, so only that many are copied into
        // the blob.
        compress2(out.data(), &bound, reinterpret_cast<Bytef const*>(content.data()),
                  static_cast<uLong>(content.size()), 9);
        index.push_back({path, blob.size(), bound, content.size()});
        blob.insert(blob.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bound));
    }
};

} // namespace

TEST(AssetCatalog, ServesKnownPathsAndTheEntryDocumentForEverythingElse) {
    Packed packed;
    packed.add("/index.html", "<!doctype html><title>Pennymoth</title>");
    packed.add("/assets/index-abc.js", std::string(10000, 'j'));
    packed.add("/assets/core.wasm", std::string("\0asm", 4));
    AssetCatalog catalog(packed.index, packed.blob);

    auto script = catalog.serve("/assets/index-abc.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->bytes, std::string(10000, 'j'));
    EXPECT_EQ(script->mime_type, "text/javascript");
    EXPECT_EQ(catalog.serve("/assets/core.wasm")->mime_type, "application/wasm");

    // Unknown routes, an empty path, missing assets and a path with .. all fall back to
    // /index.html, so client-side routes still load the app.
    for (auto path : {"/", "", "/library/sketch/42", "/assets/missing.js", "/../etc/passwd"}) {
        auto served = catalog.serve(path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->path, "/index.html") << path;
        EXPECT_EQ(served->mime_type, "text/html");
    }
}

TEST(AssetCatalog, CorruptOrMissingEntryDocumentServesNothing) {
    Packed packed;
    packed.add("/index.html", "hello");
    // Flipping one byte in the middle of the stream breaks decompression of the entry document.
    // Without that document no fallback is possible, so serve returns nothing even for /.
    packed.blob[packed.blob.size() / 2] ^= 0xFF;
    EXPECT_FALSE(AssetCatalog(packed.index, packed.blob).serve("/"));
    EXPECT_FALSE(AssetCatalog({}, {}).serve("/"));
}

// Extension matching ignores case, and a dot in a folder name is not taken as an extension.
TEST(AssetCatalog, MimeTypesForTheDocumentsFiles) {
    std::pair<char const*, char const*> const cases[] = {
        {"/a.css", "text/css"},
        {"/a/b.mjs", "text/javascript"},
        {"/f.TTF", "font/ttf"},
        {"/f.woff2", "font/woff2"},
        {"/i.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/i.svg", "image/svg+xml"},
        {"/noext", "application/octet-stream"},
        {"/dir.v1/file", "application/octet-stream"},
    };
    for (auto const& [path, type] : cases)
        EXPECT_EQ(mime_type_for(path), type) << path;
}
