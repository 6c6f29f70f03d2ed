/*
 * Routes realtime socket traffic: heartbeats, channel joins and leaves, client and server
 * broadcasts, presence track/untrack, and access-token refreshes. Per-socket rate-limit buckets,
 * channel memberships, the grant cache and remote presences all live behind m_mutex, and every
 * method ending in _locked expects that mutex to be held. A join checks the topic and limits,
 * builds a Member from its config and asks the ChannelPolicy for a grant, either inline or on the
 * lookup pool. Row changes go to members whose bindings match and whose user passes a database
 * visibility check. Broadcasts and presences are mirrored to peer nodes over a bus, and a sweeper
 * thread closes expired tokens and drops silent peers.
 */
#include "realtime_hub.h"

#include "auth_api.h"
#include "crypto.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <iostream>

namespace pm {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Every client topic must start with this prefix; the rest of the topic is the channel name handed
// to the policy.
std::string const k_prefix = "realtime:";
// Topics travel in binary frames with a one-byte length.
constexpr std::size_t k_max_topic = 255;
// A join listing more postgres_changes entries than this is refused outright rather than
// truncated.
constexpr std::size_t k_max_bindings = 100;
// Once the grant cache reaches this size it is wiped entirely before the next insert, not trimmed.
constexpr std::size_t k_max_cached_grants = 10000;
// Measured on the serialized JSON of a track payload.
constexpr std::size_t k_max_presence_bytes = 8 * 1024;
// Presences other nodes may hold here; beyond this their tracks are dropped.
constexpr std::size_t k_max_remote_presences = 200000;

// Takes copies so it can lowercase them in place; used so a binding event "insert" matches op
// "INSERT", and for user ids in closures.
bool lower_equal(std::string a, std::string b) {
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    std::transform(b.begin(), b.end(), b.begin(), ::tolower);
    return a == b;
}

// Wall-clock seconds, comparable with a token's "exp" claim; the steady Clock is used only for
// rate limits, cache ages and peer silence.
long long unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a token names; expires_at of 0 means no expiry, and both sweep_expired and deliver skip
// zero.
struct Identity {
    std::string user_id;
    std::string session_id;
    long long expires_at = 0;
};

// session_id is read only when the claim is a string, and exp only for a signed-in caller with a
// numeric claim; otherwise expires_at stays 0 and the membership never expires by sweep.
Identity identity_of(Caller const& c) {
    Identity id;
    id.user_id = c.user_id;
    if (c.claims.contains("session_id") && c.claims["session_id"].is_string())
        id.session_id = c.claims["session_id"].get<std::string>();
    if (c.signed_in && c.claims.contains("exp") && c.claims["exp"].is_number())
        id.expires_at = c.claims["exp"].get<long long>();
    return id;
}

// An empty id becomes JSON null, e.g. "u1" gives {"senderUserId":"u1"} and "" gives
// {"senderUserId":null}.
std::string meta_with_sender(std::string const& user_id) {
    return json{{"senderUserId", user_id.empty() ? json(nullptr) : json(user_id)}}.dump();
}

} // namespace

// Token bucket: a negative count is treated as an unused bucket and filled to rate; otherwise it
// refills rate tokens per elapsed second, capped at rate. Example: rate 10, 5 tokens, 0.2 s later
// gives min(10, 5+2)=7, and the take leaves 6. Below one token the call fails without consuming
// anything.
bool Hub::Bucket::take(double rate) {
    auto now = Clock::now();
    if (tokens < 0) {
        tokens = rate;
    } else {
        tokens = std::min(rate, tokens + rate * std::chrono::duration<double>(now - at).count());
    }
    at = now;
    if (tokens < 1)
        return false;
    tokens -= 1;
    return true;
}

// Copies the configured limits into m_limits and starts the sweeper; m_node is a random id stamped
// on bus messages so this node can ignore its own.
Hub::Hub(App& app, Schema schema, std::shared_ptr<ChannelPolicy> policy)
    : m_app(app), m_schema(std::move(schema)), m_policy(std::move(policy)), m_node(random_hex(8)) {
    auto const& c = app.config;
    m_limits.max_channels_per_socket = c.realtime_max_channels;
    m_limits.joins_per_second = c.realtime_joins_per_second;
    m_limits.messages_per_second = c.realtime_messages_per_second;
    m_limits.max_payload_bytes = c.realtime_max_payload_bytes;
    m_limits.max_outbound_bytes = c.realtime_max_outbound_bytes;
    // The sweeper wakes every 500 ms or when notified, and releases m_sweep_mutex while sweeping
    // so the destructor can set m_stopping; the sweeps take m_mutex themselves.
    m_sweeper = std::thread([this] {
        std::unique_lock lock(m_sweep_mutex);
        while (!m_stopping) {
            m_sweep_wake.wait_for(lock, std::chrono::milliseconds(500));
            // Rechecked after waking so shutdown does not run one more sweep.
            if (m_stopping)
                break;
            lock.unlock();
            sweep_expired();
            sweep_nodes();
            lock.lock();
        }
    });
}

// The flag is set under the mutex the sweeper waits on, so the notification cannot slip in between
// its check and its wait; then the sweeper and the lookup pool's threads are joined.
Hub::~Hub() {
    {
        std::lock_guard lock(m_sweep_mutex);
        m_stopping = true;
    }
    m_sweep_wake.notify_all();
    m_sweeper.join();
    m_lookups.join();
}

// Encodes for the connection's own protocol version; the shared const string lets the connection
// queue the buffer without copying it.
void Hub::send(RtConnection& c, RtMessage const& m) {
    c.send_text(std::make_shared<std::string const>(encode_text(m, c.vsn())));
}

