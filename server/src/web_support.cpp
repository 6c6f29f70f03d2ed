/*
 * Stores a bug report or a feedback message from the caller. Every string field of the body except
 * "kind" and "image" is copied into a fields object, an optional image attachment is checked and
 * kept apart, and both go into one support_messages row as jsonb.
 */
#include "web_common.h"

namespace pm::web {

using nlohmann::json;

namespace {
// The form's text fields: a title of 200 characters, a description, steps,
// the address; far below these in practice.
constexpr std::size_t kMaxFields = 16;
// One field's value may be up to 20000 bytes. The 64 KiB total counts every key's length plus its
// value's.
constexpr std::size_t kMaxFieldBytes = 20000;
constexpr std::size_t kMaxTextBytes = 64 * 1024;
// A 5 MB picture (5242880 bytes) is 6990508 characters of base64, plus the prefix.
constexpr std::size_t kMaxImageDataUrl = 6990508 + 64;
} // namespace

Response support(App& app, Caller const& caller, json const& body) {
    std::string kind = str(body, "kind");
    if (kind != "bug" && kind != "feedback")
        return fail(400, "Unknown message kind.");
    json fields = json::object();
    std::size_t text_bytes = 0;
    // Non-string values are skipped silently. Size checks come before the count check, so an
    // oversized field answers 413 even when it is also the seventeenth; otherwise the seventeenth
    // string field answers 400.
    for (auto const& [k, v] : body.items()) {
        if (k == "kind" || k == "image" || !v.is_string())
            continue;
        auto const& text = v.get_ref<std::string const&>();
        text_bytes += k.size() + text.size();
        if (text.size() > kMaxFieldBytes || k.size() > 100 || text_bytes > kMaxTextBytes)
            return fail(413, "Message is too long.");
        if (fields.size() >= kMaxFields)
            return fail(400, "Too many fields.");
        fields[k] = v;
    }
    json image = nullptr;
    if (body.contains("image") && body["image"].is_object()) {
        auto const& im = body["image"];
        std::string data = str(im, "dataUrl");
        if (!image_data_url(data))
            return fail(400, "Attachments must be images.");
        if (data.size() > kMaxImageDataUrl)
            return fail(413, "Image must be 5 MB or smaller.");
        // Name and type are cut to 255 and 100 bytes. The type is whatever the client sent and is
        // not compared with the data URL's own type.
        image = {{"name", str(im, "name").substr(0, 255)},
                 {"type", str(im, "type").substr(0, 100)},
                 {"dataUrl", data}};
    }
    auto lease = app.pool->acquire();
    // The replace handler turns invalid UTF-8 in any string into U+FFFD instead of letting dump
    // throw.
    lease->exec(
        "insert into public.support_messages (user_id, kind, fields, image) values ($1, $2, "
        "$3::jsonb, $4::jsonb)",
        {caller.user_id, kind, fields.dump(-1, ' ', false, json::error_handler_t::replace),
         image.is_null() ? Param() : Param(image.dump(-1, ' ', false, json::error_handler_t::replace))});
    return json_response(200, json::object());
}

} // namespace pm::web
