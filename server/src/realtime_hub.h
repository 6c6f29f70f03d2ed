#pragma once

#include "app.h"
#include "realtime_codec.h"
#include "realtime_policy.h"
#include "rest_query.h"

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
    // Drops the connection: its client keeps sending far past its limits.
    virtual void close() {}
};

// What one socket may use. Over-limit requests get an error reply on their
// channel; a socket whose unsent output passes `max_outbound_bytes` is closed.
struct RtLimits {
    std::size_t max_channels_per_socket = 100;
    double joins_per_second = 50;
    double messages_per_second = 200;
    std::size_t max_payload_bytes = 8u * 1024u * 1024u;
    std::size_t max_outbound_bytes = 16u * 1024u * 1024u;
    std::size_t max_pending_joins = 8;               // joins waiting on the database, per socket
    std::chrono::milliseconds grant_cache_for{5000}; // how long a database answer on a join holds
    double refusals_per_second = 100; // over-limit requests answered before the socket is dropped
};

// Channels, presence and database-change subscriptions of every socket. The
// rules of particular channels come from the application's ChannelPolicy.
class Hub {
  public:
    Hub(App&, Schema, std::shared_ptr<ChannelPolicy>);
    ~Hub();
    Hub(Hub const&) = delete;
    Hub& operator=(Hub const&) = delete;

    RtLimits const& limits() const { return m_limits; }

    // Handles one text message. Joins that need the database are answered
    // later from another thread; nothing here waits on it.
    void handle(std::shared_ptr<RtConnection> const&, RtMessage const&);
    void handle_broadcast(std::shared_ptr<RtConnection> const&, UserBroadcast);
    void disconnected(std::uint64_t connection_id);

    // Sends a change to every subscriber whose binding and filter match and
    // who may read the row; first ends the memberships the change revokes.
    void deliver(RowChange const&);

    // Broadcasts posted over HTTP: why `user_id` (empty: anonymous) may not
    // post to `channel`, or nothing when it may.
    std::optional<std::string> http_broadcast_refusal(std::string const& channel, std::string const& user_id);
    // A server-side broadcast; stamped with the sender when one is given.
    void broadcast_from_server(std::string const& topic, std::string const& event,
                               nlohmann::json const& payload, std::string const& sender_user_id = "");

    // Closes `user_id`'s subscriptions of a topic (a participant removed from a session).
    void evict(std::string const& topic, std::string const& user_id);
    // Closes every membership joined with a token of this sign-in session.
    void sign_in_session_ended(std::string const& session_id);

    // Other server processes over the same database. The hub hands each
    // broadcast and presence change made here to `publish` (which must not
    // block: it is called under the hub's lock) and takes theirs through
    // `bus_message`. Messages are JSON objects carrying the sending node's id.
    using BusPublisher = std::function<void(nlohmann::json const&)>;
    void set_bus(BusPublisher);
    std::string const& node_id() const { return m_node; }
    void bus_message(nlohmann::json const&);
    // A node not heard from for this long is taken for dead: its presences leave.
    static constexpr std::chrono::seconds k_node_silence{15};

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
        std::string user_id;      // empty when anonymous
        std::string session_id;   // the token's sign-in session
        long long expires_at = 0; // the token's expiry (unix seconds); 0: no token
        ChannelGrant grant;
    };
    struct Channel {
        std::map<std::uint64_t, Member> members;
    };
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double tokens = -1;
        std::chrono::steady_clock::time_point at;
        bool take(double rate);
    };
    struct SocketState {
        Bucket joins;
        Bucket messages;
        Bucket refusals; // over-limit requests; past these the socket is dropped
        std::set<std::string> topics;
        std::map<std::string, std::string> pending; // topic -> join_ref awaiting its grant
    };

    void join(std::shared_ptr<RtConnection> const&, RtMessage const&);
    void finish_join(std::shared_ptr<RtConnection> const&, RtMessage const&, Member,
                     std::string const& channel, nlohmann::json const& reply_bindings, ChannelGrant const&,
                     bool was_pending);
    void access_token(std::shared_ptr<RtConnection> const&, RtMessage const&);
    bool take_message(RtConnection&, RtMessage const&);
    void leave_locked(std::string const& topic, std::uint64_t conn_id);
    void close_member_locked(std::string const& topic, std::uint64_t conn_id, std::string const& message);
    void apply_closures(std::vector<ChannelClosure> const&);
    void presence(std::shared_ptr<RtConnection> const&, RtMessage const&);
    void reply(RtConnection&, RtMessage const&, std::string const& status, nlohmann::json response);
    void send(RtConnection&, RtMessage const&);
    void fanout_locked(Channel const&, UserBroadcast const&, std::optional<std::uint64_t> skip);
    void publish_locked(nlohmann::json message);
    void publish_presence_locked(std::string const& topic, std::uint64_t conn_id, Member const&);
    void drop_node_locked(std::string const& node);
    void sweep_nodes();
    nlohmann::json presence_state_locked(std::string const& topic, Channel const&) const;
    void presence_diff_locked(std::string const& topic, Channel const&, nlohmann::json const& joins,
                              nlohmann::json const& leaves);
    void sweep_expired();

    App& m_app;
    Schema m_schema;
    std::shared_ptr<ChannelPolicy> m_policy;
    RtLimits m_limits;
    std::mutex m_mutex;
    std::map<std::string, Channel> m_channels;
    std::map<std::uint64_t, SocketState> m_sockets;
    std::map<std::pair<std::string, std::string>,
             std::pair<ChannelGrant, std::chrono::steady_clock::time_point>>
        m_grants;
    long long m_next_binding = 1000;
    unsigned long long m_next_ref = 1;

    // Presences held by sockets of other nodes, by topic, then by "node/socket".
    struct RemotePresence {
        std::string node;
        std::string key;
        nlohmann::json meta;
    };
    std::string const m_node;
    BusPublisher m_publish;
    std::map<std::string, Clock::time_point> m_peers; // other nodes, when last heard
    std::map<std::string, std::map<std::string, RemotePresence>> m_remote;
    std::size_t m_remote_count = 0;

    boost::asio::thread_pool m_lookups{2};
    std::mutex m_sweep_mutex;
    std::condition_variable m_sweep_wake;
    bool m_stopping = false;
    std::thread m_sweeper;
};

} // namespace pm
