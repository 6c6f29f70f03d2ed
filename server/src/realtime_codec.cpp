/*
 * Translates between the Phoenix channel wire formats and the server's message structs. Text
 * frames are JSON, decoded into RtMessage and encoded back in either protocol version. User
 * broadcasts travel as UserBroadcast: they are read from binary push frames or JSON broadcast
 * pushes, and written out as binary broadcast frames or as JSON messages. ChangeFilter parses and
 * evaluates the column filters of database-change subscriptions.
 */
#include "realtime_codec.h"

#include "json_bounded.h"

#include <algorithm>
#include <set>

namespace pm {

using nlohmann::json;

namespace {

// Refs may arrive as strings or integers. An integer becomes its decimal text, so 7 becomes "7",
// and any other type counts as absent.
std::optional<std::string> opt_string(json const& j) {
    if (j.is_string())
        return j.get<std::string>();
    if (j.is_number_integer())
        return std::to_string(j.get<long long>());
    return std::nullopt;
}

json opt_json(std::optional<std::string> const& s) {
    return s ? json(*s) : json(nullptr);
}

} // namespace

// V2 frames are five-element arrays [join_ref, ref, topic, event, payload]. V1 frames are objects
// in which only topic and event are required, and a missing payload becomes an empty object.
std::optional<RtMessage> decode_text(std::string const& frame, Vsn vsn) {
    auto j = parse_json_bounded(frame);
    RtMessage m;
    if (vsn == Vsn::V2) {
        if (!j.is_array() || j.size() != 5 || !j[2].is_string() || !j[3].is_string())
            return std::nullopt;
        m.join_ref = opt_string(j[0]);
        m.ref = opt_string(j[1]);
        m.topic = j[2].get<std::string>();
        m.event = j[3].get<std::string>();
        m.payload = j[4];
    } else {
        if (!j.is_object() || !j.contains("topic") || !j["topic"].is_string() || !j.contains("event") ||
            !j["event"].is_string())
            return std::nullopt;
        m.join_ref = j.contains("join_ref") ? opt_string(j["join_ref"]) : std::nullopt;
        m.ref = j.contains("ref") ? opt_string(j["ref"]) : std::nullopt;
        m.topic = j["topic"].get<std::string>();
        m.event = j["event"].get<std::string>();
        m.payload = j.contains("payload") ? j["payload"] : json::object();
    }
    return m;
}

std::string encode_text(RtMessage const& m, Vsn vsn) {
    if (vsn == Vsn::V2)
        return json::array({opt_json(m.join_ref), opt_json(m.ref), m.topic, m.event, m.payload})
            .dump(-1, ' ', false, json::error_handler_t::replace);
    return json({{"join_ref", opt_json(m.join_ref)},
                 {"ref", opt_json(m.ref)},
                 {"topic", m.topic},
                 {"event", m.event},
                 {"payload", m.payload}})
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<UserBroadcast> decode_push(std::string const& f) {
    constexpr std::size_t header = 7;
    // The header is seven bytes: kind 3, then the lengths of join_ref, ref, topic, event and meta,
    // then the payload encoding (0 for raw bytes, 1 for JSON).
    if (f.size() < header || static_cast<unsigned char>(f[0]) != 3)
        return std::nullopt;
    auto len = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(f[i])); };
    std::size_t j = len(1), r = len(2), t = len(3), e = len(4), m = len(5);
    unsigned char enc = static_cast<unsigned char>(f[6]);
    // Each length is at most 255, so the sum cannot overflow. The named fields must fit in the
    // frame, and everything after them is the payload.
    if (enc > 1 || header + j + r + t + e + m > f.size())
        return std::nullopt;
    UserBroadcast b;
    std::size_t pos = header;
    auto take = [&](std::size_t n) {
        std::string s = f.substr(pos, n);
        pos += n;
        return s;
    };
    // A zero length leaves the ref absent rather than empty.
    if (j)
        b.join_ref = take(j);
    if (r)
        b.ref = take(r);
    b.topic = take(t);
    b.event = take(e);
    b.meta = take(m);
    b.json_payload = enc == 1;
    // Header 3,1,1,5,4,0,1 followed by 1, 2, topic and ping puts the payload at offset 7 + 11 =
    // 18.
    b.payload = f.substr(pos);
    if (b.topic.empty() || b.event.empty())
        return std::nullopt;
    // Forwarded without parsing, but every receiver's client parses it: a
    // payload nested too deep for the server is refused for them too.
    if ((b.json_payload && json_nesting_depth(b.payload) > kMaxJsonDepth) ||
        json_nesting_depth(b.meta) > kMaxJsonDepth)
        return std::nullopt;
    return b;
}

