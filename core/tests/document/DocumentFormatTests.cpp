/*
 * Tests the layer document format. writeDocument turns layer metadata and pixel data URLs into
 * version-1 JSON, and parseDocument reads text back into a ParsedDocument. The second argument to
 * parseDocument is the most layers it keeps. Reading never fails. Text it cannot use becomes
 * Kind::Blank, and a bare data URL becomes Kind::Picture. Within the layers list, bad fields are
 * repaired and bad records are dropped or turned into plain raster layers. Counters on the result
 * report how many records were repaired, dropped or skipped, and how many ids were duplicated or
 * missing.
 */
#include "document/DocumentFormat.h"

#include <gtest/gtest.h>

using namespace pm;
using Kind = ParsedDocument::Kind;

namespace {

LayerMeta meta(std::string id, std::string name) {
    LayerMeta m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

} // namespace

TEST(DocumentFormat, WritesTheKeysOfEachKindInOrder) {
    LayerMeta bg = meta("layer-1", "Background");
    bg.kind = LayerKind::Background;
    LayerMeta ref = meta("r", "Reference");
    ref.kind = LayerKind::Reference;
    ref.referenceImage = ReferencePlacement{std::make_shared<std::string const>("data:image/png;base64,QQ"),
                                            -140, 0, 1280.5, 720};
    LayerMeta text = meta("t", "Hello");
    text.opacity = 43;
    text.kind = LayerKind::Text;
    text.text =
        R"j({"content":"a\nb","x":1,"y":2,"fontSize":20,"color":"rgb(1,2,3)","bold":false,"italic":true})j";
    // Pixel data URLs are paired with the layers by position.
    std::string out = writeDocument({bg, ref, text}, {"data:image/png;base64,AA", "data:r", "data:t"});
    // The prefix fixes both the key order and the default values written for a background layer.
    EXPECT_TRUE(out.starts_with(
        R"({"__v":1,"layers":[{"id":"layer-1","name":"Background","visible":true,"opacity":100,)"
        R"("isBackground":true,"isReference":false,"isText":false,"isShape":false,"data":"data:)"));
    EXPECT_NE(
        out.find(R"("referenceImage":{"dataUrl":"data:image/png;base64,QQ","x":-140,"y":0,"width":1280.5,)"),
        std::string::npos);
    // No layer is a shape, so the shape key must not be written at all.
    EXPECT_EQ(out.find(R"("shape")"), std::string::npos);

    auto parsed = parseDocument(out, 100);
    ASSERT_EQ(parsed.kind, Kind::Layers);
    ASSERT_EQ(parsed.layers.size(), 3u);
    EXPECT_EQ(parsed.layers[0].data, "data:image/png;base64,AA");
    EXPECT_EQ(parsed.layers[1].meta.referenceImage->width, 1280.5);
    EXPECT_EQ(parsed.layers[2].meta.opacity, 43);
    // The text record is kept as the exact string given, including the escaped newline.
    EXPECT_EQ(parsed.layers[2].meta.text, text.text);
    // Written again, the text is the same.
    std::vector<LayerMeta> metas;
    for (auto const& l : parsed.layers)
        metas.push_back(l.meta);
    // Metadata that has been parsed must write out to the same text as the original, so a load
    // followed by a save changes nothing.
    EXPECT_EQ(writeDocument(metas, {"data:image/png;base64,AA", "data:r", "data:t"}),
              writeDocument({bg, ref, text}, {"data:image/png;base64,AA", "data:r", "data:t"}));
}

TEST(DocumentFormat, ReadsHostileTextWithoutFailing) {
    struct Case {
        char const* name;
        std::string text;
        Kind kind;
        size_t layers;
    };
    std::string deep(100000, '[');
    Case cases[] = {
        {"version 2", R"({"__v":2,"layers":[{"id":"a"}]})", Kind::Blank, 0},
        {"no layers", R"({"__v":1,"layers":[]})", Kind::Blank, 0},
        {"layers not a list", R"({"__v":1,"layers":{"id":"a"}})", Kind::Blank, 0},
        {"version as text", R"({"__v":"1","layers":[{"id":"a"}]})", Kind::Blank, 0},
        {"plain words", "hello there", Kind::Blank, 0},
        {"truncated", R"({"__v":1,"layers":[{"id":"a")", Kind::Blank, 0},
        {"deep nesting", "{\"__v\":1,\"layers\":" + deep, Kind::Blank, 0},
        {"old picture", "  data:image/png;base64,AAAA", Kind::Picture, 0},
        {"only junk elements", R"({"__v":1,"layers":[1,"x",null,[]]})", Kind::Blank, 0},
        {"junk beside a layer", R"({"__v":1,"layers":[1,{"id":"a"}]})", Kind::Layers, 1},
    };
    for (auto const& c : cases) {
        auto doc = parseDocument(c.text, 100);
        EXPECT_EQ(doc.kind, c.kind) << c.name;
        EXPECT_EQ(doc.layers.size(), c.layers) << c.name;
    }
}

TEST(DocumentFormat, RepairsFieldsOfWrongTypeOrRange) {
    // A field of the wrong type falls back to its default instead of being converted: name 7
    // becomes "Layer", "no" becomes visible, "50" gives opacity 100, and 1 is not a background
    // flag.
    auto doc = parseDocument(R"({"__v":1,"layers":[
        {"id":"a","name":7,"visible":"no","opacity":"50","isBackground":1},
        {"id":"a","name":"dup","opacity":-20},
        {"name":"no id","opacity":1e308},
        {"id":"t","isText":true,"data":"data:x"},
        {"id":"s","isShape":true,"shape":{"type":"line"},"data":"data:y"},
        {"id":"r","isReference":true,"referenceImage":{"dataUrl":"data:z","x":"0","y":0,"width":1,"height":1}}
    ]})",
                             100);
    ASSERT_EQ(doc.layers.size(), 6u);
    auto const& a = doc.layers[0].meta;
    EXPECT_EQ(a.name, "Layer");
    EXPECT_TRUE(a.visible);
    EXPECT_EQ(a.opacity, 100);
    EXPECT_FALSE(a.isBackground());
    // The second "a" is cleared to "" and counted in duplicateIds.
    EXPECT_EQ(doc.layers[1].meta.id, ""); // the duplicate gets a fresh id from the caller
    // Opacity -20 is raised to the lowest allowed value of 1.
    EXPECT_EQ(doc.layers[1].meta.opacity, 1);
    // A layer with no id is kept and counted in missingIds; its opacity of 1e308 becomes 100.
    EXPECT_EQ(doc.layers[2].meta.opacity, 100);
    EXPECT_EQ(doc.duplicateIds, 1);
    EXPECT_EQ(doc.missingIds, 1);
    // A text flag without a record is a raster layer that keeps its pixels.
    EXPECT_FALSE(doc.layers[3].meta.isText());
    EXPECT_EQ(doc.layers[3].data, "data:x");
    // A shape is redrawn from its record, so its stored pixels are not read.
    EXPECT_TRUE(doc.layers[4].meta.isShape());
    EXPECT_EQ(doc.layers[4].data, "");
    EXPECT_TRUE(doc.layers[5].meta.isReference());
    // A reference whose placement has a string x keeps its kind but loses the placement.
    EXPECT_FALSE(doc.layers[5].meta.referenceImage.has_value());
}

