/*
 * Tests the collab event codec, which turns typed events into a named message with a JSON payload
 * and back. write produces the message and read parses it into an optional Event. A failed read
 * refuses the whole payload; fields that are out of range are clamped, replaced or dropped
 * instead. The tests also check that a read followed by a write gives the same payload byte for
 * byte. senderOf, kindOf and pictureUrlOf are checked on events that have been read back.
 */
#include "collab/CollabEvents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace pm;
using namespace pm::collab;
using Json = nlohmann::json;

namespace {

// Dumps the JSON to text first, so every test goes through the same text parser that peer messages
// reach.
std::optional<Event> readJson(std::string_view name, Json const& payload) {
    return read(name, payload.dump());
}

} // namespace

TEST(CollabEvents, EveryEventSurvivesWriteThenRead) {
    StrokeBegin begin;
    begin.strokeId = "s-1";
    begin.layerId = "layer-2";
    begin.tool = Tool::Brush;
    begin.color = {10, 20, 30};
    begin.brushSize = 33.25;
    // This sums to 0.30000000000000004. It reads back equal only if the writer prints all 17
    // significant digits.
    begin.opacity = 0.1 + 0.2; // a value that needs every digit to come back the same
    begin.hardness = 42;
    begin.pointerType = "pen";
    begin.point = {1.0 / 3, 2.5, 0.7, 16.0};
    begin.brushId = "b-9";
    // This is above the 32-bit signed maximum, so a signed 32-bit field would not preserve it.
    begin.strokeSeed = 4000000000u;
    std::vector<Event> events{
        begin,
        StrokeStep{EventKind::StrokePoints, "s-1", {}, {{1, 2, 0.5, 3.0}, {4, 5, 1, std::nullopt}}},
        StrokeStep{EventKind::StrokeEnd, "s-1", {}, {{6, 7, 0.25, 9.0}}},
        StrokeStep{EventKind::StrokeUndo, "s-1", {}, {}},
        FillApply{"f-1", {}, "layer-2", 10.75, -3.5, {1, 2, 3}, true},
        TextUpsert{
            "t-1",
            {},
            R"({"content":"hi","x":4,"y":5,"fontSize":24,"color":"#ff0000","bold":true,"italic":false})",
            80,
            "Title"},
        ShapeUpsert{"sh-1", {}, R"({"type":"line","points":[1,2]})", 55, "Line"},
        LayerRemoval{EventKind::ShapeDelete, "sh-1", {}},
        LayerAdd{{}, "l-3", "Layer 3", false, 64, 2},
        LayerUpdate{{}, "l-3", std::nullopt, false, std::nullopt},
        LayerReorder{{}, {"layer-1", "l-3", "layer-2"}},
        LayerPicture{EventKind::LayerRedo, {}, "l-3", "data:image/png;base64,AAAA"},
        LayerDeleteUndo{{}, "l-3", 1},
        CanvasStep{EventKind::CanvasUndoClear, {}},
    };
    // Each event is taken by value, so the sender written by the visitor changes a copy and leaves
    // the list untouched.
    for (auto event : events) {
        std::visit([](auto& e) { e.userId = "user-b"; }, event);
        Message message = write(event);
        auto back = read(message.name, message.payload);
        ASSERT_TRUE(back) << message.name << " " << message.payload;
        EXPECT_EQ(kindOf(*back), kindOf(event)) << message.name;
        EXPECT_EQ(senderOf(*back), "user-b");
        // Writing the event that was read back must give the original payload text, so no field is
        // lost or reformatted in the trip.
        EXPECT_EQ(write(*back).payload, message.payload) << message.name;
    }
    // A read that fails here would throw from the unchecked dereference, so this also confirms the
    // begin event reads back.
    auto beginBack = std::get<StrokeBegin>(*read("stroke:begin", write(begin).payload));
    EXPECT_EQ(beginBack.opacity, begin.opacity);
    EXPECT_EQ(beginBack.point.x, begin.point.x);
    EXPECT_EQ(beginBack.strokeSeed, begin.strokeSeed);
}

// A peer's payload is outside input: each of these is refused outright.
TEST(CollabEvents, RefusesPayloadsItCannotTrust) {
    // An unclosed array nested 200 deep, used to test the nesting limit.
    std::string deep(200, '[');
    // One byte over the stroke size cap, added after otherwise valid JSON.
    std::string huge(MaxStrokePayloadBytes + 1, ' ');
    struct Case {
        const char* name;
        std::string payload;
    } cases[] = {
        {"stroke:begin", "not json"},
        {"stroke:begin", "[1,2]"},
        {"stroke:points", R"({"strokeId":"s","userId":"u","points":)" + deep},
        {"stroke:points", R"({"strokeId":"s","userId":"u","points":[]})" + huge},
        {"stroke:points", R"({"strokeId":"s","points":[]})"}, // no sender
        {"stroke:points", R"({"strokeId":"","userId":"u"})"}, // empty id
        {"stroke:points", R"({"strokeId":7,"userId":"u"})"},  // id not text
        {"stroke:begin",
         R"({"strokeId":"s","userId":"u","layerId":"l","tool":"fill","point":{"x":1,"y":1}})"},
        {"stroke:begin", R"({"strokeId":"s","userId":"u","layerId":"l","tool":"pen"})"}, // no first point
        {"stroke:begin",
         R"({"strokeId":"s","userId":"u","layerId":"l","tool":"pen","point":{"x":"1","y":1}})"},
        {"fill:apply", R"({"userId":"u","layerId":"l","x":1,"y":2,"color":[1,2]})"},
        {"fill:apply", R"({"userId":"u","layerId":"l","y":2,"color":[1,2,3]})"},
        {"layer:reorder", R"({"userId":"u","order":["a",2]})"},
        {"text:upsert", R"({"userId":"u","layerId":"t","content":"x"})"},
        {"shape:upsert", R"({"userId":"u","layerId":"s","shape":"line"})"},
        {"layer:restore", R"({"userId":"u","layerId":"t","isText":true})"},
        {"cursor:move", R"({"userId":"u"})"}, // the session's, not the engine's
    };
    // Only the first 120 characters are printed, so a failure message does not dump the megabyte
    // payloads.
    for (auto const& c : cases)
        EXPECT_FALSE(read(c.name, c.payload)) << c.name << " " << c.payload.substr(0, 120);
}

