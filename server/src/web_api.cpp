#include "web_api.h"

#include "auth_api.h"
#include "crypto.h"
#include "realtime_hub.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <regex>

namespace pm {

using nlohmann::json;

namespace {

Response fail(int status, std::string const& text) {
    return json_response(status, {{"error", text}});
}

std::string str(json const& j, char const* key) {
    if (j.contains(key) && j[key].is_string())
        return j[key].get<std::string>();
    return {};
}

bool is_uuid(std::string const& s) {
    static const std::regex re(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return std::regex_match(s, re);
}

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One JSON value from a query whose first column is JSON text (or null).
json one_json(PgConn& c, std::string const& sql, Params const& params) {
    auto r = c.exec(sql, params);
    if (r.rows() == 0 || r.is_null(0, 0))
        return nullptr;
    return json::parse(r.get(0, 0));
}

bool image_data_url(std::string const& s) {
    return s.rfind("data:image/png;base64,", 0) == 0 || s.rfind("data:image/jpeg;base64,", 0) == 0 ||
           s.rfind("data:image/webp;base64,", 0) == 0 || s.rfind("data:image/gif;base64,", 0) == 0;
}

// ---- account ----

Response account(App& app, Caller const& caller, json const& body) {
    std::string action = str(body, "action");
    auto lease = app.pool->acquire();
    if (action == "updateDisplayName") {
        std::string name = std::regex_replace(str(body, "displayName"), std::regex("\\s+"), " ");
        name = std::regex_replace(name, std::regex("^ | $"), "");
        if (name.empty())
            return fail(400, "Display name is required.");
        if (name.size() > 40)
            return fail(400, "Display name must be 40 characters or fewer.");
        auto taken =
            lease->exec("select 1 from public.users where pm_private.display_name_key(display_name) = "
                        "pm_private.display_name_key($1) and id <> $2",
                        {name, caller.user_id});
        if (taken.rows() > 0)
            return fail(409, "That display name is already taken.");
        try {
            lease->exec("update public.users set display_name = $2 where id = $1", {caller.user_id, name});
        } catch (DbError const& e) {
            if (e.sqlstate == "23505")
                return fail(409, "That display name is already taken.");
            throw;
        }
        return json_response(200, {{"displayName", name}});
    }
    if (action == "updateAvatar") {
        std::string url = str(body, "avatarUrl");
        std::string key = str(body, "avatarKey");
        if (!image_data_url(url))
            return fail(400, "Please choose an image file.");
        // A 1 MB picture is about 1.4 MB as base64 text.
        if (url.size() > 1500000)
            return fail(413, "Image must be 1 MB or smaller.");
        if (key.size() > 200)
            return fail(400, "Invalid photo key.");
        lease->exec("update public.users set avatar_url = $2, avatar_key = $3 where id = $1",
                    {caller.user_id, url, key});
        return json_response(200, {{"avatarUrl", url}});
    }
    if (action == "removeAvatar") {
        lease->exec("update public.users set avatar_url = null, avatar_key = null where id = $1",
                    {caller.user_id});
        return json_response(200, json::object());
    }
    if (action == "deleteAccount") {
        // Everything the user owns hangs off the account and goes with it.
        lease->exec("delete from auth.users where id = $1", {caller.user_id});
        return json_response(200, {{"deleted", true}});
    }
    return fail(400, "Unknown action.");
}

// ---- support ----

Response support(App& app, Caller const& caller, json const& body) {
    std::string kind = str(body, "kind");
    if (kind != "bug" && kind != "feedback")
        return fail(400, "Unknown message kind.");
    json fields = json::object();
    for (auto const& [k, v] : body.items()) {
        if (k == "kind" || k == "image")
            continue;
        if (!v.is_string())
            continue;
        if (v.get<std::string>().size() > 20000)
            return fail(413, "Message is too long.");
        fields[k] = v;
    }
    json image = nullptr;
    if (body.contains("image") && body["image"].is_object()) {
        auto const& im = body["image"];
        std::string data = str(im, "dataUrl");
        if (!image_data_url(data))
            return fail(400, "Attachments must be images.");
        if (data.size() > 8 * 1024 * 1024)
            return fail(413, "Image is too large.");
        image = {{"name", str(im, "name").substr(0, 255)},
                 {"type", str(im, "type").substr(0, 100)},
                 {"dataUrl", data}};
    }
    auto lease = app.pool->acquire();
    lease->exec("insert into public.support_messages (user_id, kind, fields, image) values ($1, $2, "
                "$3::jsonb, $4::jsonb)",
                {caller.user_id, kind, fields.dump(), image.is_null() ? Param() : Param(image.dump())});
    return json_response(200, json::object());
}

// ---- live sessions ----

json session_record(App const& app, PgResult const& r, int row, std::string const& user_id) {
    // columns: id, sketch_id, token, host_user_id, status
    return {{"sessionId", r.get(row, 0)},
            {"sketchId", r.get(row, 1)},
            {"token", r.get(row, 2)},
            {"url", app.config.web_url + "/sketch/live/" + r.get(row, 2)},
            {"isHost", r.get(row, 3) == user_id},
            {"hostUserId", r.get(row, 3)},
            {"status", r.get(row, 4)}};
}

constexpr char const* k_session_cols = "s.id, s.sketch_id, s.token, s.host_user_id, s.status";

Response live_session(App& app, Caller const& caller, json const& body) {
    std::string action = str(body, "action");
    auto lease = app.pool->acquire();
    std::string const& me = caller.user_id;

    if (action == "createOrGet") {
        std::string sketch = str(body, "sketchId");
        if (!is_uuid(sketch))
            return fail(404, "Sketch not found.");
        Transaction tx(*lease);
        auto owned = lease->exec("select 1 from public.sketches where id = $1 and user_id = $2 for update",
                                 {sketch, me});
        if (owned.rows() == 0)
            return fail(404, "Sketch not found.");
        auto r = lease->exec(
            std::string("select ") + k_session_cols +
                " from public.sketch_live_sessions s where s.sketch_id = $1 and s.status = 'active'",
            {sketch});
        if (r.rows() == 0)
            r = lease->exec(std::string("insert into public.sketch_live_sessions as s (sketch_id, "
                                        "host_user_id, token) values ($1, $2, $3) returning ") +
                                k_session_cols,
                            {sketch, me, random_hex(16)});
        lease->exec("insert into public.sketch_live_participants (session_id, user_id) values ($1, $2) on "
                    "conflict do nothing",
                    {r.get(0, 0), me});
        tx.commit();
        return json_response(200, session_record(app, r, 0, me));
    }

    if (action == "join") {
        std::string token = lower(str(body, "token"));
        if (!is_share_token(token))
            return fail(400, "Paste a live sketch link or 32-character code.");
        Transaction tx(*lease);
        auto r = lease->exec(std::string("select ") + k_session_cols +
                                 " from public.sketch_live_sessions s where s.token = $1",
                             {token});
        if (r.rows() == 0)
            return fail(404, "Live session not found.");
        if (r.get(0, 4) != "active")
            return fail(410, "This live session has ended.");
        std::string session = r.get(0, 0);
        std::string host = r.get(0, 3);
        lease->exec("insert into public.sketch_live_participants (session_id, user_id) values ($1, $2) "
                    "on conflict (session_id, user_id) do update set last_seen_at = now()",
                    {session, me});
        json record = session_record(app, r, 0, me);
        record["sketch"] = one_json(*lease,
                                    "select json_build_object('id', id, 'title', title, 'width', width, "
                                    "'height', height, 'canvasData', canvas_data)::text "
                                    "from public.sketches where id = $1",
                                    {r.get(0, 1)});
        record["hostBrushes"] =
            one_json(*lease,
                     "select coalesce(json_agg(json_build_object('id', id, 'name', name, 'description', "
                     "description, 'settings', settings, "
                     "'previewDataUrl', preview_data_url, 'imageTextureDataUrl', image_texture_data_url, "
                     "'communityBrushId', community_brush_id, "
                     "'sourceCommunityBrushId', source_community_brush_id, 'authorDisplayName', "
                     "author_display_name) order by updated_at desc), '[]')::text "
                     "from public.user_brushes where user_id = $1",
                     {host});
        record["hostFonts"] =
            one_json(*lease,
                     "select coalesce(json_agg(json_build_object('id', id, 'name', name, 'description', "
                     "description, 'fontStyle', font_style, "
                     "'fileUrl', file_url, 'fileKey', file_key, 'fileName', file_name, 'communityFontId', "
                     "community_font_id, "
                     "'sourceCommunityFontId', source_community_font_id, 'authorDisplayName', "
                     "author_display_name) order by updated_at desc), '[]')::text "
                     "from public.user_fonts where user_id = $1",
                     {host});
        tx.commit();
        return json_response(200, record);
    }

    std::string session = str(body, "sessionId");
    if (!is_uuid(session))
        return fail(404, "Live session not found.");
    auto s = lease->exec(std::string("select ") + k_session_cols +
                             " from public.sketch_live_sessions s where s.id = $1",
                         {session});
    if (s.rows() == 0)
        return fail(404, "Live session not found.");
    std::string host = s.get(0, 3);
    bool is_host = host == me;
    bool member =
        lease
            ->exec("select 1 from public.sketch_live_participants where session_id = $1 and user_id = $2",
                   {session, me})
            .rows() > 0;

    if (action == "leave") {
        if (!member && !is_host)
            return fail(403, "Not a participant.");
        if (!is_host)
            lease->exec("delete from public.sketch_live_participants where session_id = $1 and user_id = $2",
                        {session, me});
        return json_response(200, json::object());
    }
    if (action == "end") {
        if (!is_host)
            return fail(403, "Only the host can end this session.");
        lease->exec("update public.sketch_live_sessions set status = 'ended', ended_at = coalesce(ended_at, "
                    "now()) where id = $1",
                    {session});
        return json_response(200, json::object());
    }
    if (action == "participants") {
        if (!member && !is_host)
            return fail(403, "Not a participant.");
        auto list = one_json(*lease,
                             "select coalesce(json_agg(json_build_object('userId', p.user_id, 'displayName', "
                             "coalesce(u.display_name, ''), "
                             "'avatarUrl', u.avatar_url) order by p.joined_at), '[]')::text "
                             "from public.sketch_live_participants p left join public.users u on u.id = "
                             "p.user_id where p.session_id = $1",
                             {session});
        return json_response(200, {{"participants", list}});
    }
    if (action == "touch") {
        if (!member && !is_host)
            return fail(403, "Not a participant.");
        lease->exec("update public.sketch_live_participants set last_seen_at = now() where session_id = $1 "
                    "and user_id = $2",
                    {session, me});
        if (is_host)
            lease->exec("update public.sketch_live_sessions set last_seen_at = now() where id = $1",
                        {session});
        return json_response(200, json::object());
    }
    if (action == "kick") {
        if (!is_host)
            return fail(403, "Only the host can remove participants.");
        std::string who = str(body, "participantUserId");
        if (!is_uuid(who) || who == me)
            return fail(400, "You can't remove that participant.");
        lease->exec("select pm_private.kick_live_participant($1, $2)", {session, who});
        app.hub->evict("realtime:live:session:" + session, who);
        return json_response(200, json::object());
    }
    if (action == "invite") {
        if (!is_host)
            return fail(403, "Only the host can invite people.");
        if (s.get(0, 4) != "active")
            return fail(410, "This live session has ended.");
        std::string email = lower(str(body, "email"));
        auto b = email.find_first_not_of(" \t");
        auto e = email.find_last_not_of(" \t");
        email = b == std::string::npos ? "" : email.substr(b, e - b + 1);
        if (email.empty())
            return fail(400, "Enter an email address.");
        auto u = lease->exec("select id from auth.users where lower(email) = $1", {email});
        if (u.rows() == 0)
            return fail(404, "No Pennymoth account uses that email.");
        std::string recipient = u.get(0, 0);
        if (recipient == me)
            return fail(400, "You can't invite yourself.");
        auto existing = lease->exec("update public.sketch_live_invites set updated_at = now() where "
                                    "session_id = $1 and recipient_id = $2 "
                                    "and status = 'pending' returning id",
                                    {session, recipient});
        if (existing.rows() == 0)
            lease->exec("insert into public.sketch_live_invites (session_id, sender_id, recipient_id) values "
                        "($1, $2, $3)",
                        {session, me, recipient});
        return json_response(200, {{"recipientId", recipient}});
    }
    return fail(400, "Unknown action.");
}

// ---- inbox ----

Response inbox(App& app, Caller const& caller, json const& body) {
    std::string action = str(body, "action");
    auto lease = app.pool->acquire();
    std::string const& me = caller.user_id;
    if (action == "list") {
        auto list = one_json(*lease, R"(
            select coalesce(json_agg(item order by created_at), '[]')::text from (
              select i.created_at, json_build_object('id', i.id, 'kind', 'live', 'sessionToken', s.token,
                'sketchTitle', k.title, 'sketchThumbnail', k.thumbnail,
                'senderLabel', coalesce(nullif(btrim(u.display_name), ''), split_part(a.email, '@', 1))) as item
              from public.sketch_live_invites i
              join public.sketch_live_sessions s on s.id = i.session_id and s.status = 'active'
              join public.sketches k on k.id = s.sketch_id
              join auth.users a on a.id = i.sender_id left join public.users u on u.id = i.sender_id
              where i.recipient_id = $1 and i.status = 'pending'
              union all
              select sh.created_at, json_build_object('id', sh.id, 'kind', 'share', 'sketchTitle', k.title,
                'sketchThumbnail', k.thumbnail,
                'senderLabel', coalesce(nullif(btrim(u.display_name), ''), split_part(a.email, '@', 1)))
              from public.sketch_shares sh
              join public.sketches k on k.id = sh.sketch_id
              join auth.users a on a.id = sh.sender_id left join public.users u on u.id = sh.sender_id
              where sh.recipient_id = $1 and sh.status = 'pending'
            ) items)",
                             {me});
        return json_response(200, list);
    }
    bool accept = body.contains("accept") && body["accept"].is_boolean() && body["accept"].get<bool>();
    if (action == "respondLive") {
        std::string id = str(body, "inviteId");
        if (!is_uuid(id))
            return fail(404, "Invitation not found.");
        auto r = lease->exec(
            "update public.sketch_live_invites i set status = $3 from public.sketch_live_sessions s "
            "where i.id = $1 and i.recipient_id = $2 and s.id = i.session_id returning s.token, s.status",
            {id, me, accept ? "accepted" : "declined"});
        if (r.rows() == 0)
            return fail(404, "Invitation not found.");
        if (!accept)
            return json_response(200, json::object());
        if (r.get(0, 1) != "active")
            return fail(410, "This live session has ended.");
        return json_response(200, {{"token", r.get(0, 0)}});
    }
    if (action == "respondShare") {
        std::string id = str(body, "shareId");
        if (!is_uuid(id))
            return fail(404, "Shared sketch not found.");
        Transaction tx(*lease);
        auto r = lease->exec("update public.sketch_shares set status = $3 where id = $1 and recipient_id = "
                             "$2 and status = 'pending' "
                             "returning sketch_id",
                             {id, me, accept ? "accepted" : "declined"});
        if (r.rows() == 0)
            return fail(404, "Shared sketch not found.");
        if (accept)
            lease->exec("insert into public.sketches (user_id, title, width, height, canvas_data, thumbnail, "
                        "size_bytes) "
                        "select $2, title, width, height, canvas_data, thumbnail, size_bytes from "
                        "public.sketches where id = $1",
                        {r.get(0, 0), me});
        tx.commit();
        return json_response(200, json::object());
    }
    return fail(400, "Unknown action.");
}

// ---- share-still ----

Response share_still(App& app, Caller const& caller, json const& body) {
    std::string local_key = str(body, "localKey");
    std::string snapshot = str(body, "snapshot");
    std::string thumbnail = str(body, "thumbnail");
    std::string title = str(body, "title");
    bool rotate =
        body.contains("rotateToken") && body["rotateToken"].is_boolean() && body["rotateToken"].get<bool>();
    if (local_key.rfind("local-", 0) != 0 || local_key.size() > 200 || !image_data_url(snapshot))
        return fail(400, "Invalid still");
    if (!thumbnail.empty() && !image_data_url(thumbnail))
        return fail(400, "Invalid still");
    long long width =
        body.contains("width") && body["width"].is_number_integer() ? body["width"].get<long long>() : 0;
    long long height =
        body.contains("height") && body["height"].is_number_integer() ? body["height"].get<long long>() : 0;
    if (width < 1 || width > 10000 || height < 1 || height > 10000)
        return fail(400, "Invalid still");
    if (title.empty())
        title = "Untitled sketch";
    std::string marker = "local-still:" + url_encode(local_key);
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    auto row = lease->exec(
        "update public.sketches set title = $3, width = $4, height = $5, canvas_data = $6, thumbnail = $7, "
        "size_bytes = length($6), updated_at = now() where user_id = $1 and canvas_ut_key = $2 returning id",
        {caller.user_id, marker, title.substr(0, 200), std::to_string(width), std::to_string(height),
         snapshot, thumbnail.empty() ? Param() : Param(thumbnail)});
    if (row.rows() == 0)
        row = lease->exec("insert into public.sketches (user_id, title, width, height, canvas_data, "
                          "thumbnail, size_bytes, canvas_ut_key) "
                          "values ($1, $3, $4, $5, $6, $7, length($6), $2) returning id",
                          {caller.user_id, marker, title.substr(0, 200), std::to_string(width),
                           std::to_string(height), snapshot, thumbnail.empty() ? Param() : Param(thumbnail)});
    std::string sketch = row.get(0, 0);
    auto link = lease->exec("select token, view_count from public.sketch_public_links where sketch_id = $1",
                            {sketch});
    std::string token;
    long long views = 0;
    if (link.rows() == 0) {
        token = random_hex(16);
        lease->exec("insert into public.sketch_public_links (sketch_id, user_id, token, enabled) values ($1, "
                    "$2, $3, true)",
                    {sketch, caller.user_id, token});
    } else {
        token = rotate ? random_hex(16) : link.get(0, 0);
        views = std::stoll(link.get(0, 1));
        lease->exec("update public.sketch_public_links set token = $2, enabled = true, updated_at = now() "
                    "where sketch_id = $1",
                    {sketch, token});
    }
    tx.commit();
    return json_response(200, {{"enabled", true},
                               {"token", token},
                               {"url", app.config.web_url + "/view/" + token},
                               {"viewCount", views}});
}

} // namespace

Response handle_web_api(App& app, Request const& req) {
    if (req.method != "POST")
        return fail(405, "Use POST.");
    Response err;
    auto caller = identify(app, req, Dialect::WebApi, err);
    if (!caller)
        return err;
    if (!caller->signed_in)
        return fail(401, "Not signed in");
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return fail(400, "Invalid request.");
    try {
        std::string const& p = req.path;
        if (p == "/api/desktop/account")
            return account(app, *caller, body);
        if (p == "/api/desktop/support")
            return support(app, *caller, body);
        if (p == "/api/desktop/live-session")
            return live_session(app, *caller, body);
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
    return fail(404, "Not found.");
}

Response handle_broadcast_api(App& app, Request const& req) {
    if (req.method != "POST")
        return json_response(405, {{"message", "Use POST"}});
    Response err;
    auto caller = identify(app, req, Dialect::Rest, err);
    if (!caller)
        return err;
    auto const prefix = std::string("/realtime/v1/api/broadcast");
    if (req.path == prefix) {
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
            return json_response(400, {{"message", "messages must be a list"}});
        for (auto const& m : body["messages"]) {
            if (!m.is_object() || !m.contains("topic") || !m["topic"].is_string() || !m.contains("event") ||
                !m["event"].is_string())
                return json_response(400, {{"message", "each message needs topic and event"}});
            if (auto why = app.hub->http_broadcast_refusal(m["topic"].get<std::string>(), caller->user_id))
                return json_response(403, {{"message", *why}});
        }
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
    auto marker = rest.find("/events/");
    if (rest.size() < 2 || rest[0] != '/' || marker == std::string::npos)
        return json_response(404, {{"message", "Not found"}});
    std::string topic = rest.substr(1, marker - 1);
    std::string event = rest.substr(marker + 8);
    if (auto why = app.hub->http_broadcast_refusal(topic, caller->user_id))
        return json_response(403, {{"message", *why}});
    auto payload = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (payload.is_discarded())
        return json_response(400, {{"message", "payload must be JSON"}});
    app.hub->broadcast_from_server(topic, event, payload, caller->user_id);
    Response r;
    r.status = 202;
    return r;
}

} // namespace pm
