/*
 * Helpers shared by the request handlers: reading headers, query parameters and bearer tokens from
 * a parsed Request, percent-decoding and percent-encoding, splitting a raw query string into
 * ordered pairs, HTML escaping, and building JSON or text Responses with their Content-Type
 * already set. Query parameters stay a vector of pairs in arrival order, so repeated names survive
 * and callers can count them. The clock helpers give seconds since the epoch and an ISO 8601 UTC
 * timestamp with milliseconds.
 */
#include "http_util.h"

#include <cctype>
#include <chrono>
#include <ctime>

namespace pm {

// Exact-match lookup in the map, so the caller must pass the lower-case form the names are stored
// in; a missing header and an empty one both give an empty string.
std::string Request::header(std::string const& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Returns the first occurrence only; query_count tells a caller whether later duplicates exist.
std::optional<std::string> Request::query_value(std::string const& name) const {
    for (auto const& [k, v] : query)
        if (k == name)
            return v;
    return std::nullopt;
}

std::size_t Request::query_count(std::string const& name) const {
    std::size_t n = 0;
    for (auto const& kv : query)
        n += kv.first == name ? 1 : 0;
    return n;
}

// Only these two spellings of the scheme are accepted, and the length check needs at least one
// character after the space, so a bare "Bearer " yields empty.
std::string Request::bearer() const {
    auto h = header("authorization");
    if (h.size() > 7 && (h.compare(0, 7, "Bearer ") == 0 || h.compare(0, 7, "bearer ") == 0))
        return h.substr(7);
    return {};
}

void Response::set(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// A percent sign not followed by two hex digits is copied through as is, so "100%" stays "100%";
// "%2B" becomes "+" even with plus_is_space, because only a literal plus turns into a space.
std::string url_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Keeps only the unreserved characters of RFC 3986 and writes every other byte as %XX in upper
// case, e.g. a space as %20 and byte 0xE9 as %E9; reading bytes as unsigned char keeps the shift
// and mask within 0..15.
std::string url_encode(std::string_view s) {
    static char const* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The text is split on '&' before decoding, so an encoded %26 stays inside its value; empty pieces
// such as the middle of "a=1&&b" are skipped, and a piece with no '=' ("b") becomes a name with an
// empty value.
QueryParams parse_query(std::string_view raw) {
    QueryParams out;
    std::size_t pos = 0;
    while (pos <= raw.size() && !raw.empty()) {
        auto amp = raw.find('&', pos);
        auto part = raw.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (!part.empty()) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(url_decode(part, true), "");
            else
                out.emplace_back(url_decode(part.substr(0, eq), true), url_decode(part.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos)
            break;
        pos = amp + 1;
    }
    return out;
}

// isxdigit accepts both letter cases; the cast keeps bytes above 0x7F from reaching it as negative
// values.
bool is_share_token(std::string_view s) {
    if (s.size() != 32)
        return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Escapes the five characters that matter in HTML text and quoted attribute values; every other
// byte, non-ASCII included, is copied unchanged.
std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Response json_response(int status, nlohmann::json const& body) {
    Response r;
    r.status = status;
    r.set("Content-Type", "application/json; charset=utf-8");
    // Compact output; the replace handler writes invalid UTF-8 inside strings as U+FFFD instead of
    // throwing while the response is built.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

Response text_response(int status, std::string content_type, std::string body) {
    Response r;
    r.status = status;
    r.set("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

Response too_many_requests(int retry_after_seconds, nlohmann::json body) {
    auto r = json_response(429, body);
    r.set("Retry-After", std::to_string(retry_after_seconds));
    return r;
}

long long unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The result has the form YYYY-MM-DDTHH:MM:SS.mmmZ in UTC: strftime cannot print milliseconds, so
// they are taken from the same time point modulo 1000 and appended with snprintf.
std::string iso_now() {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // gmtime_r fills the caller's struct, so concurrent requests share no static buffer.
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

} // namespace pm