std::string encode_broadcast(UserBroadcast const& b) {
    // Lengths are single bytes; longer names cannot be framed (the caller
    // sends those as JSON text instead).
    std::string out;
    out.reserve(5 + b.topic.size() + b.event.size() + b.meta.size() + b.payload.size());
    // The broadcast header has five bytes: kind 4, the topic, event and meta lengths, and the
    // encoding byte. Refs are not sent.
    out += static_cast<char>(4);
    out += static_cast<char>(static_cast<unsigned char>(b.topic.size()));
    out += static_cast<char>(static_cast<unsigned char>(b.event.size()));
    out += static_cast<char>(static_cast<unsigned char>(b.meta.size()));
    out += static_cast<char>(b.json_payload ? 1 : 0);
    out += b.topic;
    out += b.event;
    out += b.meta;
    out += b.payload;
    return out;
}

std::string websocket_frame_header(std::size_t length, bool binary) {
    std::string h;
    // 0x80 is the FIN bit and the low bits are the opcode. The second byte's mask bit stays clear,
    // because server frames are unmasked.
    h += static_cast<char>(binary ? 0x82 : 0x81);
    if (length < 126) {
        h += static_cast<char>(length);
    } else if (length <= 0xffff) {
        h += static_cast<char>(126);
        h += static_cast<char>((length >> 8) & 0xff);
        h += static_cast<char>(length & 0xff);
    } else {
        h += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            h += static_cast<char>((length >> shift) & 0xff);
    }
    return h;
}

std::optional<UserBroadcast> broadcast_from_message(RtMessage const& m) {
    if (m.event != "broadcast" || !m.payload.is_object() || !m.payload.contains("event") ||
        !m.payload["event"].is_string())
        return std::nullopt;
    UserBroadcast b;
    b.join_ref = m.join_ref;
    b.ref = m.ref;
    b.topic = m.topic;
    b.event = m.payload["event"].get<std::string>();
    b.json_payload = true;
    // The inner payload is kept as its JSON text, or {} when it is missing, and meta stays empty.
    b.payload = m.payload.contains("payload") ? m.payload["payload"].dump() : "{}";
    return b;
}

RtMessage broadcast_as_message(UserBroadcast const& b) {
    RtMessage m;
    m.topic = b.topic;
    m.event = "broadcast";
    json inner = {{"type", "broadcast"}, {"event", b.event}};
    if (b.json_payload) {
        auto p = parse_json_bounded(b.payload);
        // Payload text that fails to parse becomes null rather than refusing the broadcast.
        inner["payload"] = p.is_discarded() ? json(nullptr) : p;
    } else {
        inner["payload"] = json::binary_t(std::vector<std::uint8_t>(b.payload.begin(), b.payload.end()));
    }
    if (!b.meta.empty()) {
        auto meta = parse_json_bounded(b.meta);
        // Metadata is attached only when it parses to an object.
        if (meta.is_object())
            inner["meta"] = meta;
    }
    m.payload = inner;
    return m;
}

namespace {

// Filters compare text: strings as they are, null as null, and other values in their JSON form, so
// 5 becomes 5 and true becomes true.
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
        // The whole text must be a number, so 12abc is not numeric, and stod throws when no number
        // starts the text.
        return used == s.size();
    } catch (...) {
        return false;
    }
}

} // namespace

std::optional<ChangeFilter> parse_change_filter(std::string const& text) {
    auto eq = text.find('=');
    // user_id=eq.abc gives column user_id, op eq and value abc. Only the first dot splits, so
    // x=eq.1.5 has the value 1.5.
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
        // Double quotes toggle quoting and are dropped themselves, so a comma inside them stays in
        // the value: (a,"b,c") gives a and b,c. An empty list () gives one empty value.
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
    // A row lacking the column never matches, whatever the operator.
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
    // When both sides are numeric they compare as numbers, otherwise as text: 10 gt 9 holds
    // numerically but would fail as text.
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

} // namespace pm
