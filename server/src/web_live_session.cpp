/*
 * Handles live drawing sessions for one caller, chosen by the body's "action". "createOrGet"
 * starts from a sketch id and "join" from a share token. Every other action first loads the
 * session by "sessionId" and works out two flags: whether the caller is the host, and whether they
 * have a participant row. Each action then demands the right it needs from those flags. Sessions,
 * participants and invitations are database rows; "kick" also removes the user from the realtime
 * hub channel named after the session. session_record shapes a session row into the reply,
 * including a join URL built from the configured web address.
 */
#include "crypto.h"
#include "rate_limit.h"
#include "realtime_hub.h"
#include "web_common.h"

namespace pm::web {

using nlohmann::json;

namespace {

// isHost compares host_user_id with the caller's id. The url is web_url followed by
// "/sketch/live/" and the token.
json session_record(App const& app, PgResult const& r, int row, std::string const& user_id) {
    return {{"sessionId", r.get(row, "id")},
            {"sketchId", r.get(row, "sketch_id")},
            {"token", r.get(row, "token")},
            {"url", app.config.web_url + "/sketch/live/" + r.get(row, "token")},
            {"isHost", r.get(row, "host_user_id") == user_id},
            {"hostUserId", r.get(row, "host_user_id")},
            {"status", r.get(row, "status")}};
}

// The same column list serves both the selects and the insert's returning clause, so
// session_record always finds the same names. The insert aliases its table as s so the prefixed
// names resolve.
constexpr char const* k_session_cols = "s.id, s.sketch_id, s.token, s.host_user_id, s.status";

} // namespace

Response live_session(App& app, Caller const& caller, Request const& req, json const& body) {
    std::string action = str(body, "action");
    auto lease = app.pool->acquire();
    std::string const& me = caller.user_id;

    if (action == "createOrGet") {
        std::string sketch = str(body, "sketchId");
        if (!is_uuid(sketch))
            return fail(404, "Sketch not found.");
        Transaction tx(*lease);
        // "for update" locks the sketch row until commit, so two concurrent createOrGet calls for
        // one sketch run one after the other, and the second finds the session the first inserted.
        // Only the sketch's owner gets past this check.
        auto owned = lease->exec("select 1 from public.sketches where id = $1 and user_id = $2 for update",
                                 {sketch, me});
        if (owned.rows() == 0)
            return fail(404, "Sketch not found.");
        auto r = lease->exec(
            std::string("select ") + k_session_cols +
                " from public.sketch_live_sessions s where s.sketch_id = $1 and s.status = 'active'",
            {sketch});
        // A new session is inserted only when the sketch has no active one.
        if (r.rows() == 0)
            r = lease->exec(std::string("insert into public.sketch_live_sessions as s (sketch_id, "
                                        "host_user_id, token) values ($1, $2, $3) returning ") +
                                k_session_cols,
                            {sketch, me, random_hex(16)});
        // The host also gets a participant row. "do nothing" keeps the existing row and its join
        // time when the host calls again.
        lease->exec("insert into public.sketch_live_participants (session_id, user_id) values ($1, $2) on "
                    "conflict do nothing",
                    {r.get(0, "id"), me});
        tx.commit();
        return json_response(200, session_record(app, r, 0, me));
    }

    if (action == "join") {
        // Lowercased before the format check, so a code typed in capitals still matches the stored
        // token.
        std::string token = lower_ascii(str(body, "token"));
        if (!is_share_token(token))
            return fail(400, "Paste a live sketch link or 32-character code.");
        Transaction tx(*lease);
        // The lookup ignores status, so an ended session answers 410 rather than 404.
        auto r = lease->exec(std::string("select ") + k_session_cols +
                                 " from public.sketch_live_sessions s where s.token = $1",
                             {token});
        if (r.rows() == 0)
            return fail(404, "Live session not found.");
        if (r.get(0, "status") != "active")
            return fail(410, "This live session has ended.");
        std::string session = r.get(0, "id");
        std::string host = r.get(0, "host_user_id");
        // Joining again refreshes last_seen_at on the existing row instead of adding a second one.
        lease->exec("insert into public.sketch_live_participants (session_id, user_id) values ($1, $2) "
                    "on conflict (session_id, user_id) do update set last_seen_at = now()",
                    {session, me});
        json record = session_record(app, r, 0, me);
        // Null when the sketch row is missing. The two lists below are the host's brushes and
        // fonts, most recently updated first, and '[]' when there are none.
        record["sketch"] = one_json(*lease,
                                    "select json_build_object('id', id, 'title', title, 'width', width, "
                                    "'height', height, 'canvasData', canvas_data)::text as item "
                                    "from public.sketches where id = $1",
                                    {r.get(0, "sketch_id")});
        record["hostBrushes"] =
            one_json(*lease,
                     "select coalesce(json_agg(json_build_object('id', id, 'name', name, 'description', "
                     "description, 'settings', settings, "
                     "'previewDataUrl', preview_data_url, 'imageTextureDataUrl', image_texture_data_url, "
                     "'communityBrushId', community_brush_id, "
                     "'sourceCommunityBrushId', source_community_brush_id, 'authorDisplayName', "
                     "author_display_name) order by updated_at desc), '[]')::text as item "
                     "from public.user_brushes where user_id = $1",
                     {host});
        record["hostFonts"] =
            one_json(*lease,
                     "select coalesce(json_agg(json_build_object('id', id, 'name', name, 'description', "
                     "description, 'fontStyle', font_style, "
                     "'fileUrl', file_url, 'fileKey', file_key, 'fileName', file_name, 'communityFontId', "
                     "community_font_id, "
                     "'sourceCommunityFontId', source_community_font_id, 'authorDisplayName', "
                     "author_display_name) order by updated_at desc), '[]')::text as item "
                     "from public.user_fonts where user_id = $1",
                     {host});
        // Only the participant row is written here; the commit makes it permanent along with the
        // reads above.
        tx.commit();
        return json_response(200, record);
    }

    // Every remaining action needs a sessionId. A value that is not a UUID gets the same 404 as an
    // unknown one, before any query runs. These actions run without a transaction, each statement
    // on its own.
    std::string session = str(body, "sessionId");
    if (!is_uuid(session))
        return fail(404, "Live session not found.");
    auto s = lease->exec(std::string("select ") + k_session_cols +
                             " from public.sketch_live_sessions s where s.id = $1",
                         {session});
    if (s.rows() == 0)
        return fail(404, "Live session not found.");
    std::string host = s.get(0, "host_user_id");
    // Host rights come from the session row alone, so the host keeps them even without a
    // participant row.
    bool is_host = host == me;
    bool member =
        lease
            ->exec("select 1 from public.sketch_live_participants where session_id = $1 and user_id = $2",
                   {session, me})
            .rows() > 0;

    // A host's leave deletes nothing, so the host stays listed. Leaving works on ended sessions
    // too.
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
        // Status is not checked, and coalesce keeps the first end time when the host ends a
        // session more than once.
        lease->exec("update public.sketch_live_sessions set status = 'ended', ended_at = coalesce(ended_at, "
                    "now()) where id = $1",
                    {session});
        return json_response(200, json::object());
    }
    if (action == "participants") {
        if (!member && !is_host)
            return fail(403, "Not a participant.");
        // Ordered by join time. A participant with no public.users row gets an empty displayName
        // and a null avatarUrl.
        auto list = one_json(*lease,
                             "select coalesce(json_agg(json_build_object('userId', p.user_id, 'displayName', "
                             "coalesce(u.display_name, ''), "
                             "'avatarUrl', u.avatar_url) order by p.joined_at), '[]')::text as item "
                             "from public.sketch_live_participants p left join public.users u on u.id = "
                             "p.user_id where p.session_id = $1",
                             {session});
        return json_response(200, {{"participants", list}});
    }
    if (action == "touch") {
        if (!member && !is_host)
            return fail(403, "Not a participant.");
        // If the host has no participant row, this update changes nothing; only the host's touch
        // refreshes the session's own last_seen_at.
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
        // The host cannot remove themselves, and a non-UUID is refused before the database call.
        // The target does not have to be a current participant.
        if (!is_uuid(who) || who == me)
            return fail(400, "You can't remove that participant.");
        lease->exec("select pm_private.kick_live_participant($1, $2)", {session, who});
        // After the database call, the user is also removed from the session's realtime channel,
        // named "realtime:live:session:" followed by the session id.
        app.hub->evict("realtime:live:session:" + session, who);
        return json_response(200, json::object());
    }
    if (action == "invite") {
        if (!is_host)
            return fail(403, "Only the host can invite people.");
        // Checked in this order: session still active, email present after trimming, length, the
        // two rate limits, then the account lookup.
        if (s.get(0, "status") != "active")
            return fail(410, "This live session has ended.");
        std::string email = str(body, "email");
        // Trims only spaces and tabs, so an address made only of those becomes empty.
        auto b = email.find_first_not_of(" \t");
        auto e = email.find_last_not_of(" \t");
        email = b == std::string::npos ? "" : email.substr(b, e - b + 1);
        if (email.empty())
            return fail(400, "Enter an email address.");
        // An address over 320 characters gets the same 404 as an unknown address, without using a
        // rate-limit slot or running a query.
        if (email.size() > 320)
            return fail(404, "No Pennymoth account uses that email.");
        // The answer tells the host whether an address has an account, so
        // lookups are limited like sign-in attempts.
        if (int wait = auth_limits().invite_ip.take(address_key(req.remote)))
            return too_many_requests(wait, {{"error", "Too many invitations. Try again later."}});
        // The per-address limit is taken first and the per-account limit second. A nonzero result
        // is the wait passed to too_many_requests.
        if (int wait = auth_limits().invite_account.take(me))
            return too_many_requests(wait, {{"error", "Too many invitations. Try again later."}});
        // Matched without regard to case on both sides.
        auto u = lease->exec("select id from auth.users where lower(email) = lower($1)", {email});
        if (u.rows() == 0)
            return fail(404, "No Pennymoth account uses that email.");
        std::string recipient = u.get(0, "id");
        if (recipient == me)
            return fail(400, "You can't invite yourself.");
        // Inviting someone who already has a pending invitation bumps its updated_at instead of
        // adding a row. An accepted or declined invitation does not block a new one.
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

} // namespace pm::web
