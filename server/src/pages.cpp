#include "pages.h"

#include "json_bounded.h"
#include "view_still.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

namespace pm {

using nlohmann::json;

namespace {

Response page(int status, std::string const& title, std::string const& body) {
    std::string html =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>" +
        html_escape(title) +
        "</title><style>body{font-family:system-ui,sans-serif;margin:0;background:#f4f4f5;color:#18181b}"
        "header{padding:1rem 1.5rem;font-weight:600}main{padding:0 1.5rem 2rem}"
        ".canvas{position:relative;max-width:100%;background:#fff;box-shadow:0 2px 12px #0002;margin:auto}"
        ".canvas "
        "img{position:absolute;inset:0;width:100%;height:100%}.still{display:block;max-width:100%;margin:"
        "auto;"
        "box-shadow:0 2px 12px "
        "#0002}.meta{color:#71717a;text-align:center}code{font-size:1.1rem}</style></head><body>"
        "<header>Pennymoth</header><main>" +
        body + "</main></body></html>";
    auto r = text_response(status, "text/html; charset=utf-8", html);
    // The page shows pictures carried inline; nothing else may load or run.
    r.set("Content-Security-Policy", "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Referrer-Policy", "no-referrer");
    return r;
}

// Flattening a large sketch whose layers all changed takes a good part of a
// second of a few cores: one sketch at a time, so a burst of first views
// cannot take every core, and each version only once.
std::mutex g_flatten_mutex;
StillCache g_stills(64u * 1024 * 1024);
// A 4K layer reduced to the still's size takes 8 MiB: the layers of about
// two large sketches, so the next save of one reads only what changed.
ReducedLayerCache g_layers(160u * 1024 * 1024);

constexpr int kStillSide = 1920;
// Sketches waiting for a still ahead of their first view; a burst of saves
// past this is flattened on view instead.
constexpr std::size_t kWarmQueue = 64;
// An editor saves half a second after each change: while someone draws, the
// still is made when the saves pause, and at least every ten seconds.
constexpr auto kWarmQuiet = std::chrono::seconds(2);
constexpr auto kWarmLongest = std::chrono::seconds(10);

Response not_available() {
    return page(404, "Not found", "<p class=\"meta\">This link is not available.</p>");
}

// What the page's picture address carries, so a browser never shows an
// older version from its cache and a new save gets a new address.
std::string still_version(PgResult const& r) {
    return r.get(0, "version");
}

char const* kLinkedSketch = "from public.sketch_public_links l join public.sketches s on s.id = l.sketch_id "
                            "where l.token = $1 and l.enabled";

Response view(App& app, std::string const& token, bool count) {
    if (!is_share_token(token))
        return not_available();
    auto lease = app.pool->acquire();
    // The page itself never reads the layers: it answers at once and the
    // picture follows from /view/<token>/still.
    auto r = lease->exec(
        std::string("update public.sketch_public_links l set view_count = view_count + $2::int from "
                    "public.sketches s where l.token = $1 and l.enabled and s.id = l.sketch_id "
                    "returning s.title, s.width, s.height, l.view_count, "
                    "extract(epoch from s.updated_at)::text || '-' || s.width || 'x' || s.height as version"),
        {token, count ? "1" : "0"});
    if (r.rows() == 0)
        return not_available();
    std::string title = r.get(0, "title");
    long long width = std::stoll(r.get(0, "width"));
    long long height = std::stoll(r.get(0, "height"));
    double factor =
        std::min(1.0, static_cast<double>(kStillSide) / static_cast<double>(std::max(width, height)));
    long long shown_w = std::max(1L, std::lround(static_cast<double>(width) * factor));
    long long shown_h = std::max(1L, std::lround(static_cast<double>(height) * factor));
    std::string picture = "<img class=\"still\" alt=\"" + html_escape(title) + "\" width=\"" +
                          std::to_string(shown_w) + "\" height=\"" + std::to_string(shown_h) +
                          "\" src=\"/view/" + html_escape(token) +
                          "/still?v=" + html_escape(url_encode(still_version(r))) + "\">";
    std::string views = r.get(0, "view_count");
    return page(200, title + " · Pennymoth",
                "<h1>" + html_escape(title) + "</h1>" + picture + "<p class=\"meta\">" +
                    std::to_string(width) + " × " + std::to_string(height) + " · viewed " + views +
                    (views == "1" ? " time" : " times") + "</p>");
}

Response picture_response(Request const& req, std::string content_type, std::string bytes,
                          std::string const& version) {
    std::string etag = "\"" + url_encode(version) + "\"";
    Response res;
    if (req.header("if-none-match") == etag) {
        res.status = 304;
    } else {
        res = text_response(200, std::move(content_type), std::move(bytes));
    }
    res.set("ETag", etag);
    // The link may be reset or turned off at any moment: ask every time.
    res.set("Cache-Control", "private, no-cache");
    res.set("Content-Security-Policy", "default-src 'none'");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    return res;
}

Response view_still(App& app, Request const& req, std::string const& token) {
    if (!is_share_token(token))
        return not_available();
    std::string sketch_id;
    std::string version;
    long long width = 0;
    long long height = 0;
    bool published_still = false;
    {
        auto lease = app.pool->acquire();
        auto r = lease->exec(std::string("select s.id, s.width, s.height, coalesce(s.canvas_ut_key, '') "
                                         "like 'local-still:%' as still, "
                                         "extract(epoch from s.updated_at)::text || '-' || s.width || 'x' || "
                                         "s.height as version ") +
                                 kLinkedSketch,
                             {token});
        if (r.rows() == 0)
            return not_available();
        sketch_id = r.get(0, "id");
        version = still_version(r);
        width = std::stoll(r.get(0, "width"));
        height = std::stoll(r.get(0, "height"));
        published_still = r.get(0, "still") == "t";
    }
    if (auto cached = g_stills.get(sketch_id, version))
        return picture_response(req, "image/jpeg", std::move(*cached), version);

    auto read_source = [&](std::string& data, std::string& thumb) {
        auto lease = app.pool->acquire();
        auto r = lease->exec(std::string("select s.canvas_data, s.thumbnail ") + kLinkedSketch, {token});
        if (r.rows() == 0)
            return false;
        data = r.opt(0, "canvas_data").value_or("");
        thumb = r.opt(0, "thumbnail").value_or("");
        return true;
    };
    std::string data;
    std::string thumb;
    if (published_still) {
        if (!read_source(data, thumb))
            return not_available();
    } else {
        std::lock_guard lock(g_flatten_mutex);
        // Another request may have made it while this one waited.
        if (auto cached = g_stills.get(sketch_id, version))
            return picture_response(req, "image/jpeg", std::move(*cached), version);
        if (!read_source(data, thumb))
            return not_available();
        if (data.rfind("data:", 0) != 0) {
            auto jpeg = flatten_document_jpeg(data, width, height, kStillSide, &g_layers);
            data.clear();
            data.shrink_to_fit();
            if (jpeg) {
                g_stills.put(sketch_id, version, *jpeg);
                return picture_response(req, "image/jpeg", std::move(*jpeg), version);
            }
        }
    }
    // A published still, a sketch kept in the older one-picture form, or one
    // whose layers cannot be read: its own picture, else its thumbnail.
    for (auto const* source : {&data, &thumb})
        if (auto picture = decode_image_data_url(*source))
            return picture_response(req, std::move(picture->content_type), std::move(picture->bytes),
                                    version);
    return text_response(404, "text/plain; charset=utf-8", "No picture");
}

// The version a view would ask for, made and cached unless it already is.
void make_still(App& app, std::string const& sketch_id) {
    std::lock_guard lock(g_flatten_mutex);
    std::string version;
    long long width = 0;
    long long height = 0;
    {
        auto lease = app.pool->acquire();
        auto r = lease->exec(
            "select s.width, s.height, extract(epoch from s.updated_at)::text || '-' || s.width || 'x' || "
            "s.height as version from public.sketches s where s.id::text = $1 and coalesce(s.canvas_ut_key, "
            "'') not like 'local-still:%' and exists (select 1 from public.sketch_public_links l where "
            "l.sketch_id = s.id and l.enabled)",
            {sketch_id});
        if (r.rows() == 0)
            return;
        version = still_version(r);
        width = std::stoll(r.get(0, "width"));
        height = std::stoll(r.get(0, "height"));
    }
    if (g_stills.get(sketch_id, version))
        return;
    std::string data;
    {
        auto lease = app.pool->acquire();
        // The version is read again with the layers: a save in between gives
        // the newer pair, never new layers under an old version.
        auto r =
            lease->exec("select canvas_data, extract(epoch from updated_at)::text || '-' || width || 'x' "
                        "|| height as version, width, height from public.sketches where id::text = $1",
                        {sketch_id});
        if (r.rows() == 0)
            return;
        data = r.opt(0, "canvas_data").value_or("");
        version = still_version(r);
        width = std::stoll(r.get(0, "width"));
        height = std::stoll(r.get(0, "height"));
    }
    if (data.rfind("data:", 0) == 0)
        return;
    if (auto jpeg = flatten_document_jpeg(data, width, height, kStillSide, &g_layers))
        g_stills.put(sketch_id, version, std::move(*jpeg));
}

Response live_join(App& app, std::string const& token) {
    if (!is_share_token(token))
        return page(404, "Not found", "<p class=\"meta\">This live sketch link is not valid.</p>");
    auto lease = app.pool->acquire();
    auto r = lease->exec("select s.status, k.title from public.sketch_live_sessions s join public.sketches k "
                         "on k.id = s.sketch_id "
                         "where s.token = $1",
                         {token});
    if (r.rows() == 0 || r.get(0, "status") != "active")
        return page(404, "Live sketch",
                    "<p class=\"meta\">This live session has ended or does not exist.</p>");
    return page(200, "Join live sketch",
                "<h1>Join live sketch</h1><p>You were invited to draw on “" + html_escape(r.get(0, "title")) +
                    "” together. Open Pennymoth, choose “Join live” in your library and paste this link or "
                    "the code:</p><p><code>" +
                    html_escape(token) + "</code></p><p><a href=\"pennymoth://sketch/live/" +
                    html_escape(token) + "\">Open in Pennymoth</a></p>");
}

Response manifest(App& app) {
    if (!app.config.update_manifest.empty()) {
        std::ifstream in(app.config.update_manifest);
        std::stringstream ss;
        ss << in.rdbuf();
        auto j = json::parse(ss.str(), nullptr, false);
        if (in && j.is_object())
            return json_response(200, j);
        return json_response(503, {{"message", "update manifest unavailable"}});
    }
    // No release feed configured: the version the app already has, so no update is offered.
    return json_response(200, {{"version", "0.1.5"},
                               {"notes", ""},
                               {"pub_date", "2025-01-01T00:00:00Z"},
                               {"platforms", json::object()}});
}

} // namespace

void warm_view_still(App& app, std::string const& sketch_id) {
    static std::once_flag started;
    std::call_once(started, [&app] {
        app.still_warmer = std::make_shared<StillWarmer>(
            kWarmQueue, kWarmQuiet, kWarmLongest, [&app](std::string const& id) { make_still(app, id); });
    });
    app.still_warmer->request(sketch_id);
}

Response handle_page(App& app, Request const& req) {
    if (req.method != "GET" && req.method != "HEAD")
        return json_response(405, {{"message", "Use GET"}});
    bool head = req.method == "HEAD";
    std::string const& p = req.path;
    Response r;
    if (p.rfind("/view/", 0) == 0 && p.size() > 6 + 32 && p.substr(6 + 32) == "/still")
        r = view_still(app, req, p.substr(6, 32));
    else if (p.rfind("/view/", 0) == 0)
        r = view(app, p.substr(6), !head); // a HEAD (a link checker) is not a view
    else if (p.rfind("/sketch/live/", 0) == 0)
        r = live_join(app, p.substr(13));
    else if (p == "/desktop/update.json")
        r = manifest(app);
    else
        r = page(200, app.config.site_name,
                 "<p class=\"meta\">The " + html_escape(app.config.site_name) +
                     " local server is running.</p>");
    r.head_only = head;
    return r;
}

} // namespace pm
