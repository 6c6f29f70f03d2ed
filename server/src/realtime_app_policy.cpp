/*
 * Decides who may join, hear and send on each real-time channel, from the channel's name prefix
 * and the caller's user id. The database is asked for live-session roles and for inbox permission.
 * authorize_http_broadcast applies the same rules to broadcasts sent over HTTP. closures_for turns
 * changes to session and participant rows into closures of whole channels or of single users on
 * them.
 */
#include "realtime_app_policy.h"

#include "web_common.h"

namespace pm {

namespace {

std::string const k_live = "live:session:";
std::string const k_inbox = "user-inbox:";
std::string const k_incoming = "incoming-sketch-db:";

bool starts_with(std::string const& s, std::string const& prefix) {
    return s.rfind(prefix, 0) == 0;
}

using web::is_uuid;

ChannelGrant refuse(std::string const& channel) {
    ChannelGrant g;
    g.allowed = false;
    g.reason = "Unauthorized: You do not have permissions to read from this Channel topic: " + channel;
    return g;
}

// Yields an empty string when the row is not an object or the field is missing or not a string,
// and callers treat that as absent.
std::string text_field(nlohmann::json const& row, char const* name) {
    if (row.is_object() && row.contains(name) && row[name].is_string())
        return row[name].get<std::string>();
    return {};
}

} // namespace

// This is true exactly where authorize runs a query: every live channel, and another user's inbox.
// An empty user id is refused there without any query.
bool AppChannelPolicy::needs_lookup(std::string const& channel, std::string const& user_id) const {
    if (user_id.empty())
        return false;
    if (starts_with(channel, k_live))
        return true;
    if (starts_with(channel, k_inbox))
        return web::lower_ascii(channel.substr(k_inbox.size())) != web::lower_ascii(user_id);
    return false;
}

ChannelGrant AppChannelPolicy::authorize(std::string const& channel, std::string const& user_id) {
    if (starts_with(channel, k_live)) {
        std::string session = channel.substr(k_live.size());
        if (user_id.empty() || !is_uuid(session))
            return refuse(channel);
        auto lease = m_app.pool->acquire();
        // The database function decides the role, and any answer other than host or guest, an
        // empty one included, refuses.
        auto role =
            lease->exec("select pm_realtime.live_channel_role($1::uuid, $2::uuid)", {session, user_id})
                .get(0, 0);
        if (role != "host" && role != "guest")
            return refuse(channel);
        ChannelGrant g;
        g.pin_presence_key = true;
        g.stamp_sender = true;
        // Guests may still broadcast, but not events starting with session:, which stay with the
        // host.
        if (role != "host")
            g.refused_event_prefixes = {"session:"};
        return g;
    }
    if (starts_with(channel, k_inbox)) {
        std::string owner = channel.substr(k_inbox.size());
        if (user_id.empty() || !is_uuid(owner))
            return refuse(channel);
        ChannelGrant g;
        g.pin_presence_key = true;
        g.stamp_sender = true;
        if (web::lower_ascii(owner) == web::lower_ascii(user_id))
            return g;
        // A user writing to someone else's inbox may send but not listen. Even that is allowed
        // only when may_notify_inbox answers t, PostgreSQL's text for true.
        g.listen = false;
        auto lease = m_app.pool->acquire();
        if (lease->exec("select pm_realtime.may_notify_inbox($1::uuid, $2::uuid)", {user_id, owner})
                .get(0, 0) != "t")
            return refuse(channel);
        return g;
    }
    if (starts_with(channel, k_incoming)) {
        if (user_id.empty() ||
            web::lower_ascii(channel.substr(k_incoming.size())) != web::lower_ascii(user_id))
            return refuse(channel);
        return {};
    }
    // A channel with no known prefix gets a default grant without any check.
    return {};
}

ChannelGrant AppChannelPolicy::authorize_http_broadcast(std::string const& channel,
                                                        std::string const& user_id) {
    // The drawing channel's events come only from its members' sockets.
    if (starts_with(channel, k_live))
        return refuse(channel);
    if (starts_with(channel, k_inbox) || starts_with(channel, k_incoming))
        return authorize(channel, user_id);
    return {};
}

std::vector<ChannelClosure> AppChannelPolicy::closures_for(RowChange const& change) {
    std::vector<ChannelClosure> out;
    if (change.table == "sketch_live_sessions") {
        std::string id = text_field(change.op == "DELETE" ? change.old_record : change.record, "id");
        // A session counts as gone when its row is deleted or its status becomes ended; a delete
        // carries the id only in old_record.
        bool gone = change.op == "DELETE" || text_field(change.record, "status") == "ended";
        if (gone && !id.empty())
            out.push_back({k_live + id, "", "This live session has ended."});
    } else if (change.table == "sketch_live_participants" && change.op == "DELETE") {
        std::string session = text_field(change.old_record, "session_id");
        std::string user = text_field(change.old_record, "user_id");
        if (!session.empty() && !user.empty())
            out.push_back(
                {k_live + session, user,
                 "You no longer have permission to read from this Channel topic: " + k_live + session});
    }
    return out;
}

} // namespace pm