// Echoes join_ref, ref and topic so the client can match the phx_reply to the push that caused it.
void Hub::reply(RtConnection& c, RtMessage const& to, std::string const& status, json response) {
    RtMessage r;
    r.join_ref = to.join_ref;
    r.ref = to.ref;
    r.topic = to.topic;
    r.event = "phx_reply";
    r.payload = {{"status", status}, {"response", std::move(response)}};
    send(c, r);
}

// Charges one message to the socket's bucket, creating its state on first use. When that bucket is
// empty, a second refusals bucket decides: while it still has tokens the client gets an error
// reply (only if its push carried a ref); once it is exhausted too, the connection is closed. The
// reply is sent after the lock is released.
bool Hub::take_message(RtConnection& conn, RtMessage const& m) {
    {
        std::lock_guard lock(m_mutex);
        auto s = m_sockets.find(conn.id());
        if (s == m_sockets.end())
            s = m_sockets.emplace(conn.id(), SocketState{}).first;
        if (s->second.messages.take(m_limits.messages_per_second))
            return true;
        if (!s->second.refusals.take(m_limits.refusals_per_second)) {
            conn.close();
            return false;
        }
    }
    if (m.ref)
        reply(conn, m, "error", {{"reason", "Too many messages per second"}});
    return false;
}

// Heartbeats, joins, leaves and broadcasts are dispatched before the generic message limit: joins
// have their own bucket and broadcasts are charged inside handle_broadcast. Only presence,
// access_token and unmatched events pass through take_message here.
void Hub::handle(std::shared_ptr<RtConnection> const& conn, RtMessage const& m) {
    if (m.topic == "phoenix") {
        if (m.event == "heartbeat")
            reply(*conn, m, "ok", json::object());
        return;
    }
    if (m.event == "phx_join")
        return join(conn, m);
    // Dropping the pending entry too means a lookup still in flight for this topic finds no match
    // in finish_join and discards itself.
    if (m.event == "phx_leave") {
        {
            std::lock_guard lock(m_mutex);
            leave_locked(m.topic, conn->id());
            auto s = m_sockets.find(conn->id());
            if (s != m_sockets.end())
                s->second.pending.erase(m.topic);
        }
        reply(*conn, m, "ok", json::object());
        // The phx_close carries join_ref as its ref as well, matching how close_member_locked
        // closes a membership.
        RtMessage close;
        close.join_ref = m.join_ref;
        close.ref = m.join_ref;
        close.topic = m.topic;
        close.event = "phx_close";
        send(*conn, close);
        return;
    }
    if (m.event == "broadcast") {
        if (auto b = broadcast_from_message(m))
            return handle_broadcast(conn, std::move(*b));
        return reply(*conn, m, "error", {{"reason", "malformed broadcast"}});
    }
    if (!take_message(*conn, m))
        return;
    if (m.event == "presence")
        return presence(conn, m);
    if (m.event == "access_token")
        return access_token(conn, m);
    reply(*conn, m, "error", {{"reason", "unmatched topic"}});
}

// A payload without a string access_token is ignored. An unusable token closes the membership; the
// same user just refreshes session and expiry. A different user keeps the membership only when no
// presence key is pinned to the old identity and the policy can decide without a database lookup;
// otherwise the membership is closed.
void Hub::access_token(std::shared_ptr<RtConnection> const& conn, RtMessage const& m) {
    if (!m.payload.is_object() || !m.payload.contains("access_token") ||
        !m.payload["access_token"].is_string())
        return;
    auto caller = caller_from_token(m_app, m.payload["access_token"].get<std::string>());
    // The min keeps substr in range for a topic shorter than the prefix, giving an empty channel
    // name.
    std::string channel = m.topic.substr(std::min(m.topic.size(), k_prefix.size()));
    std::lock_guard lock(m_mutex);
    auto ch = m_channels.find(m.topic);
    if (ch == m_channels.end())
        return;
    auto it = ch->second.members.find(conn->id());
    if (it == ch->second.members.end())
        return;
    auto& mem = it->second;
    if (!caller)
        return close_member_locked(m.topic, conn->id(), "Invalid token: the channel is closed");
    auto id = identity_of(*caller);
    if (id.user_id == mem.user_id) {
        mem.session_id = id.session_id;
        mem.expires_at = id.expires_at;
        return;
    }
    // Another identity on the same membership: allowed only where no
    // database rule and no identity-bound presence key is involved.
    if (!mem.grant.pin_presence_key && !m_policy->needs_lookup(channel, id.user_id)) {
        auto grant = m_policy->authorize(channel, id.user_id);
        if (grant.allowed) {
            mem.user_id = id.user_id;
            mem.session_id = id.session_id;
            mem.expires_at = id.expires_at;
            mem.grant = grant;
            return;
        }
    }
    close_member_locked(m.topic, conn->id(),
                        "You no longer have permission to read from this Channel topic: " + channel);
}

