#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pm {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// One HTTP request as the handlers see it: header names in lower case, the
// query string form-decoded ("+" is a space).
struct Request {
    std::string method;
    std::string path;
    std::string raw_query;
    QueryParams query;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string remote; // the client's address, for limits per address

    std::string header(std::string const& name) const;
    std::optional<std::string> query_value(std::string const& name) const;
    // How often `name` appears in the query string.
    std::size_t query_count(std::string const& name) const;
    std::string bearer() const; // the token after "Bearer ", or empty
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool head_only = false;

    void set(std::string name, std::string value);
};

std::string url_decode(std::string_view s, bool plus_is_space);
std::string url_encode(std::string_view s);
QueryParams parse_query(std::string_view raw);
std::string html_escape(std::string_view s);
// A view-only link's token: 32 hexadecimal digits, nothing else.
bool is_share_token(std::string_view s);

Response json_response(int status, nlohmann::json const& body);
Response text_response(int status, std::string content_type, std::string body);
// 429 with Retry-After, in the JSON shape of the caller's API.
Response too_many_requests(int retry_after_seconds, nlohmann::json body);

long long unix_now();
std::string iso_now();

} // namespace pm
