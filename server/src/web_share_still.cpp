/*
 * Publishes a still image of a sketch kept only on the client behind a public view link. The
 * client's "local-" key becomes a marker stored in canvas_ut_key, so repeated posts of the same
 * local sketch update one server sketch row instead of adding new ones. The sketch's public link
 * is then created, or re-enabled and optionally given a new token. Both steps share one
 * transaction, and the reply gives the token, the view URL and the view count.
 */
#include "crypto.h"
#include "web_common.h"

namespace pm::web {

using nlohmann::json;

Response share_still(App& app, Caller const& caller, json const& body) {
    std::string local_key = str(body, "localKey");
    std::string snapshot = str(body, "snapshot");
    std::string thumbnail = str(body, "thumbnail");
    std::string title = str(body, "title");
    bool rotate =
        body.contains("rotateToken") && body["rotateToken"].is_boolean() && body["rotateToken"].get<bool>();
    // The key must start with "local-" and be at most 200 bytes, and the snapshot must be an image
    // data URL. The thumbnail is optional, but if given it must also be one.
    if (local_key.rfind("local-", 0) != 0 || local_key.size() > 200 || !image_data_url(snapshot))
        return fail(400, "Invalid still");
    if (!thumbnail.empty() && !image_data_url(thumbnail))
        return fail(400, "Invalid still");
    // A missing or non-integer width or height becomes 0, which the range check below refuses;
    // both must lie between 1 and 10000.
    long long width =
        body.contains("width") && body["width"].is_number_integer() ? body["width"].get<long long>() : 0;
    long long height =
        body.contains("height") && body["height"].is_number_integer() ? body["height"].get<long long>() : 0;
    if (width < 1 || width > 10000 || height < 1 || height > 10000)
        return fail(400, "Invalid still");
    if (title.empty())
        title = "Untitled sketch";
    // The key is URL-encoded behind a fixed prefix, so "local-abc" gives "local-still:local-abc".
    std::string marker = "local-still:" + url_encode(local_key);
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    // The title is cut to 200 bytes. size_bytes is the length of the data URL text. An empty
    // thumbnail is sent as a default-constructed Param instead of the empty string.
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
    // Either the update or the insert above returned the sketch's id.
    std::string sketch = row.get(0, "id");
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
        // With rotateToken the old token stops working, since the link row keeps only one token.
        // The view count is kept either way, and a link the owner had disabled is enabled again.
        token = rotate ? random_hex(16) : link.get(0, "token");
        views = std::stoll(link.get(0, "view_count"));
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

} // namespace pm::web
