/*
 * Exercises the realtime wire codec: text frames in the array (V2) and object (V1) forms, the
 * binary push a client sends, the broadcast frame it is relayed as, row-change filters, WebSocket
 * frame headers and refusal of over-deep nesting. Each test calls the free functions directly on
 * hand-built input and checks the parsed fields or the exact output bytes.
 */
#include "realtime_codec.h"
#include "realtime_hub.h"

#include <gtest/gtest.h>

using namespace pm;
using nlohmann::json;

TEST(RealtimeCodec, TextFramesInBothVersions) {
    auto v2 = decode_text(R"(["6","7","realtime:room1","phx_join",{"config":{}}])", Vsn::V2);
    ASSERT_TRUE(v2.has_value());
    EXPECT_EQ(v2->join_ref, "6");
    EXPECT_EQ(v2->ref, "7");
    EXPECT_EQ(v2->topic, "realtime:room1");
    EXPECT_EQ(v2->event, "phx_join");

    // A heartbeat's null join_ref decodes to an empty optional and encodes back to null, so the
    // round trip gives the same text.
    auto hb = decode_text(R"([null,"9","phoenix","heartbeat",{}])", Vsn::V2);
    ASSERT_TRUE(hb.has_value());
    EXPECT_FALSE(hb->join_ref.has_value());
    EXPECT_EQ(encode_text(*hb, Vsn::V2), R"([null,"9","phoenix","heartbeat",{}])");

    auto v1 = decode_text(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"8"})", Vsn::V1);
    ASSERT_TRUE(v1.has_value());
    EXPECT_EQ(v1->ref, "8");
    // This V1 frame carries no join_ref, so the re-encoded object holds null for it.
    EXPECT_EQ(json::parse(encode_text(*v1, Vsn::V1))["join_ref"], nullptr);

    // Each malformed input must be refused by at least one of the two versions; the expectation
    // fails only when both accept it.
    for (std::string bad :
         {"", "[]", R"(["6","7","t","e"])", R"({"topic":"t"})", R"([1,2,3,4,5])", "not json"})
        EXPECT_FALSE(decode_text(bad, Vsn::V2).has_value() && decode_text(bad, Vsn::V1).has_value()) << bad;
    EXPECT_FALSE(decode_text(R"({"topic":"t","event":"e"})", Vsn::V2).has_value())
        << "a 2.0.0 socket speaks arrays only";
}

TEST(RealtimeCodec, BinaryPushIsForwardedAsBroadcastFrame) {
    // Kind 3 as the client sends it: join_ref "6", ref "7", topic, event, empty meta, JSON payload.
    std::string topic = "realtime:room1", event = "cursor", payload = R"({"x":1,"y":2})";
    // Seven header bytes: kind 3, the lengths of join_ref (1), ref (1), topic and event, a zero
    // meta length and payload encoding 1, which decodes as a JSON payload; the five strings then
    // follow back to back.
    std::string frame;
    frame += char(3);
    frame += char(1);
    frame += char(1);
    frame += char(topic.size());
    frame += char(event.size());
    frame += char(0);
    frame += char(1);
    frame += "6" + std::string("7") + topic + event + payload;
    auto push = decode_push(frame);
    ASSERT_TRUE(push.has_value());
    EXPECT_EQ(push->join_ref, "6");
    EXPECT_EQ(push->ref, "7");
    EXPECT_EQ(push->topic, topic);
    EXPECT_EQ(push->event, event);
    EXPECT_EQ(push->payload, payload);
    EXPECT_TRUE(push->json_payload);

    auto out = encode_broadcast(*push);
    // The relayed frame drops both refs: five header bytes (kind 4, topic, event and meta lengths,
    // encoding) and then the strings, here 5 + 14 + 6 + 13 = 38 bytes.
    ASSERT_EQ(out.size(), 5 + topic.size() + event.size() + payload.size());
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), topic.size());
    EXPECT_EQ(static_cast<unsigned char>(out[2]), event.size());
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 1);
    EXPECT_EQ(out.substr(5), topic + event + payload);

    // For sockets that take text, the push becomes a "broadcast" event whose payload keeps the
    // original event name and the parsed JSON.
    auto as_json = broadcast_as_message(*push);
    EXPECT_EQ(as_json.event, "broadcast");
    EXPECT_EQ(as_json.payload["payload"]["x"], 1);
    EXPECT_EQ(as_json.payload["event"], "cursor");
}