// Validates the topic, then applies the join rate and channel cap under the lock, parses the
// config into a Member, and hands it to finish_join either directly or from the lookup pool.
void Hub::join(std::shared_ptr<RtConnection> const& conn, RtMessage const& m) {
    // rfind(k_prefix, 0) == 0 is a starts-with test; a topic equal to the prefix alone is refused
    // because its channel name would be empty.
    if (m.topic.rfind(k_prefix, 0) != 0 || m.topic.size() == k_prefix.size())
        return reply(*conn, m, "error", {{"reason", "Topic must start with realtime:"}});
    if (m.topic.size() > k_max_topic)
        return reply(*conn, m, "error", {{"reason", "Topic name is too long"}});
    {
        std::lock_guard lock(m_mutex);
        auto& sock = m_sockets[conn->id()];
        if (!sock.joins.take(m_limits.joins_per_second)) {
            // A client that keeps joining after being told is not going to stop.
            if (!sock.refusals.take(m_limits.refusals_per_second))
                return conn->close();
            return reply(*conn, m, "error", {{"reason", "Too many joins per second"}});
        }
        // A topic the socket already holds or has pending does not count against the cap, since
        // finish_join replaces the old membership.
        bool known = sock.topics.count(m.topic) || sock.pending.count(m.topic);
        if (!known && sock.topics.size() + sock.pending.size() >= m_limits.max_channels_per_socket)
            return reply(*conn, m, "error", {{"reason", "Too many channels"}});
    }
    // A non-object payload is treated as empty, and config is used only when it is an object.
    json const& p = m.payload.is_object() ? m.payload : json::object();
    json config = p.contains("config") && p["config"].is_object() ? p["config"] : json::object();

    Member member;
    member.conn = conn;
    // Falls back to ref, then to an empty string; finish_join uses this value to tell this join
    // apart from a later join of the same topic.
    member.join_ref = m.join_ref.value_or(m.ref.value_or(""));
    std::string token = p.contains("access_token") && p["access_token"].is_string()
                            ? p["access_token"].get<std::string>()
                            : "";
    auto caller = caller_from_token(m_app, token);
    if (!caller)
        return reply(*conn, m, "error", {{"reason", "Invalid token"}});
    auto id = identity_of(*caller);
    member.user_id = id.user_id;
    member.session_id = id.session_id;
    member.expires_at = id.expires_at;

    if (config.contains("broadcast") && config["broadcast"].is_object()) {
        auto const& b = config["broadcast"];
        // Each flag is true only for a literal boolean true; any other value leaves it false.
        member.self = b.contains("self") && b["self"].is_boolean() && b["self"].get<bool>();
        member.ack = b.contains("ack") && b["ack"].is_boolean() && b["ack"].get<bool>();
    }
    if (config.contains("presence") && config["presence"].is_object()) {
        auto const& pr = config["presence"];
        member.presence_enabled =
            pr.contains("enabled") && pr["enabled"].is_boolean() && pr["enabled"].get<bool>();
        if (pr.contains("key") && pr["key"].is_string())
            member.presence_key = pr["key"].get<std::string>().substr(0, k_max_topic);
    }

    json reply_bindings = json::array();
    if (config.contains("postgres_changes") && config["postgres_changes"].is_array()) {
        // The count includes non-object entries, which are then skipped rather than rejected.
        if (config["postgres_changes"].size() > k_max_bindings)
            return reply(*conn, m, "error", {{"reason", "Too many database-change bindings"}});
        for (auto const& b : config["postgres_changes"]) {
            if (!b.is_object())
                continue;
            Binding binding;
            // Missing or non-string fields take defaults: event "*", schema "public", table "*".
            auto field = [&](char const* name, char const* fallback) {
                return b.contains(name) && b[name].is_string() ? b[name].get<std::string>()
                                                               : std::string(fallback);
            };
            binding.event = field("event", "*");
            binding.schema = field("schema", "public");
            binding.table = field("table", "*");
            if (b.contains("filter") && b["filter"].is_string()) {
                binding.filter_text = b["filter"].get<std::string>();
                // Parsed once here; a filter that does not parse rejects the whole join.
                binding.filter = parse_change_filter(*binding.filter_text);
                if (!binding.filter)
                    return reply(*conn, m, "error", {{"reason", "Invalid filter: " + *binding.filter_text}});
            }
            // A wildcard table is not checked; a named table must exist in m_schema.
            if (binding.table != "*" && !m_schema.count(binding.table))
                return reply(*conn, m, "error", {{"reason", "Unknown table: " + binding.table}});
            json echo = {{"event", binding.event}, {"schema", binding.schema}, {"table", binding.table}};
            if (binding.filter_text)
                echo["filter"] = *binding.filter_text;
            {
                // Ids come from a shared counter, so they are allocated under m_mutex; the client
                // gets them back to match the "ids" in postgres_changes events.
                std::lock_guard lock(m_mutex);
                binding.id = m_next_binding++;
            }
            echo["id"] = binding.id;
            reply_bindings.push_back(echo);
            member.bindings.push_back(std::move(binding));
        }
    }

    std::string channel = m.topic.substr(k_prefix.size());
    // When the policy can decide without the database, the join completes on this thread.
    if (!m_policy->needs_lookup(channel, member.user_id)) {
        auto grant = m_policy->authorize(channel, member.user_id);
        return finish_join(conn, m, std::move(member), channel, reply_bindings, grant, false);
    }
    // Grants are cached per (channel, user id) together with the time they were stored, and reused
    // while younger than grant_cache_for.
    auto key = std::make_pair(channel, member.user_id);
    std::optional<ChannelGrant> cached;
    {
        std::lock_guard lock(m_mutex);
        auto c = m_grants.find(key);
        if (c != m_grants.end() && Clock::now() - c->second.second < m_limits.grant_cache_for) {
            cached = c->second.first;
        } else {
            auto& sock = m_sockets[conn->id()];
            // The pending cap does not count a rejoin of the same topic; the entry records
            // join_ref so a newer join of that topic supersedes this one.
            if (sock.pending.size() >= m_limits.max_pending_joins && !sock.pending.count(m.topic))
                return reply(*conn, m, "error", {{"reason", "Too many joins in progress"}});
            sock.pending[m.topic] = member.join_ref;
        }
    }
    if (cached)
        return finish_join(conn, m, std::move(member), channel, reply_bindings, *cached, false);
    // The database answers on the lookup threads, so a slow or flooding
    // socket never holds up the others' messages.
    boost::asio::post(m_lookups,
                      [this, conn, m, member = std::move(member), channel, reply_bindings, key]() mutable {
                          ChannelGrant grant;
                          try {
                              grant = m_policy->authorize(channel, member.user_id);
                              std::lock_guard lock(m_mutex);
                              // Only successful lookups are cached; a failed one is not, so the
                              // next join asks again.
                              if (m_grants.size() >= k_max_cached_grants)
                                  m_grants.clear();
                              m_grants[key] = {grant, Clock::now()};
                          } catch (DbError const& e) {
                              grant.allowed = false;
                              grant.reason = e.unavailable ? "Database unavailable" : "Authorization failed";
                          } catch (std::exception const&) {
                              grant.allowed = false;
                              grant.reason = "Authorization failed";
                          }
                          // Errors from finish_join are logged rather than left to escape into a
                          // pool thread.
                          try {
                              finish_join(conn, m, std::move(member), channel, reply_bindings, grant, true);
                          } catch (std::exception const& e) {
                              std::cerr << "[pennymoth] realtime: join failed: " << e.what() << "\n";
                          }
                      });
}

