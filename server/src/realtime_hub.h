#pragma once

#include "app.h"
#include "realtime_codec.h"
#include "rest_query.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pm {

// One client socket as the hub sees it. Sends are queued and never block.
class RtConnection {
  public:
    virtual ~RtConnection() = default;
    virtual void send_text(std::shared_ptr<std::string const>) = 0;
    virtual void send_binary(std::shared_ptr<std::string const>) = 0;
    virtual Vsn vsn() const = 0;
    virtual std::uint64_t id() const = 0;
};

// A committed row change from the database, as the feed reads it.
struct RowChange {
    std::string table;
    std::string op; // INSERT, UPDATE, DELETE
    nlohmann::json record;
    nlohmann::json old_record;
    std::string commit_timestamp;
};

// `column=op.value` of a database-change subscription.
struct ChangeFilter {
    std::string column;
    std::string op; // eq, neq, lt, lte, gt, gte, in
    std::vector<std::string> values;
    bool matches(nlohmann::json const& row) const;
};
std::optional<ChangeFilter> parse_change_filter(std::string const&);

// Channels, presence and database-change subscriptions of every socket.
class Hub {
  public:
    Hub(App&, Schema);

    // Handles one text message; may wait on the database (joins).
    void handle(std::shared_ptr<RtConnection> const&, RtMessage const&);
    void handle_broadcast(std::shared_ptr<RtConnection> const&, UserBroadcast const&);
    void disconnected(std::uint64_t connection_id);

    // Sends a change to every subscriber whose binding and filter match and
    // who may read the row.
    void deliver(RowChange const&);

    // A server-side broadcast (the REST broadcast endpoint).
    void broadcast_from_server(std::string const& topic, std::string const& event,
                               nlohmann::json const& payload);

    // Closes `user_id`'s subscriptions of a topic (a participant removed from a session).
    void evict(std::string const& topic, std::string const& user_id);

  private:
    struct Binding {
        long long id;
        std::string event;
        std::string schema;
        std::string table;
        std::optional<std::string> filter_text;
        std::optional<ChangeFilter> filter;
    };
    struct Member {
        std::shared_ptr<RtConnection> conn;
        std::string join_ref;
        bool self = false;
        bool ack = false;
        bool presence_enabled = false;
        std::string presence_key;
        std::optional<std::string> presence_ref;
        nlohmann::json presence_meta;
        std::vector<Binding> bindings;
        std::string user_id; // empty when anonymous
    };
    struct Channel {
        std::map<std::uint64_t, Member> members;
    };

    void join(std::shared_ptr<RtConnection> const&, RtMessage const&);
    void leave_locked(std::string const& topic, std::uint64_t conn_id);
    void presence(std::shared_ptr<RtConnection> const&, RtMessage const&);
    void reply(RtConnection&, RtMessage const&, std::string const& status, nlohmann::json response);
    void send(RtConnection&, RtMessage const&);
    nlohmann::json presence_state_locked(Channel const&) const;
    void presence_diff_locked(std::string const& topic, Channel const&, nlohmann::json const& joins,
                              nlohmann::json const& leaves);
    bool may_join(std::string const& channel, std::string const& user_id, std::string& reason);

    App& m_app;
    Schema m_schema;
    std::mutex m_mutex;
    std::map<std::string, Channel> m_channels;
    std::map<std::uint64_t, std::set<std::string>> m_topics_of;
    long long m_next_binding = 1000;
    unsigned long long m_next_ref = 1;
};

} // namespace pm
