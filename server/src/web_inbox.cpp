/*
 * Serves the caller's inbox. "list" gathers pending live-session invitations and pending sketch
 * shares sent to the caller into one array ordered by creation time. "respondLive" and
 * "respondShare" record an accept or a decline. Every query filters on the caller as recipient, so
 * an id that belongs to someone else is answered like an unknown one. Accepting a share copies the
 * shared sketch into the caller's own sketches in the same transaction as the status change.
 */
#include "web_common.h"

namespace pm::web {

using nlohmann::json;

Response inbox(App& app, Caller const& caller, json const& body) {
    std::string action = str(body, "action");
    auto lease = app.pool->acquire();
    std::string const& me = caller.user_id;
    if (action == "list") {
        // Live items carry the session token and appear only while their session is active; share
        // items carry no token. senderLabel falls back to the part of the email before '@' when
        // the display name is blank or only spaces. With nothing pending, coalesce turns the null
        // aggregate into '[]'.
        auto list = one_json(*lease, R"(
            select coalesce(json_agg(item order by created_at), '[]')::text as item from (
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
    // Only a JSON boolean true accepts; a missing field, the string "true" or the number 1 all
    // count as a decline.
    bool accept = body.contains("accept") && body["accept"].is_boolean() && body["accept"].get<bool>();
    if (action == "respondLive") {
        std::string id = str(body, "inviteId");
        if (!is_uuid(id))
            return fail(404, "Invitation not found.");
        // An invitation to a session that has ended can still be declined, never accepted:
        // it would stand as accepted for a session nobody can join.
        auto r = lease->exec(
            "update public.sketch_live_invites i set status = $3 from public.sketch_live_sessions s "
            "where i.id = $1 and i.recipient_id = $2 and s.id = i.session_id "
            "and ($3 = 'declined' or s.status = 'active') returning s.token",
            {id, me, accept ? "accepted" : "declined"});
        // No row means either that the caller has no such invitation or that they tried to accept
        // one for a session that is no longer active. The second lookup tells these apart, giving
        // 404 or 410. Because the update does not require a pending status, answering again simply
        // overwrites the earlier answer.
        if (r.rows() == 0) {
            auto known = lease->exec(
                "select 1 from public.sketch_live_invites where id = $1 and recipient_id = $2", {id, me});
            if (known.rows() == 0)
                return fail(404, "Invitation not found.");
            return fail(410, "This live session has ended.");
        }
        if (!accept)
            return json_response(200, json::object());
        // The session token is returned only on accept, and the client uses it to join.
        return json_response(200, {{"token", r.get(0, "token")}});
    }
    if (action == "respondShare") {
        std::string id = str(body, "shareId");
        if (!is_uuid(id))
            return fail(404, "Shared sketch not found.");
        // The status change and the copy of the sketch commit together at tx.commit().
        Transaction tx(*lease);
        auto r = lease->exec("update public.sketch_shares set status = $3 where id = $1 and recipient_id = "
                             "$2 and status = 'pending' "
                             "returning sketch_id",
                             {id, me, accept ? "accepted" : "declined"});
        // Only a pending share changes, so a second answer to the same share gets 404.
        if (r.rows() == 0)
            return fail(404, "Shared sketch not found.");
        // Copies the sketch's content columns into a new row owned by the caller ($2). If the
        // original sketch row is gone, the select finds nothing, no row is inserted, and the reply
        // is still 200.
        if (accept)
            lease->exec("insert into public.sketches (user_id, title, width, height, canvas_data, thumbnail, "
                        "size_bytes) "
                        "select $2, title, width, height, canvas_data, thumbnail, size_bytes from "
                        "public.sketches where id = $1",
                        {r.get(0, "sketch_id"), me});
        tx.commit();
        return json_response(200, json::object());
    }
    return fail(400, "Unknown action.");
}

} // namespace pm::web