TEST(DocumentFormat, BoundsTheNumberOfLayers) {
    std::string text = R"({"__v":1,"layers":[)";
    for (int i = 0; i < 5000; ++i)
        text.append(i ? "," : "").append(R"({"id":"l)").append(std::to_string(i)).append(R"("})");
    text += "]}";
    // The limit for a 3840x2160 canvas is at least 50 layers. The 5000 records are cut to that
    // limit, and the rest are counted in droppedLayers.
    auto doc = parseDocument(text, layerLimitFor(3840, 2160));
    EXPECT_EQ(doc.layers.size(), layerLimitFor(3840, 2160));
    EXPECT_EQ(doc.droppedLayers, 5000 - static_cast<int>(doc.layers.size()));
    EXPECT_GE(layerLimitFor(3840, 2160), 50u);
    // The smallest canvas allows 1000 layers.
    EXPECT_EQ(layerLimitFor(1, 1), 1000u);
}

// One damaged record per document: what the load report counts, and what the layer
// becomes. Damage is mended when the record still says what to draw; otherwise the
// layer keeps its stored pixels as a plain layer.
TEST(DocumentFormat, LoadReportCountsRepairedAndDroppedRecords) {
    // Ten megabytes of text content; the stored text must come out at 70 KiB or less.
    std::string const huge(10 * 1024 * 1024, 'x');
    struct Case {
        std::string name;
        std::string layer; // one element of "layers"
        int repaired;
        int dropped;
        LayerKind kind;
    } cases[] = {
        {"sound shape", R"({"id":"a","isShape":true,"shape":{"type":"star","x1":0,"y1":0,"x2":9,"y2":9}})", 0,
         0, LayerKind::Shape},
        {"NaN sizes (written as null)",
         R"({"id":"a","isShape":true,"shape":{"type":"rect","x1":null,"y1":0,"x2":null,"y2":5}})", 1, 0,
         LayerKind::Shape},
        {"sizes far off any canvas",
         R"({"id":"a","isShape":true,"shape":{"type":"ellipse","x1":0,"y1":0,"x2":1e300,"y2":5}})", 1, 0,
         LayerKind::Shape},
        {"size as text",
         R"({"id":"a","isShape":true,"shape":{"type":"rect","x1":0,"y1":0,"x2":"NaN","y2":5}})", 1, 0,
         LayerKind::Shape},
        {"path with one anchor",
         R"({"id":"a","isShape":true,"shape":{"type":"path","anchors":[{"x":0,"y":0}]},"data":"data:p"})", 0,
         1, LayerKind::Raster},
        {"unknown shape type", R"({"id":"a","isShape":true,"shape":{"type":"blob"},"data":"data:p"})", 0, 1,
         LayerKind::Raster},
        {"shape flag without a record", R"({"id":"a","isShape":true,"shape":"circle","data":"data:p"})", 0, 1,
         LayerKind::Raster},
        {"text of ten megabytes",
         R"({"id":"a","isText":true,"text":{"content":")" + huge + R"(","x":0,"y":9,"fontSize":20}})", 1, 0,
         LayerKind::Text},
        {"text size NaN", R"({"id":"a","isText":true,"text":{"content":"hi","x":0,"y":9,"fontSize":null}})",
         1, 0, LayerKind::Text},
        // The renderer draws it with the fallback font; the record stays as it was.
        {"font that does not exist",
         R"({"id":"a","isText":true,"text":{"content":"hi","x":0,"y":9,"fontSize":20,"userFontId":"no-such-font"}})",
         0, 0, LayerKind::Text},
        {"text flag without a record", R"({"id":"a","isText":true})", 0, 1, LayerKind::Raster},
    };
    for (auto const& c : cases) {
        // Each case is a document with exactly one layer and a layer limit of 10.
        ParsedDocument doc = parseDocument(R"({"__v":1,"layers":[)" + c.layer + "]}", 10);
        ASSERT_EQ(doc.layers.size(), 1u) << c.name;
        EXPECT_EQ(doc.repairedRecords, c.repaired) << c.name;
        EXPECT_EQ(doc.droppedRecords, c.dropped) << c.name;
        LayerMeta const& m = doc.layers[0].meta;
        EXPECT_EQ(m.kind, c.kind) << c.name;
        // A record dropped to raster keeps the data URL stored beside it, or none if there was
        // none.
        if (c.kind == LayerKind::Raster) {
            EXPECT_EQ(doc.layers[0].data, c.layer.find("data:p") != std::string::npos ? "data:p" : "")
                << c.name;
        }
        if (m.isText()) {
            EXPECT_LE(m.text->size(), 70u * 1024) << c.name;
        }
        if (m.isShape()) { // what is stored reads back without further repair
            // A shape record that has been repaired is written out and parsed again, and must need
            // no further repair.
            EXPECT_EQ(parseDocument(writeDocument({m}, {""}), 10).repairedRecords, 0) << c.name;
        }
    }
}