// Runs under m_mutex. For a join that waited on a lookup, it gives up if the socket has closed or
// the pending entry is gone or belongs to another join_ref. A refused grant leaves any existing
// membership of the topic in place, because the old membership is only removed after the grant
// check.
void Hub::finish_join(std::shared_ptr<RtConnection> const& conn, RtMessage const& m, Member member,
                      std::string const& channel, json const& reply_bindings, ChannelGrant const& grant,
                      bool was_pending) {
    std::lock_guard lock(m_mutex);
    auto sock = m_sockets.find(conn->id());
    if (sock == m_sockets.end())
        return; // the socket closed meanwhile
    if (was_pending) {
        auto p = sock->second.pending.find(m.topic);
        if (p == sock->second.pending.end() || p->second != member.join_ref)
            return; // left, or joined again, meanwhile
        sock->second.pending.erase(p);
    }
    if (!grant.allowed)
        return reply(*conn, m, "error", {{"reason", grant.reason}});

    // Removing the old membership first sends its presence leave before the new member is stored.
    leave_locked(m.topic, conn->id()); // a rejoin replaces the old membership
    member.grant = grant;
    // A pinned key overrides whatever key the client asked for with its user id.
    if (grant.pin_presence_key)
        member.presence_key = member.user_id;
    if (member.presence_key.empty())
        member.presence_key = "anon-" + std::to_string(conn->id()) + "-" + std::to_string(m_next_ref++);
    // Read before member is moved into the channel below.
    bool presence_enabled = member.presence_enabled && grant.listen;
    bool has_bindings = !member.bindings.empty();
    auto& ch = m_channels[m.topic];
    ch.members[conn->id()] = std::move(member);
    m_sockets[conn->id()].topics.insert(m.topic);

    // The ok reply goes first so the client sees the join succeed before presence_state or the
    // system message arrive.
    reply(*conn, m, "ok", {{"postgres_changes", reply_bindings}});
    if (presence_enabled) {
        RtMessage state;
        state.join_ref = m.join_ref;
        state.topic = m.topic;
        state.event = "presence_state";
        state.payload = presence_state_locked(m.topic, ch);
        send(*conn, state);
    }
    if (has_bindings) {
        RtMessage sys;
        sys.join_ref = m.join_ref;
        sys.topic = m.topic;
        sys.event = "system";
        sys.payload = {{"message", "Subscribed to PostgreSQL"},
                       {"status", "ok"},
                       {"extension", "postgres_changes"},
                       {"channel", channel}};
        send(*conn, sys);
    }
}

// Merges tracked local listeners and remote presences; members sharing a key share one entry, e.g.
// two sockets keyed "u1" give {"u1":{"metas":[m1,m2]}}.
json Hub::presence_state_locked(std::string const& topic, Channel const& ch) const {
    json state = json::object();
    auto add = [&](std::string const& key, json const& meta) {
        if (!state.contains(key))
            state[key] = {{"metas", json::array()}};
        state[key]["metas"].push_back(meta);
    };
    for (auto const& [id, mem] : ch.members)
        if (mem.presence_ref && mem.grant.listen)
            add(mem.presence_key, mem.presence_meta);
    auto remote = m_remote.find(topic);
    if (remote != m_remote.end())
        for (auto const& [member, p] : remote->second)
            add(p.key, p.meta);
    return state;
}

// Sent to each listening member under its own join_ref, including the member whose change caused
// it.
void Hub::presence_diff_locked(std::string const& topic, Channel const& ch, json const& joins,
                               json const& leaves) {
    for (auto const& [id, mem] : ch.members) {
        if (!mem.grant.listen)
            continue;
        RtMessage diff;
        diff.join_ref = mem.join_ref;
        diff.topic = topic;
        diff.event = "presence_diff";
        diff.payload = {{"joins", joins}, {"leaves", leaves}};
        send(*mem.conn, diff);
    }
}

