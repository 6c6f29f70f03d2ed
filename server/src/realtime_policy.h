#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pm {

// A committed row change from the database, as the feed reads it.
struct RowChange {
    std::string table;
    std::string op; // INSERT, UPDATE, DELETE
    nlohmann::json record;
    nlohmann::json old_record;
    std::string commit_timestamp;
};

// What a caller may do on a channel it asked to join.
struct ChannelGrant {
    bool allowed = true;
    std::string reason; // the error reply when not allowed
    // False: the member may send broadcasts but hears nothing (no broadcasts,
    // presence or changes) and cannot track presence.
    bool listen = true;
    // The presence key is the caller's user id, whatever the join asked for.
    bool pin_presence_key = false;
    // Broadcasts carry the sender's user id in `meta.senderUserId`; what the
    // client put in `meta` is dropped.
    bool stamp_sender = false;
    // Broadcast events starting with one of these are refused from this member.
    std::vector<std::string> refused_event_prefixes;
};

// Memberships to end because of a change in the database.
struct ChannelClosure {
    std::string channel; // without the "realtime:" prefix
    std::string user_id; // empty: every member
    std::string message;
};

// The application's rules for its channels. The hub knows none of them: it
// asks here who may join a channel and what they may do there.
class ChannelPolicy {
  public:
    virtual ~ChannelPolicy() = default;
    // Whether `authorize` may wait on the database for this channel; such joins
    // are answered off the socket's thread, and the grant is cached briefly.
    virtual bool needs_lookup(std::string const& channel, std::string const& user_id) const = 0;
    // `user_id` is empty for a caller with only the publishable key.
    virtual ChannelGrant authorize(std::string const& channel, std::string const& user_id) = 0;
    // Broadcasts posted over HTTP rather than from a joined socket.
    virtual ChannelGrant authorize_http_broadcast(std::string const& channel, std::string const& user_id) = 0;
    virtual std::vector<ChannelClosure> closures_for(RowChange const&) = 0;
};

// No rules: every channel is open to everyone.
class OpenChannelPolicy : public ChannelPolicy {
  public:
    bool needs_lookup(std::string const&, std::string const&) const override { return false; }
    ChannelGrant authorize(std::string const&, std::string const&) override { return {}; }
    ChannelGrant authorize_http_broadcast(std::string const&, std::string const&) override { return {}; }
    std::vector<ChannelClosure> closures_for(RowChange const&) override { return {}; }
};

} // namespace pm