TEST(CollabEvents, ClampsAndDropsWhatIsOutOfRange) {
    auto begin = readJson("stroke:begin", {{"strokeId", "s"},
                                           {"userId", "u"},
                                           {"layerId", "l"},
                                           {"tool", "pencil"},
                                           {"color", {300, -4, 12.6}},
                                           {"brushSize", 1e9},
                                           {"opacity", 80},
                                           {"hardness", -3},
                                           {"pointerType", "stylus"},
                                           {"point", {{"x", 1e300}, {"y", -1e300}, {"pressure", 7}}},
                                           {"strokeSeed", -1}});
    ASSERT_TRUE(begin);
    auto const& b = std::get<StrokeBegin>(*begin);
    // Colour channels are clamped to 0..255 and fractions are rounded: 300 becomes 255, -4 becomes
    // 0, and 12.6 becomes 13.
    EXPECT_EQ(b.color, (Rgb{255, 0, 13}));
    EXPECT_EQ(b.brushSize, 50); // the pencil's largest size
    // An opacity above 1 is read as a percentage, so 80 becomes 0.8.
    EXPECT_DOUBLE_EQ(b.opacity, 0.8);
    EXPECT_EQ(b.hardness, 0);
    // An unknown pointer type falls back to mouse.
    EXPECT_EQ(b.pointerType, "mouse");
    EXPECT_LT(b.point.x, 1e5);
    EXPECT_GT(b.point.y, -1e5);
    EXPECT_EQ(b.point.pressure, 1);
    // A negative seed is dropped, leaving the optional empty.
    EXPECT_FALSE(b.strokeSeed);

    // Points that are not points are skipped; a million of them are cut at the cap.
    Json list = Json::array({{{"x", 1}, {"y", 2}}, {{"x", "a"}, {"y", 2}}, {{"y", 3}}, 5, nullptr});
    auto step = readJson("stroke:points", {{"strokeId", "s"}, {"userId", "u"}, {"points", list}});
    ASSERT_TRUE(step);
    EXPECT_EQ(std::get<StrokeStep>(*step).points.size(), 1u);

    std::string many = R"({"strokeId":"s","userId":"u","points":[)";
    // A million "{}" entries come to about 3 MB. That exceeds the size cap before any point is
    // counted.
    for (int i = 0; i < 1000000; ++i)
        many += i ? ",{}" : "{}";
    many += "]}";
    // Too large to be a stroke event at all, however cheap each entry.
    EXPECT_FALSE(read("stroke:points", many));
    std::string capped = R"({"strokeId":"s","userId":"u","points":[)";
    // Valid points, 500 more than the cap. The event is accepted and the list is truncated.
    for (std::size_t i = 0; i < MaxPointsPerEvent + 500; ++i)
        capped += i ? R"(,{"x":1,"y":2})" : R"({"x":1,"y":2})";
    capped += "]}";
    auto cut = read("stroke:points", capped);
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::get<StrokeStep>(*cut).points.size(), MaxPointsPerEvent);

    // Layer opacity is clamped to 0..100 and a negative index becomes 0.
    auto add = readJson("layer:add", {{"userId", "u"}, {"layerId", "l"}, {"opacity", 400}, {"index", -7}});
    ASSERT_TRUE(add);
    EXPECT_EQ(std::get<LayerAdd>(*add).opacity, 100);
    EXPECT_EQ(std::get<LayerAdd>(*add).index, 0);
}

TEST(CollabEvents, PictureUrlOnlyForImages) {
    auto pixels = [](const char* url) {
        return *readJson("layer:pixels", {{"userId", "u"}, {"layerId", "l"}, {"pixelsDataUrl", url}});
    };
    // Only data:image URLs are returned. An empty string, a web link and a non-image data URL all
    // come back as "".
    EXPECT_EQ(pictureUrlOf(pixels("data:image/png;base64,AA")), "data:image/png;base64,AA");
    EXPECT_EQ(pictureUrlOf(pixels("")), "");
    EXPECT_EQ(pictureUrlOf(pixels("https://example.com/a.png")), "");
    EXPECT_EQ(pictureUrlOf(pixels("data:text/html,<b>")), "");
}
