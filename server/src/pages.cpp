#include "pages.h"

#include "json_bounded.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <sstream>

namespace pm {

using nlohmann::json;

namespace {

bool is_image_data(std::string const& s) {
    return s.rfind("data:image/", 0) == 0 && s.find_first_of("\"'<> ") == std::string::npos;
}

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
    r.set("Content-Security-Policy", "default-src 'none'; img-src data:; style-src 'unsafe-inline'");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Referrer-Policy", "no-referrer");
    return r;
}

// The sketch as layers stacked in the browser: each visible layer's PNG at
// the document's size with its opacity.
std::string layers_html(std::string const& canvas_data, long long width, long long height) {
    // Saved by clients through REST: read with the same bound as any input.
    auto doc = parse_json_bounded(canvas_data);
    if (!doc.is_object() || !doc.contains("layers") || !doc["layers"].is_array())
        return {};
    std::ostringstream out;
    out << "<div class=\"canvas\" style=\"width:" << width << "px;aspect-ratio:" << width << "/" << height
        << "\">";
    int shown = 0;
    for (auto const& layer : doc["layers"]) {
        if (!layer.is_object() || !layer.value("visible", true))
            continue;
        std::string data;
        if (layer.contains("referenceImage") && layer["referenceImage"].is_object())
            continue; // placed pictures need their rectangle; the flattened layers carry the rest
        if (layer.contains("data") && layer["data"].is_string())
            data = layer["data"].get<std::string>();
        if (!is_image_data(data))
            continue;
        double opacity = layer.contains("opacity") && layer["opacity"].is_number()
                             ? layer["opacity"].get<double>() / 100.0
                             : 1.0;
        out << "<img alt=\"\" style=\"opacity:" << opacity << "\" src=\"" << html_escape(data) << "\">";
        ++shown;
    }
    out << "</div>";
    return shown ? out.str() : std::string();
}

Response view(App& app, std::string const& token, bool count) {
    if (!is_share_token(token))
        return page(404, "Not found", "<p class=\"meta\">This link is not available.</p>");
    auto lease = app.pool->acquire();
    auto r = lease->exec(
        "update public.sketch_public_links l set view_count = view_count + $2::int from public.sketches s "
        "where l.token = $1 and l.enabled and s.id = l.sketch_id "
        "returning s.title, s.width, s.height, s.canvas_data, s.thumbnail, coalesce(s.canvas_ut_key, '') as "
        "ut_key, l.view_count",
        {token, count ? "1" : "0"});
    if (r.rows() == 0)
        return page(404, "Not found", "<p class=\"meta\">This link is not available.</p>");
    std::string title = r.get(0, "title");
    long long width = std::stoll(r.get(0, "width"));
    long long height = std::stoll(r.get(0, "height"));
    std::string data = r.opt(0, "canvas_data").value_or("");
    std::string thumb = r.opt(0, "thumbnail").value_or("");
    bool still = r.get(0, "ut_key").rfind("local-still:", 0) == 0;
    std::string picture;
    if (still && is_image_data(data))
        picture =
            "<img class=\"still\" alt=\"" + html_escape(title) + "\" src=\"" + html_escape(data) + "\">";
    else if (!still)
        picture = layers_html(data, width, height);
    if (picture.empty() && is_image_data(thumb))
        picture =
            "<img class=\"still\" alt=\"" + html_escape(title) + "\" src=\"" + html_escape(thumb) + "\">";
    if (picture.empty())
        picture = "<p class=\"meta\">This sketch has no picture yet.</p>";
    std::string views = r.get(0, "view_count");
    return page(200, title + " · Pennymoth",
                "<h1>" + html_escape(title) + "</h1>" + picture + "<p class=\"meta\">" +
                    std::to_string(width) + " × " + std::to_string(height) + " · viewed " + views +
                    (views == "1" ? " time" : " times") + "</p>");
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

Response handle_page(App& app, Request const& req) {
    if (req.method != "GET" && req.method != "HEAD")
        return json_response(405, {{"message", "Use GET"}});
    bool head = req.method == "HEAD";
    std::string const& p = req.path;
    Response r;
    if (p.rfind("/view/", 0) == 0)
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