TEST(RealtimeCodec, MalformedBinaryFramesAreDropped) {
    // Four lengths of 50 announce 200 bytes but only five follow, so the push is refused rather
    // than read past its end.
    std::string too_long_lengths =
        std::string{char(3), char(50), char(50), char(50), char(50), char(0), char(1)} + "short";
    EXPECT_FALSE(decode_push(too_long_lengths).has_value());
    EXPECT_FALSE(decode_push(std::string{char(4), 0, 0, 0, 0}).has_value())
        << "only kind 3 comes from clients";
    EXPECT_FALSE(decode_push(std::string{char(3), 0, 0, 0, 0, 0, char(7)}).has_value()) << "unknown encoding";
    EXPECT_FALSE(decode_push("").has_value());
}

TEST(RealtimeCodec, ChangeFiltersMatchRowValues) {
    json row = {{"session_id", "abc"}, {"n", 5}, {"status", "ended"}};
    struct Case {
        std::string filter;
        bool matches;
    };
    std::vector<Case> cases = {
        {"session_id=eq.abc", true}, {"session_id=eq.abd", false}, {"n=gt.4", true},
        {"n=lte.4", false},          {"n=gte.10", false},          {"status=in.(active,ended)", true},
        {"status=neq.ended", false}, {"missing=eq.x", false},
    };
    for (auto const& c : cases) {
        auto f = parse_change_filter(c.filter);
        ASSERT_TRUE(f.has_value()) << c.filter;
        // Rows are compared by column value: "n=gt.4" holds because 5 > 4, and a column missing
        // from the row never matches.
        EXPECT_EQ(f->matches(row), c.matches) << c.filter;
    }
    EXPECT_FALSE(parse_change_filter("id=like.x").has_value());
    EXPECT_FALSE(parse_change_filter("=eq.x").has_value());
}

TEST(RealtimeCodec, FrameHeadersUseTheShortestLengthForm) {
    auto bytes = [](std::string const& s) {
        std::vector<int> out;
        for (unsigned char c : s)
            out.push_back(c);
        return out;
    };
    // 0x82 and 0x81 start a final binary and a final text frame; lengths up to 125 sit in the
    // second byte, 126 to 65535 use marker 126 and two big-endian bytes, larger ones marker 127
    // and eight, so 65536 ends in 0, 1, 0, 0.
    EXPECT_EQ(bytes(websocket_frame_header(5, true)), (std::vector<int>{0x82, 5}));
    EXPECT_EQ(bytes(websocket_frame_header(125, false)), (std::vector<int>{0x81, 125}));
    EXPECT_EQ(bytes(websocket_frame_header(126, true)), (std::vector<int>{0x82, 126, 0, 126}));
    EXPECT_EQ(bytes(websocket_frame_header(65535, true)), (std::vector<int>{0x82, 126, 0xff, 0xff}));
    EXPECT_EQ(bytes(websocket_frame_header(65536, true)),
              (std::vector<int>{0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(RealtimeCodec, DeeplyNestedFramesAreRefused) {
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(decode_text(R"(["6","6","realtime:a","phx_join",)" + deep + "]", Vsn::V2).has_value());
    EXPECT_FALSE(decode_text(R"({"topic":"realtime:a","event":"phx_join","payload":)" + deep + "}", Vsn::V1)
                     .has_value());

    // A binary push is forwarded unparsed, so its payload is measured instead.
    std::string topic = "realtime:a", event = "e";
    auto push = [&](std::string const& payload) {
        std::string f{char(3), char(0), char(0), char(topic.size()), char(event.size()), char(0), char(1)};
        return decode_push(f + topic + event + payload);
    };
    EXPECT_FALSE(push(deep).has_value());
    // A payload nested 100 deep still passes, so the depth limit lies between 100 and 100000.
    EXPECT_TRUE(push(std::string(100, '[') + std::string(100, ']')).has_value());
}