// Needs a membership with the listen grant; track and untrack both reply ok before any diff goes
// out.
void Hub::presence(std::shared_ptr<RtConnection> const& conn, RtMessage const& m) {
    std::lock_guard lock(m_mutex);
    auto ch = m_channels.find(m.topic);
    if (ch == m_channels.end() || !ch->second.members.count(conn->id())) {
        reply(*conn, m, "error", {{"reason", "not joined"}});
        return;
    }
    auto& mem = ch->second.members[conn->id()];
    if (!mem.grant.listen) {
        reply(*conn, m, "error", {{"reason", "Presence is not available on this channel"}});
        return;
    }
    std::string kind = m.payload.is_object() ? m.payload.value("event", "") : "";
    if (kind == "track") {
        // A missing payload counts as an empty map.
        json meta = m.payload.contains("payload") ? m.payload["payload"] : json::object();
        if (!meta.is_object()) {
            reply(*conn, m, "error", {{"reason", "Presence track payload must be a map"}});
            return;
        }
        // Kept for the life of the membership and sent to every joiner.
        if (meta.dump().size() > k_max_presence_bytes) {
            reply(*conn, m, "error", {{"reason", "Presence payload too large"}});
            return;
        }
        json leaves = json::object();
        // On a retrack, metas equal once the refs are stripped get a bare ok and no diff;
        // otherwise the old meta becomes a leave and the new one carries phx_ref_prev.
        if (mem.presence_ref) {
            json old_clean = mem.presence_meta;
            old_clean.erase("phx_ref");
            old_clean.erase("phx_ref_prev");
            if (old_clean == meta) {
                reply(*conn, m, "ok", json::object());
                return;
            }
            leaves[mem.presence_key] = {{"metas", json::array({mem.presence_meta})}};
            meta["phx_ref_prev"] = *mem.presence_ref;
        }
        // Unique across nodes: clients match leaves to metas by this ref.
        std::string ref = "P" + m_node + "-" + std::to_string(m_next_ref++);
        meta["phx_ref"] = ref;
        mem.presence_ref = ref;
        mem.presence_meta = meta;
        reply(*conn, m, "ok", json::object());
        json joins = {{mem.presence_key, {{"metas", json::array({meta})}}}};
        presence_diff_locked(m.topic, ch->second, joins, leaves);
        publish_presence_locked(m.topic, conn->id(), mem);
    } else if (kind == "untrack") {
        reply(*conn, m, "ok", json::object());
        // Untrack without a prior track only replies ok.
        if (mem.presence_ref) {
            json leaves = {{mem.presence_key, {{"metas", json::array({mem.presence_meta})}}}};
            mem.presence_ref.reset();
            presence_diff_locked(m.topic, ch->second, json::object(), leaves);
            publish_presence_locked(m.topic, conn->id(), mem);
        }
    } else {
        reply(*conn, m, "error", {{"reason", "unknown presence event"}});
    }
}

// Caller holds m_mutex. The presence leave is sent after the member is erased, so the leaver does
// not receive its own diff, and it is published to peers as an untrack. The channel is erased once
// empty. Pending joins are not touched here.
void Hub::leave_locked(std::string const& topic, std::uint64_t conn_id) {
    auto ch = m_channels.find(topic);
    if (ch == m_channels.end())
        return;
    auto mem = ch->second.members.find(conn_id);
    if (mem == ch->second.members.end())
        return;
    std::optional<json> leaves;
    if (mem->second.presence_ref) {
        leaves = json{{mem->second.presence_key, {{"metas", json::array({mem->second.presence_meta})}}}};
        mem->second.presence_ref.reset();
        // With presence_ref cleared, this publishes a "pu" untrack.
        publish_presence_locked(topic, conn_id, mem->second);
    }
    ch->second.members.erase(mem);
    auto sock = m_sockets.find(conn_id);
    if (sock != m_sockets.end())
        sock->second.topics.erase(topic);
    if (leaves)
        presence_diff_locked(topic, ch->second, json::object(), *leaves);
    if (ch->second.members.empty())
        m_channels.erase(ch);
}

// conn and join_ref are copied and both messages sent before leave_locked, because leaving erases
// the member they come from.
void Hub::close_member_locked(std::string const& topic, std::uint64_t conn_id, std::string const& message) {
    auto ch = m_channels.find(topic);
    if (ch == m_channels.end())
        return;
    auto mem = ch->second.members.find(conn_id);
    if (mem == ch->second.members.end())
        return;
    auto conn = mem->second.conn;
    std::string join_ref = mem->second.join_ref;
    std::string channel = topic.substr(std::min(topic.size(), k_prefix.size()));
    RtMessage sys;
    sys.join_ref = join_ref;
    sys.topic = topic;
    sys.event = "system";
    sys.payload = {{"extension", "system"}, {"status", "error"}, {"message", message}, {"channel", channel}};
    send(*conn, sys);
    RtMessage close;
    close.join_ref = join_ref;
    close.ref = join_ref;
    close.topic = topic;
    close.event = "phx_close";
    send(*conn, close);
    leave_locked(topic, conn_id);
}

// The topic set is copied because leave_locked erases from it during the loop.
void Hub::disconnected(std::uint64_t conn_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_sockets.find(conn_id);
    if (it == m_sockets.end())
        return;
    auto topics = it->second.topics;
    for (auto const& t : topics)
        leave_locked(t, conn_id);
    // Erasing the socket state also drops its pending joins, so lookups finishing later are
    // discarded by finish_join.
    m_sockets.erase(conn_id);
}

