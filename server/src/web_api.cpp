/*
 * Handles two HTTP surfaces. The desktop web API needs POST, a signed-in caller and a JSON object
 * body, and dispatches by exact path to the feature handlers, turning some database errors into
 * HTTP statuses. The realtime broadcast endpoint takes either a batch of messages or one message
 * addressed by its path. It checks each topic with the hub before sending and answers 202 with no
 * body.
 */
#include "web_api.h"

#include "auth_api.h"
#include "json_bounded.h"
#include "realtime_hub.h"
#include "web_common.h"

#include <nlohmann/json.hpp>

namespace pm {

using nlohmann::json;
using namespace web;

Response handle_web_api(App& app, Request const& req) {
    if (req.method != "POST")
        return fail(405, "Use POST.");
    Response err;
    // When no caller comes back, identify has filled err, and that response is returned unchanged.
    auto caller = identify(app, req, Dialect::WebApi, err);
    if (!caller)
        return err;
    if (!caller->signed_in)
        return fail(401, "Not signed in");
    auto body = parse_json_bounded(req.body);
    if (!body.is_object())
        return fail(400, "Invalid request.");
    // Only the dispatch is guarded. Errors marked unavailable, and any SQLSTATE not listed, are
    // rethrown for the caller of this function to handle.
    try {
        std::string const& p = req.path;
        if (p == "/api/desktop/account")
            return account(app, *caller, body);
        if (p == "/api/desktop/support")
            return support(app, *caller, body);
        if (p == "/api/desktop/live-session")
            return live_session(app, *caller, req, body);
        if (p == "/api/desktop/inbox")
            return inbox(app, *caller, body);
        if (p == "/api/desktop/share-still")
            return share_still(app, *caller, body);
    } catch (DbError const& e) {
        if (e.unavailable)
            throw;
        // A user id from a valid token whose account is gone, and the like.
        if (e.sqlstate == "23503")
            return fail(409, "Your account no longer exists.");
        // Raised by the participant rules of the database.
        if (e.sqlstate == "P0403")
            return fail(403, "You were removed from this live session.");
        if (e.sqlstate == "P0410")
            return fail(410, "This live session has ended.");
        throw;
    }
    // Reached when the path matches none of the five routes.
    return fail(404, "Not found.");
}

Response handle_broadcast_api(App& app, Request const& req) {
    if (req.method != "POST")
        return json_response(405, {{"message", "Use POST"}});
    Response err;
    // This endpoint reports errors as {"message": ...} JSON and does not test signed_in, only that
    // identify succeeded.
    auto caller = identify(app, req, Dialect::Rest, err);
    if (!caller)
        return err;
    auto const prefix = std::string("/realtime/v1/api/broadcast");
    if (req.path == prefix) {
        auto body = parse_json_bounded(req.body);
        if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
            return json_response(400, {{"message", "messages must be a list"}});
        if (body["messages"].size() > 100)
            return json_response(400, {{"message", "at most 100 messages at once"}});
        // Every message is validated and its topic checked before any is sent, so one bad or
        // refused message rejects the whole batch with nothing broadcast.
        for (auto const& m : body["messages"]) {
            if (!m.is_object() || !m.contains("topic") || !m["topic"].is_string() || !m.contains("event") ||
                !m["event"].is_string())
                return json_response(400, {{"message", "each message needs topic and event"}});
            if (auto why = app.hub->http_broadcast_refusal(m["topic"].get<std::string>(), caller->user_id))
                return json_response(403, {{"message", *why}});
        }
        // A message without a payload sends an empty object.
        for (auto const& m : body["messages"])
            app.hub->broadcast_from_server(m["topic"].get<std::string>(), m["event"].get<std::string>(),
                                           m.contains("payload") ? m["payload"] : json::object(),
                                           caller->user_id);
        Response r;
        r.status = 202;
        return r;
    }
    // /realtime/v1/api/broadcast/<topic>/events/<event>
    auto rest = req.path.substr(prefix.size());
    // For "/realtime/v1/api/broadcast/room1/events/ping", rest is "/room1/events/ping" and marker
    // is 6. The topic is then rest.substr(1, 5) = "room1" and the event is everything from 14 on,
    // "ping". The first "/events/" splits them.
    auto marker = rest.find("/events/");
    if (rest.size() < 2 || rest[0] != '/' || marker == std::string::npos)
        return json_response(404, {{"message", "Not found"}});
    std::string topic = rest.substr(1, marker - 1);
    std::string event = rest.substr(marker + 8);
    if (auto why = app.hub->http_broadcast_refusal(topic, caller->user_id))
        return json_response(403, {{"message", *why}});
    // An empty body counts as "{}", so a post with no body sends an empty object. A body that does
    // not parse comes back discarded and gets a 400.
    auto payload = parse_json_bounded(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
    if (payload.is_discarded())
        return json_response(400, {{"message", "payload must be JSON"}});
    app.hub->broadcast_from_server(topic, event, payload, caller->user_id);
    Response r;
    r.status = 202;
    return r;
}

} // namespace pm
