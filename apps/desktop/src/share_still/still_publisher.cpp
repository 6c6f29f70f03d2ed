#include "share_still/still_publisher.h"

#include "share_still/http_post.h"

namespace pm::desktop {

StillPublisher::StillPublisher(std::string web_service_url) {
    while (!web_service_url.empty() && web_service_url.back() == '/')
        web_service_url.pop_back();
    m_endpoint = web_service_url + "/api/desktop/share-still";
}

Result<nlohmann::ordered_json> StillPublisher::publish(StillRequest const& request) const {
    using R = Result<nlohmann::ordered_json>;
    if (!request.local_key.starts_with("local-") || !request.snapshot.starts_with("data:image/"))
        return R::error(std::string(kInvalidStill));

    nlohmann::ordered_json body;
    body["localKey"] = request.local_key;
    body["title"] = request.title;
    body["width"] = request.width;
    body["height"] = request.height;
    body["snapshot"] = request.snapshot;
    body["thumbnail"] = request.thumbnail;
    body["rotateToken"] = request.rotate_token;
    body["userId"] = request.user_id;
    body["updatedAt"] = request.updated_at;

    auto unavailable = R::error(std::string(kStillServiceUnavailable));
    auto answer = post_json(m_endpoint, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!answer.ok() || answer.value().status < 200 || answer.value().status > 299)
        return unavailable;

    auto parsed = nlohmann::json::parse(answer.value().body, nullptr, false);
    if (!parsed.is_object())
        return unavailable;
    auto url = parsed.find("url");
    auto token = parsed.find("token");
    if (url == parsed.end() || !url->is_string() || url->get<std::string>().empty() ||
        token == parsed.end() || !token->is_string())
        return unavailable;

    nlohmann::ordered_json link;
    auto enabled = parsed.find("enabled");
    link["enabled"] = enabled != parsed.end() && enabled->is_boolean() ? enabled->get<bool>() : true;
    link["token"] = *token;
    link["url"] = *url;
    auto views = parsed.find("viewCount");
    link["viewCount"] = views != parsed.end() && views->is_number_integer() ? views->get<int64_t>() : 0;
    return link;
}

} // namespace pm::desktop