// A number beyond a double's range once made the JSON reader reject the whole
// document. Now only the record holding it is mended or dropped, and counted.
TEST(DocumentFormat, NumbersBeyondADoubleCostOnlyTheirRecord) {
    struct Case {
        std::string name;
        std::string layer;
        int repaired;
        int dropped;
        LayerKind kind;
    } cases[] = {
        {"shape size", R"({"id":"a","isShape":true,"shape":{"type":"rect","x1":0,"y1":0,"x2":1e999,"y2":5}})",
         1, 0, LayerKind::Shape},
        {"negative, twice in one record",
         R"({"id":"a","isShape":true,"shape":{"type":"rect","x1":-1e999,"y1":-1E+999,"x2":9,"y2":5}})", 1, 0,
         LayerKind::Shape},
        {"path anchor",
         R"({"id":"a","isShape":true,"shape":{"type":"path","anchors":[{"x":1e999,"y":0},{"x":5,"y":5}]}})",
         1, 0, LayerKind::Shape},
        {"text size", R"({"id":"a","isText":true,"text":{"content":"hi","x":0,"y":9,"fontSize":-1e999}})", 1,
         0, LayerKind::Text},
        {"unknown shape type",
         R"({"id":"a","isShape":true,"shape":{"type":"blob","x1":1e999},"data":"data:p"})", 0, 1,
         LayerKind::Raster},
        {"layer opacity", R"({"id":"a","opacity":1e999,"data":"data:p"})", 1, 0, LayerKind::Raster},
        {"integer of 400 digits", R"({"id":"a","opacity":)" + std::string(400, '9') + "}", 1, 0,
         LayerKind::Raster},
        {"reference placement",
         R"({"id":"a","isReference":true,"referenceImage":{"dataUrl":"d","x":1e999,"y":0,"width":1,"height":1}})",
         1, 0, LayerKind::Reference},
        {"inside a string it is only text", R"({"id":"a","name":"1e999 \"1e999\"","data":"data:p"})", 0, 0,
         LayerKind::Raster},
    };
    for (auto const& c : cases) {
        // 1e999 overflows a double; only the record containing it should be affected.
        ParsedDocument doc = parseDocument(R"({"__v":1,"layers":[)" + c.layer + "]}", 10);
        ASSERT_EQ(doc.kind, Kind::Layers) << c.name;
        ASSERT_EQ(doc.layers.size(), 1u) << c.name;
        EXPECT_EQ(doc.repairedRecords, c.repaired) << c.name;
        EXPECT_EQ(doc.droppedRecords, c.dropped) << c.name;
        EXPECT_EQ(doc.layers[0].meta.kind, c.kind) << c.name;
        EXPECT_EQ(doc.layers[0].meta.id, "a") << c.name;
    }
    // A 1e999 in a field the layer does not use still leaves the name as stored, quotes included.
    auto name = parseDocument(R"({"__v":1,"layers":[{"id":"a","name":"1e999 \"1e999\"","x":1e999}]})", 10);
    EXPECT_EQ(name.layers.at(0).meta.name, "1e999 \"1e999\"");

    // Among sound layers, each damaged one is counted once and the rest load as stored.
    auto doc = parseDocument(R"({"__v":1,"extra":[1e999],"layers":[{"id":"a","opacity":40},
        {"id":"b","opacity":1e999,"visible":-1e999},{"id":"c","opacity":60},1e999,
        {"id":"d","isShape":true,"shape":{"type":"star","x1":0,"y1":0,"x2":1e999,"y2":9}}]})",
                             10);
    ASSERT_EQ(doc.layers.size(), 4u);
    EXPECT_EQ(doc.layers[0].meta.opacity, 40);
    // The overflowing opacity falls back to 100.
    EXPECT_EQ(doc.layers[1].meta.opacity, 100);
    EXPECT_EQ(doc.layers[2].meta.opacity, 60);
    EXPECT_TRUE(doc.layers[3].meta.isShape());
    // The two repaired records are b and d.
    EXPECT_EQ(doc.repairedRecords, 2);
    EXPECT_EQ(doc.skippedElements, 1);
    // An unreadable version is still no document.
    EXPECT_EQ(parseDocument(R"({"__v":1e999,"layers":[{"id":"a"}]})", 10).kind, Kind::Blank);
}
