#include "realtime_hub.h"

#include "auth_api.h"

#include <algorithm>
#include <iostream>

namespace pm {

using nlohmann::json;

namespace {

std::string value_text(json const& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "null";
    return v.dump();
}

bool numeric(std::string const& s, double& out) {
    try {
        std::size_t used = 0;
        out = std::stod(s, &used);
        return used == s.size();
    } catch (...) {
        return false;
    }
}

bool lower_equal(std::string a, std::string b) {
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    std::transform(b.begin(), b.end(), b.begin(), ::tolower);
    return a == b;
}

} // namespace

std::optional<ChangeFilter> parse_change_filter(std::string const& text) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return std::nullopt;
    ChangeFilter f;
    f.column = text.substr(0, eq);
    auto rest = text.substr(eq + 1);
    auto dot = rest.find('.');
    if (dot == std::string::npos)
        return std::nullopt;
    f.op = rest.substr(0, dot);
    auto value = rest.substr(dot + 1);
    static const std::set<std::string> ops = {"eq", "neq", "lt", "lte", "gt", "gte", "in"};
    if (!ops.count(f.op))
        return std::nullopt;
    if (f.op == "in") {
        if (value.size() < 2 || value.front() != '(' || value.back() != ')')
            return std::nullopt;
        std::string cur;
        bool quoted = false;
        for (char c : value.substr(1, value.size() - 2)) {
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                f.values.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        f.values.push_back(cur);
    } else {
        f.values.push_back(value);
    }
    return f;
}

bool ChangeFilter::matches(json const& row) const {
    if (!row.is_object() || !row.contains(column))
        return false;
    std::string v = value_text(row[column]);
    if (op == "eq")
        return v == values[0];
    if (op == "neq")
        return v != values[0];
    if (op == "in")
        return std::find(values.begin(), values.end(), v) != values.end();
    double a = 0, b = 0;
    int cmp;
    if (numeric(v, a) && numeric(values[0], b))
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    else
        cmp = v.compare(values[0]) < 0 ? -1 : (v == values[0] ? 0 : 1);
    if (op == "lt")
        return cmp < 0;
    if (op == "lte")
        return cmp <= 0;
    if (op == "gt")
        return cmp > 0;
    return cmp >= 0;
}

Hub::Hub(App& app, Schema schema) : m_app(app), m_schema(std::move(schema)) {}

void Hub::send(RtConnection& c, RtMessage const& m) {
    c.send_text(std::make_shared<std::string const>(encode_text(m, c.vsn())));
}

void Hub::reply(RtConnection& c, RtMessage const& to, std::string const& status, json response) {
    RtMessage r;
    r.join_ref = to.join_ref;
    r.ref = to.ref;
    r.topic = to.topic;
    r.event = "phx_reply";
    r.payload = {{"status", status}, {"response", std::move(response)}};
    send(c, r);
}

void Hub::handle(std::shared_ptr<RtConnection> const& conn, RtMessage const& m) {
    if (m.topic == "phoenix") {
        if (m.event == "heartbeat")
            reply(*conn, m, "ok", json::object());
        return;
    }
    if (m.event == "phx_join")
        return join(conn, m);
    if (m.event == "phx_leave") {
        {
            std::lock_guard lock(m_mutex);
            leave_locked(m.topic, conn->id());
        }
        reply(*conn, m, "ok", json::object());
        RtMessage close;
        close.join_ref = m.join_ref;
        close.ref = m.join_ref;
        close.topic = m.topic;
        close.event = "phx_close";
        send(*conn, close);
        return;
    }
    if (m.event == "presence")
        return presence(conn, m);
    if (m.event == "broadcast") {
        if (auto b = broadcast_from_message(m))
            return handle_broadcast(conn, *b);
        return reply(*conn, m, "error", {{"reason", "malformed broadcast"}});
    }
    if (m.event == "access_token") {
        // A new token for the channel's claims; a bad one leaves the old claims.
        if (m.payload.is_object() && m.payload.contains("access_token") &&
            m.payload["access_token"].is_string()) {
            if (auto caller = caller_from_token(m_app, m.payload["access_token"].get<std::string>())) {
                std::lock_guard lock(m_mutex);
                auto ch = m_channels.find(m.topic);
                if (ch != m_channels.end()) {
                    auto mem = ch->second.members.find(conn->id());
                    if (mem != ch->second.members.end() &&
                        (mem->second.user_id.empty() || mem->second.user_id == caller->user_id))
                        mem->second.user_id = caller->user_id;
                }
            }
        }
        return;
    }
    reply(*conn, m, "error", {{"reason", "unmatched topic"}});
}

bool Hub::may_join(std::string const& channel, std::string const& user_id, std::string& reason) {
    // A live session's drawing channel carries the sketch itself: only its
    // host and participants may listen.
    static const std::string live = "live:session:";
    if (channel.rfind(live, 0) != 0)
        return true;
    reason = "Unauthorized: You do not have permissions to read from this Channel topic: " + channel;
    if (user_id.empty())
        return false;
    std::string session = channel.substr(live.size());
    try {
        auto lease = m_app.pool->acquire();
        auto r = lease->exec("select pm_private.is_live_member($1::uuid, $2::uuid)", {session, user_id});
        return r.get(0, 0) == "t";
    } catch (DbError const& e) {
        if (e.unavailable)
            reason = "Database unavailable";
        return false;
    }
}

void Hub::join(std::shared_ptr<RtConnection> const& conn, RtMessage const& m) {
    static const std::string prefix = "realtime:";
    if (m.topic.rfind(prefix, 0) != 0 || m.topic.size() == prefix.size())
        return reply(*conn, m, "error", {{"reason", "Topic must start with realtime:"}});
    json const& p = m.payload.is_object() ? m.payload : json::object();
    json config = p.contains("config") && p["config"].is_object() ? p["config"] : json::object();

    Member member;
    member.conn = conn;
    member.join_ref = m.join_ref.value_or(m.ref.value_or(""));
    std::string token = p.contains("access_token") && p["access_token"].is_string()
                            ? p["access_token"].get<std::string>()
                            : "";
    auto caller = caller_from_token(m_app, token);
    if (!caller)
        return reply(*conn, m, "error", {{"reason", "Invalid token"}});
    member.user_id = caller->user_id;

    std::string channel = m.topic.substr(prefix.size());
    std::string reason;
    if (!may_join(channel, member.user_id, reason))
        return reply(*conn, m, "error", {{"reason", reason}});

    if (config.contains("broadcast") && config["broadcast"].is_object()) {
        member.self = config["broadcast"].value("self", false);
        member.ack = config["broadcast"].value("ack", false);
    }
    if (config.contains("presence") && config["presence"].is_object()) {
        member.presence_enabled = config["presence"].value("enabled", false);
        auto key = config["presence"].value("key", std::string());
        member.presence_key = key;
    }

    json reply_bindings = json::array();
    if (config.contains("postgres_changes") && config["postgres_changes"].is_array()) {
        for (auto const& b : config["postgres_changes"]) {
            if (!b.is_object())
                continue;
            Binding binding;
            binding.event = b.value("event", "*");
            binding.schema = b.value("schema", "public");
            binding.table = b.value("table", "*");
            if (b.contains("filter") && b["filter"].is_string()) {
                binding.filter_text = b["filter"].get<std::string>();
                binding.filter = parse_change_filter(*binding.filter_text);
                if (!binding.filter)
                    return reply(*conn, m, "error", {{"reason", "Invalid filter: " + *binding.filter_text}});
            }
            if (binding.table != "*" && !m_schema.count(binding.table))
                return reply(*conn, m, "error", {{"reason", "Unknown table: " + binding.table}});
            json echo = {{"event", binding.event}, {"schema", binding.schema}, {"table", binding.table}};
            if (binding.filter_text)
                echo["filter"] = *binding.filter_text;
            {
                std::lock_guard lock(m_mutex);
                binding.id = m_next_binding++;
            }
            echo["id"] = binding.id;
            reply_bindings.push_back(echo);
            member.bindings.push_back(std::move(binding));
        }
    }

    std::lock_guard lock(m_mutex);
    leave_locked(m.topic, conn->id()); // a rejoin replaces the old membership
    if (member.presence_key.empty())
        member.presence_key = "anon-" + std::to_string(conn->id()) + "-" + std::to_string(m_next_ref++);
    bool presence_enabled = member.presence_enabled;
    bool has_bindings = !member.bindings.empty();
    auto& ch = m_channels[m.topic];
    ch.members[conn->id()] = std::move(member);
    m_topics_of[conn->id()].insert(m.topic);

    reply(*conn, m, "ok", {{"postgres_changes", reply_bindings}});
    if (presence_enabled) {
        RtMessage state;
        state.join_ref = m.join_ref;
        state.topic = m.topic;
        state.event = "presence_state";
        state.payload = presence_state_locked(ch);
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

json Hub::presence_state_locked(Channel const& ch) const {
    json state = json::object();
    for (auto const& [id, mem] : ch.members) {
        if (!mem.presence_ref)
            continue;
        if (!state.contains(mem.presence_key))
            state[mem.presence_key] = {{"metas", json::array()}};
        state[mem.presence_key]["metas"].push_back(mem.presence_meta);
    }
    return state;
}

void Hub::presence_diff_locked(std::string const& topic, Channel const& ch, json const& joins,
                               json const& leaves) {
    for (auto const& [id, mem] : ch.members) {
        RtMessage diff;
        diff.join_ref = mem.join_ref;
        diff.topic = topic;
        diff.event = "presence_diff";
        diff.payload = {{"joins", joins}, {"leaves", leaves}};
        send(*mem.conn, diff);
    }
}

void Hub::presence(std::shared_ptr<RtConnection> const& conn, RtMessage const& m) {
    std::lock_guard lock(m_mutex);
    auto ch = m_channels.find(m.topic);
    if (ch == m_channels.end() || !ch->second.members.count(conn->id())) {
        reply(*conn, m, "error", {{"reason", "not joined"}});
        return;
    }
    auto& mem = ch->second.members[conn->id()];
    std::string kind = m.payload.is_object() ? m.payload.value("event", "") : "";
    if (kind == "track") {
        json meta = m.payload.contains("payload") ? m.payload["payload"] : json::object();
        if (!meta.is_object()) {
            reply(*conn, m, "error", {{"reason", "Presence track payload must be a map"}});
            return;
        }
        json leaves = json::object();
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
        std::string ref = "P" + std::to_string(m_next_ref++);
        meta["phx_ref"] = ref;
        mem.presence_ref = ref;
        mem.presence_meta = meta;
        reply(*conn, m, "ok", json::object());
        json joins = {{mem.presence_key, {{"metas", json::array({meta})}}}};
        presence_diff_locked(m.topic, ch->second, joins, leaves);
    } else if (kind == "untrack") {
        reply(*conn, m, "ok", json::object());
        if (mem.presence_ref) {
            json leaves = {{mem.presence_key, {{"metas", json::array({mem.presence_meta})}}}};
            mem.presence_ref.reset();
            presence_diff_locked(m.topic, ch->second, json::object(), leaves);
        }
    } else {
        reply(*conn, m, "error", {{"reason", "unknown presence event"}});
    }
}

void Hub::leave_locked(std::string const& topic, std::uint64_t conn_id) {
    auto ch = m_channels.find(topic);
    if (ch == m_channels.end())
        return;
    auto mem = ch->second.members.find(conn_id);
    if (mem == ch->second.members.end())
        return;
    std::optional<json> leaves;
    if (mem->second.presence_ref)
        leaves = json{{mem->second.presence_key, {{"metas", json::array({mem->second.presence_meta})}}}};
    ch->second.members.erase(mem);
    auto topics = m_topics_of.find(conn_id);
    if (topics != m_topics_of.end()) {
        topics->second.erase(topic);
        if (topics->second.empty())
            m_topics_of.erase(topics);
    }
    if (leaves)
        presence_diff_locked(topic, ch->second, json::object(), *leaves);
    if (ch->second.members.empty())
        m_channels.erase(ch);
}

void Hub::disconnected(std::uint64_t conn_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_topics_of.find(conn_id);
    if (it == m_topics_of.end())
        return;
    auto topics = it->second;
    for (auto const& t : topics)
        leave_locked(t, conn_id);
}

void Hub::handle_broadcast(std::shared_ptr<RtConnection> const& conn, UserBroadcast const& b) {
    std::shared_ptr<std::string const> binary, v1_text, v2_text;
    bool framable = b.topic.size() <= 255 && b.event.size() <= 255 && b.meta.size() <= 255;
    std::optional<RtMessage> as_json;
    auto message = [&]() -> RtMessage const& {
        if (!as_json)
            as_json = broadcast_as_message(b);
        return *as_json;
    };
    std::lock_guard lock(m_mutex);
    auto ch = m_channels.find(b.topic);
    if (ch == m_channels.end() || (conn && !ch->second.members.count(conn->id()))) {
        if (conn && b.ref) {
            RtMessage to;
            to.join_ref = b.join_ref;
            to.ref = b.ref;
            to.topic = b.topic;
            reply(*conn, to, "error", {{"reason", "not joined"}});
        }
        return;
    }
    bool ack = false;
    bool self = false;
    if (conn) {
        auto const& sender = ch->second.members[conn->id()];
        ack = sender.ack;
        self = sender.self;
    }
    for (auto const& [id, mem] : ch->second.members) {
        if (conn && id == conn->id() && !self)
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
    if (conn && ack && b.ref) {
        RtMessage to;
        to.join_ref = b.join_ref;
        to.ref = b.ref;
        to.topic = b.topic;
        reply(*conn, to, "ok", json::object());
    }
}

void Hub::broadcast_from_server(std::string const& topic, std::string const& event, json const& payload) {
    UserBroadcast b;
    b.topic = "realtime:" + topic;
    b.event = event;
    b.payload = payload.dump();
    handle_broadcast(nullptr, b);
}

void Hub::evict(std::string const& topic, std::string const& user_id) {
    std::lock_guard lock(m_mutex);
    auto ch = m_channels.find(topic);
    if (ch == m_channels.end())
        return;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<RtConnection>>> gone;
    for (auto const& [id, mem] : ch->second.members)
        if (mem.user_id == user_id)
            gone.emplace_back(id, mem.conn);
    for (auto const& [id, conn] : gone) {
        std::string join_ref = ch->second.members[id].join_ref;
        RtMessage sys;
        sys.join_ref = join_ref;
        sys.topic = topic;
        sys.event = "system";
        sys.payload = {
            {"extension", "system"},
            {"status", "error"},
            {"message", "You no longer have permission to read from this Channel topic: " + topic.substr(9)},
            {"channel", topic.substr(9)}};
        send(*conn, sys);
        RtMessage close;
        close.join_ref = join_ref;
        close.ref = join_ref;
        close.topic = topic;
        close.event = "phx_close";
        send(*conn, close);
        leave_locked(topic, id);
        if (!m_channels.count(topic))
            break;
    }
}

void Hub::deliver(RowChange const& change) {
    struct Target {
        std::shared_ptr<RtConnection> conn;
        std::string topic;
        std::string user_id;
        json ids = json::array();
    };
    std::vector<Target> targets;
    json const& row = change.op == "DELETE" ? change.old_record : change.record;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [topic, ch] : m_channels) {
            for (auto const& [id, mem] : ch.members) {
                if (mem.user_id.empty())
                    continue;
                Target t{mem.conn, topic, mem.user_id};
                for (auto const& b : mem.bindings) {
                    if (b.schema != "public" || (b.table != "*" && b.table != change.table))
                        continue;
                    if (b.event != "*" && !lower_equal(b.event, change.op))
                        continue;
                    if (b.filter && !b.filter->matches(row))
                        continue;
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
    std::string list = "{";
    for (auto const& u : users)
        list += (list.size() > 1 ? "," : "") + u;
    list += "}";
    std::set<std::string> allowed;
    try {
        auto lease = m_app.pool->acquire();
        auto r = lease->exec(
            "select u::text from unnest($1::uuid[]) u where pm_realtime.can_read($2, $3::jsonb, u)",
            {list, change.table, row.dump()});
        for (int i = 0; i < r.rows(); ++i)
            allowed.insert(r.get(i, 0));
    } catch (DbError const& e) {
        std::cerr << "[pennymoth] realtime: visibility check failed: " << e.what() << "\n";
        return;
    }

    json columns = json::array();
    auto info = m_schema.find(change.table);
    if (info != m_schema.end())
        for (auto const& c : info->second.columns)
            columns.push_back({{"name", c}, {"type", info->second.types.at(c)}});
    json data = {{"schema", "public"}, {"table", change.table}, {"commit_timestamp", change.commit_timestamp},
                 {"type", change.op},  {"columns", columns},    {"errors", nullptr}};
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

} // namespace pm