// A null conn marks a server broadcast: it skips the rate limit, the membership check, the prefix
// refusals and the self filter, and refuse stays silent for it and for pushes without a ref.
void Hub::handle_broadcast(std::shared_ptr<RtConnection> const& conn, UserBroadcast b) {
    auto refuse = [&](std::string const& reason) {
        if (conn && b.ref) {
            RtMessage to;
            to.join_ref = b.join_ref;
            to.ref = b.ref;
            to.topic = b.topic;
            reply(*conn, to, "error", {{"reason", reason}});
        }
    };
    if (conn) {
        // Wrapped as an RtMessage only so take_message can reply to its ref.
        RtMessage as_push;
        as_push.join_ref = b.join_ref;
        as_push.ref = b.ref;
        as_push.topic = b.topic;
        if (!take_message(*conn, as_push))
            return;
    }
    // Checked on the raw payload bytes before taking the lock.
    if (b.payload.size() > m_limits.max_payload_bytes)
        return refuse("Payload too large");

    std::lock_guard lock(m_mutex);
    auto ch = m_channels.find(b.topic);
    // Server-side broadcasts go out even with nobody here: the listeners
    // may be on another node.
    if (conn && (ch == m_channels.end() || !ch->second.members.count(conn->id())))
        return refuse("not joined");
    bool ack = false;
    std::optional<std::uint64_t> skip;
    if (conn) {
        // The sender is known to be a member here because of the check above.
        auto const& sender = ch->second.members[conn->id()];
        ack = sender.ack;
        if (!sender.self)
            skip = conn->id();
        // Any event starting with a refused prefix is rejected, e.g. prefix "sys" refuses
        // "system".
        for (auto const& prefix : sender.grant.refused_event_prefixes)
            if (b.event.rfind(prefix, 0) == 0)
                return refuse("Unauthorized: You do not have permissions to send " + b.event +
                              " on this Channel");
        // Stamping replaces any meta the client sent.
        if (sender.grant.stamp_sender)
            b.meta = meta_with_sender(sender.user_id);
    }
    if (ch != m_channels.end())
        fanout_locked(ch->second, b, skip);
    // Mirrored to peers only when a bus is set and a peer has been heard; meta and payload are
    // base64url-encoded for the JSON message and "j" marks a JSON payload.
    if (m_publish && !m_peers.empty())
        publish_locked({{"k", "b"},
                        {"t", b.topic},
                        {"e", b.event},
                        {"j", b.json_payload},
                        {"m", base64url_encode(b.meta)},
                        {"p", base64url_encode(b.payload)}});
    // The ack goes out after local fanout and bus publish.
    if (conn && ack && b.ref) {
        RtMessage to;
        to.join_ref = b.join_ref;
        to.ref = b.ref;
        to.topic = b.topic;
        reply(*conn, to, "ok", json::object());
    }
}

// Encodes lazily and at most once per form, sharing each buffer among recipients: binary for V2
// when topic, event and meta fit one-byte lengths, V2 text otherwise, V1 text for the rest.
// Members without the listen grant and the skipped sender get nothing.
void Hub::fanout_locked(Channel const& ch, UserBroadcast const& b, std::optional<std::uint64_t> skip) {
    std::shared_ptr<std::string const> binary, v1_text, v2_text;
    std::optional<RtMessage> as_json;
    bool framable = b.topic.size() <= 255 && b.event.size() <= 255 && b.meta.size() <= 255;
    // The RtMessage is built only if some recipient needs a text form.
    auto message = [&]() -> RtMessage const& {
        if (!as_json)
            as_json = broadcast_as_message(b);
        return *as_json;
    };
    for (auto const& [id, mem] : ch.members) {
        if ((skip && id == *skip) || !mem.grant.listen)
            continue;
        if (mem.conn->vsn() == Vsn::V2 && framable) {
            if (!binary)
                binary = std::make_shared<std::string const>(encode_broadcast(b));
            mem.conn->send_binary(binary);
        } else if (mem.conn->vsn() == Vsn::V2) {
            if (!v2_text)
                v2_text = std::make_shared<std::string const>(encode_text(message(), Vsn::V2));
            mem.conn->send_text(v2_text);
        } else {
            if (!v1_text)
                v1_text = std::make_shared<std::string const>(encode_text(message(), Vsn::V1));
            mem.conn->send_text(v1_text);
        }
    }
}

// Returns the policy's reason when refused and nullopt when allowed.
std::optional<std::string> Hub::http_broadcast_refusal(std::string const& channel,
                                                       std::string const& user_id) {
    auto grant = m_policy->authorize_http_broadcast(channel, user_id);
    if (!grant.allowed)
        return grant.reason;
    return std::nullopt;
}

// Takes the channel name without the prefix. Invalid UTF-8 in the payload is replaced instead of
// throwing, and an empty sender leaves meta empty.
void Hub::broadcast_from_server(std::string const& topic, std::string const& event, json const& payload,
                                std::string const& sender_user_id) {
    UserBroadcast b;
    b.topic = k_prefix + topic;
    b.event = event;
    b.payload = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!sender_user_id.empty())
        b.meta = meta_with_sender(sender_user_id);
    handle_broadcast(nullptr, std::move(b));
}

// Closes every member of the topic whose user id matches exactly. Ids are gathered first because
// close_member_locked erases members and may erase the channel. The grant cache is cleared only
// when the topic has a channel here.
void Hub::evict(std::string const& topic, std::string const& user_id) {
    std::lock_guard lock(m_mutex);
    auto ch = m_channels.find(topic);
    if (ch == m_channels.end())
        return;
    std::vector<std::uint64_t> gone;
    for (auto const& [id, mem] : ch->second.members)
        if (mem.user_id == user_id)
            gone.push_back(id);
    std::string channel = topic.substr(std::min(topic.size(), k_prefix.size()));
    for (auto id : gone)
        close_member_locked(topic, id,
                            "You no longer have permission to read from this Channel topic: " + channel);
    m_grants.clear();
}

