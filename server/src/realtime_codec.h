#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace pm {

// The Phoenix channel wire formats the real-time client speaks: version 1
// (JSON objects), version 2 (JSON arrays plus binary broadcast frames).
enum class Vsn { V1, V2 };

struct RtMessage {
    std::optional<std::string> join_ref;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    nlohmann::json payload = nlohmann::json::object();
};

// A user broadcast as it travels: the user event, the metadata text and the
// payload bytes (JSON text when `json_payload`, raw bytes otherwise), so it
// can be forwarded without parsing.
struct UserBroadcast {
    std::optional<std::string> join_ref;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    std::string meta;
    bool json_payload = true;
    std::string payload;
};

// Text frames. Returns nullopt for anything that is not a well-formed message.
std::optional<RtMessage> decode_text(std::string const& frame, Vsn);
std::string encode_text(RtMessage const&, Vsn);

// Binary frames: kind 3 (client push) in, kind 4 (server broadcast) out.
std::optional<UserBroadcast> decode_push(std::string const& frame);
std::string encode_broadcast(UserBroadcast const&);

// The header of one unmasked server-to-client WebSocket frame (FIN set) of
// `length` payload bytes: binary (opcode 2) or text (opcode 1).
std::string websocket_frame_header(std::size_t length, bool binary);

// A JSON `broadcast` push (version 1, or version 2 sent as text) as a UserBroadcast.
std::optional<UserBroadcast> broadcast_from_message(RtMessage const&);
// The JSON form of a broadcast for clients that get it as text.
RtMessage broadcast_as_message(UserBroadcast const&);

// `column=op.value` of a database-change subscription.
struct ChangeFilter {
    std::string column;
    std::string op; // eq, neq, lt, lte, gt, gte, in
    std::vector<std::string> values;
    bool matches(nlohmann::json const& row) const;
};
std::optional<ChangeFilter> parse_change_filter(std::string const&);

} // namespace pm
