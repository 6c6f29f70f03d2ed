/*
 * Carries out account actions for the signed-in caller, chosen by the body's "action" string:
 * changing the display name, setting or clearing the avatar, and deleting the account. Each action
 * takes one pooled connection lease and writes only rows keyed by the caller's own user id. An
 * action not matched falls through to a 400.
 */
#include "names.h"
#include "web_common.h"

namespace pm::web {

using nlohmann::json;

Response account(App& app, Caller const& caller, json const& body) {
    std::string action = str(body, "action");
    if (action == "updateDisplayName") {
        auto name = clean_user_name(str(body, "displayName"));
        switch (name.check) {
        case NameCheck::Empty:
            return fail(400, "Display name is required.");
        case NameCheck::TooLong:
            return fail(400, "Display name must be 40 characters or fewer.");
        case NameCheck::Invalid:
            return fail(400, "Display name must be text.");
        case NameCheck::Ok:
            break;
        }
        auto lease = app.pool->acquire();
        // Names are compared through pm_private.display_name_key on both sides, and the caller's
        // own row is excluded, so saving one's current name again is not a conflict.
        auto taken =
            lease->exec("select 1 from public.users where pm_private.display_name_key(display_name) = "
                        "pm_private.display_name_key($1) and id <> $2",
                        {name.value, caller.user_id});
        if (taken.rows() > 0)
            return fail(409, "That display name is already taken.");
        // The check above and this update are separate statements, so another user can take the
        // name in between; a unique violation (SQLSTATE 23505) from the update gets the same 409,
        // and any other database error propagates.
        try {
            lease->exec("update public.users set display_name = $2 where id = $1",
                        {caller.user_id, name.value});
        } catch (DbError const& e) {
            if (e.sqlstate == "23505")
                return fail(409, "That display name is already taken.");
            throw;
        }
        return json_response(200, {{"displayName", name.value}});
    }
    if (action == "updateAvatar") {
        std::string url = str(body, "avatarUrl");
        std::string key = str(body, "avatarKey");
        if (!image_data_url(url))
            return fail(400, "Please choose an image file.");
        // A 1 MB picture is about 1.4 MB as base64 text.
        if (url.size() > 1500000)
            return fail(413, "Image must be 1 MB or smaller.");
        // The key is only bounded in length; its content is stored as given.
        if (key.size() > 200)
            return fail(400, "Invalid photo key.");
        auto lease = app.pool->acquire();
        lease->exec("update public.users set avatar_url = $2, avatar_key = $3 where id = $1",
                    {caller.user_id, url, key});
        return json_response(200, {{"avatarUrl", url}});
    }
    if (action == "removeAvatar") {
        auto lease = app.pool->acquire();
        lease->exec("update public.users set avatar_url = null, avatar_key = null where id = $1",
                    {caller.user_id});
        return json_response(200, json::object());
    }
    if (action == "deleteAccount") {
        // Everything the user owns hangs off the account and goes with it.
        auto lease = app.pool->acquire();
        // The account row is deleted before the caller's sessions are forgotten.
        lease->exec("delete from auth.users where id = $1", {caller.user_id});
        forget_sessions_of(caller.user_id);
        return json_response(200, {{"deleted", true}});
    }
    return fail(400, "Unknown action.");
}

} // namespace pm::web