// The grant cache is cleared whenever closures arrive. A closure with an empty user_id closes
// every member of its channel; otherwise user ids compare case-insensitively.
void Hub::apply_closures(std::vector<ChannelClosure> const& closures) {
    if (closures.empty())
        return;
    std::lock_guard lock(m_mutex);
    m_grants.clear(); // whatever was granted may have changed with it
    for (auto const& c : closures) {
        std::string topic = k_prefix + c.channel;
        auto ch = m_channels.find(topic);
        if (ch == m_channels.end())
            continue;
        std::vector<std::uint64_t> gone;
        for (auto const& [id, mem] : ch->second.members)
            if (c.user_id.empty() || lower_equal(mem.user_id, c.user_id))
                gone.push_back(id);
        for (auto id : gone)
            close_member_locked(topic, id, c.message);
    }
}

// Closes that session's memberships on every topic; an empty id returns early so memberships with
// no session claim are not all matched.
void Hub::sign_in_session_ended(std::string const& session_id) {
    if (session_id.empty())
        return;
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, std::uint64_t>> gone;
    for (auto const& [topic, ch] : m_channels)
        for (auto const& [id, mem] : ch.members)
            if (mem.session_id == session_id)
                gone.emplace_back(topic, id);
    for (auto const& [topic, id] : gone)
        close_member_locked(topic, id, "Signed out: the channel is closed");
}

// Run by the sweeper; memberships with expires_at 0 never match.
void Hub::sweep_expired() {
    long long now = unix_seconds();
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, std::uint64_t>> gone;
    for (auto const& [topic, ch] : m_channels)
        for (auto const& [id, mem] : ch.members)
            if (mem.expires_at && mem.expires_at <= now)
                gone.emplace_back(topic, id);
    for (auto const& [topic, id] : gone)
        close_member_locked(topic, id, "Token has expired");
}

// Applies the policy's closures first and logs their failures without stopping delivery. Targets
// are collected under the lock, the visibility query runs without it, and the messages go out
// last.
void Hub::deliver(RowChange const& change) {
    try {
        apply_closures(m_policy->closures_for(change));
    } catch (std::exception const& e) {
        std::cerr << "[pennymoth] realtime: channel rules failed: " << e.what() << "\n";
    }
    struct Target {
        std::shared_ptr<RtConnection> conn;
        std::string topic;
        std::string user_id;
        json ids = json::array();
    };
    std::vector<Target> targets;
    // A DELETE is filtered and checked against the old row, everything else against the new one.
    json const& row = change.op == "DELETE" ? change.old_record : change.record;
    long long now = unix_seconds();
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [topic, ch] : m_channels) {
            for (auto const& [id, mem] : ch.members) {
                // Anonymous members, non-listeners and expired tokens are skipped even if the
                // sweeper has not closed them yet.
                if (mem.user_id.empty() || !mem.grant.listen || (mem.expires_at && mem.expires_at <= now))
                    continue;
                Target t{mem.conn, topic, mem.user_id};
                for (auto const& b : mem.bindings) {
                    // Only bindings on the "public" schema can match; "*" matches any table and
                    // any op.
                    if (b.schema != "public" || (b.table != "*" && b.table != change.table))
                        continue;
                    if (b.event != "*" && !lower_equal(b.event, change.op))
                        continue;
                    if (b.filter && !b.filter->matches(row))
                        continue;
                    // A member gets one message carrying the ids of all its matching bindings.
                    t.ids.push_back(b.id);
                }
                if (!t.ids.empty())
                    targets.push_back(std::move(t));
            }
        }
    }
    if (targets.empty())
        return;
    // Row visibility for each distinct user, decided by the database's rules.
    std::set<std::string> users;
    for (auto const& t : targets)
        users.insert(t.user_id);
    // Builds a Postgres array literal from the distinct, sorted users, e.g. u1 and u2 give
    // "{u1,u2}".
    std::string list = "{";
    for (auto const& u : users)
        list += (list.size() > 1 ? "," : "") + u;
    list += "}";
    std::set<std::string> allowed;
    try {
        auto lease = m_app.pool->acquire();
        // Returns the users for whom pm_realtime.can_read accepts this table and row.
        auto r = lease->exec(
            "select u::text from unnest($1::uuid[]) u where pm_realtime.can_read($2, $3::jsonb, u)",
            {list, change.table, row.dump()});
        for (int i = 0; i < r.rows(); ++i)
            allowed.insert(r.get(i, 0));
    } catch (DbError const& e) {
        std::cerr << "[pennymoth] realtime: visibility check failed: " << e.what() << "\n";
        return;
    }

    // Column names and types come from m_schema; an unknown table gives an empty list.
    json columns = json::array();
    auto info = m_schema.find(change.table);
    if (info != m_schema.end())
        for (auto const& c : info->second.columns)
            columns.push_back({{"name", c}, {"type", info->second.types.at(c)}});
    json data = {{"schema", "public"}, {"table", change.table}, {"commit_timestamp", change.commit_timestamp},
                 {"type", change.op},  {"columns", columns},    {"errors", nullptr}};
    // record is left out for DELETE and old_record for INSERT, so an UPDATE carries both.
    if (change.op != "DELETE")
        data["record"] = change.record;
    if (change.op != "INSERT")
        data["old_record"] = change.old_record;
    for (auto const& t : targets) {
        if (!allowed.count(t.user_id))
            continue;
        RtMessage msg;
        msg.topic = t.topic;
        msg.event = "postgres_changes";
        msg.payload = {{"ids", t.ids}, {"data", data}};
        send(*t.conn, msg);
    }
}

// Set under m_mutex because publish_locked reads it while holding that lock.
void Hub::set_bus(BusPublisher publish) {
    std::lock_guard lock(m_mutex);
    m_publish = std::move(publish);
}

// Stamps the node id "n" so receivers can skip their own messages and track peers.
void Hub::publish_locked(json message) {
    if (!m_publish)
        return;
    message["n"] = m_node;
    m_publish(message);
}

// Publishes "pt" with key and meta while the member is tracked and listening, otherwise "pu" so
// peers drop it.
void Hub::publish_presence_locked(std::string const& topic, std::uint64_t conn_id, Member const& mem) {
    if (!m_publish || m_peers.empty())
        return;
    if (mem.presence_ref && mem.grant.listen)
        publish_locked({{"k", "pt"},
                        {"t", topic},
                        {"id", conn_id},
                        {"key", mem.presence_key},
                        {"meta", mem.presence_meta}});
    else
        publish_locked({{"k", "pu"}, {"t", topic}, {"id", conn_id}});
}

namespace {

// Yields an empty string when the field is missing or not a string.
std::string field(json const& o, char const* name) {
    auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// Skips nameless messages and its own. "bye" drops the sender; anything else refreshes its
// last-heard time. A new peer or a "hello" gets all local presences republished, and a "hello" is
// also answered with "alive". Broadcasts and presence changes are then applied only for topics
// with the prefix.
void Hub::bus_message(json const& msg) {
    if (!msg.is_object())
        return;
    std::string node = field(msg, "n");
    std::string kind = field(msg, "k");
    if (node.empty() || node == m_node)
        return;
    std::lock_guard lock(m_mutex);
    if (kind == "bye")
        return drop_node_locked(node);
    // emplace reports whether the peer is new; the assignment refreshes the time for a known one.
    bool is_new = m_peers.emplace(node, Clock::now()).second;
    m_peers[node] = Clock::now();
    if (kind == "hello" || is_new) {
        // The other node starts with none of our presences: send them all.
        if (kind == "hello")
            publish_locked({{"k", "alive"}});
        for (auto const& [topic, ch] : m_channels)
            for (auto const& [id, mem] : ch.members)
                if (mem.presence_ref && mem.grant.listen)
                    publish_presence_locked(topic, id, mem);
    }
    std::string topic = field(msg, "t");
    if (topic.rfind(k_prefix, 0) != 0)
        return;
    auto ch = m_channels.find(topic);
    // A remote broadcast reaches local members only if the channel exists here, with no sender
    // skipped; "j" defaults to true when missing or not a boolean.
    if (kind == "b") {
        if (ch == m_channels.end())
            return;
        UserBroadcast b;
        b.topic = topic;
        b.event = field(msg, "e");
        b.json_payload = !msg.contains("j") || !msg["j"].is_boolean() || msg["j"].get<bool>();
        // A meta or payload that fails to decode drops the message.
        if (!base64url_decode(field(msg, "m"), b.meta) || !base64url_decode(field(msg, "p"), b.payload))
            return;
        return fanout_locked(ch->second, b, std::nullopt);
    }
    if (kind != "pt" && kind != "pu")
        return;
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_unsigned())
        return;
    // Remote members are keyed "node/connection id", e.g. "ab/7".
    std::string member = node + "/" + std::to_string(id->get<std::uint64_t>());
    json leaves = json::object();
    json joins = json::object();
    auto& held = m_remote[topic];
    auto old = held.find(member);
    // Any earlier presence of this remote member becomes a leave, whether the message tracks again
    // or untracks.
    if (old != held.end()) {
        leaves[old->second.key] = {{"metas", json::array({old->second.meta})}};
        held.erase(old);
        --m_remote_count;
    }
    if (kind == "pt") {
        std::string key = field(msg, "key");
        auto meta = msg.find("meta");
        if (!key.empty() && meta != msg.end() && meta->is_object() &&
            m_remote_count < k_max_remote_presences) {
            held[member] = {node, key, *meta};
            ++m_remote_count;
            joins[key] = {{"metas", json::array({*meta})}};
        }
    }
    // m_remote[topic] creates an entry, so an empty one is removed again.
    if (held.empty())
        m_remote.erase(topic);
    if (ch != m_channels.end() && (!joins.empty() || !leaves.empty()))
        presence_diff_locked(topic, ch->second, joins, leaves);
}

// Removes the peer and every presence it held, grouping leaves by key per topic and sending one
// diff per topic that has a local channel.
void Hub::drop_node_locked(std::string const& node) {
    m_peers.erase(node);
    for (auto t = m_remote.begin(); t != m_remote.end();) {
        json leaves = json::object();
        for (auto p = t->second.begin(); p != t->second.end();) {
            if (p->second.node != node) {
                ++p;
                continue;
            }
            if (!leaves.contains(p->second.key))
                leaves[p->second.key] = {{"metas", json::array()}};
            leaves[p->second.key]["metas"].push_back(p->second.meta);
            p = t->second.erase(p);
            --m_remote_count;
        }
        auto ch = m_channels.find(t->first);
        if (ch != m_channels.end() && !leaves.empty())
            presence_diff_locked(t->first, ch->second, json::object(), leaves);
        // Topics left with no remote presences are erased.
        t = t->second.empty() ? m_remote.erase(t) : std::next(t);
    }
}

// Silent peers are collected first because drop_node_locked erases from m_peers.
void Hub::sweep_nodes() {
    std::lock_guard lock(m_mutex);
    auto now = Clock::now();
    std::vector<std::string> silent;
    for (auto const& [node, heard] : m_peers)
        if (now - heard > k_node_silence)
            silent.push_back(node);
    for (auto const& node : silent)
        drop_node_locked(node);
}

} // namespace pm
