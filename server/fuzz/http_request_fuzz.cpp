// The request pieces the server reads itself: the request head as Beast
// parses it, the target's path and query, header values and the names
// users choose.
#include "http_util.h"
#include "names.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);

    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(64 * 1024);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(text.data(), text.size()), ec);
    if (parser.is_header_done()) {
        auto const& req = parser.get();
        std::string target(req.target());
        auto q = target.find('?');
        pm::Request r;
        r.path = pm::url_decode(target.substr(0, q), false);
        if (q != std::string::npos)
            r.query = pm::parse_query(target.substr(q + 1));
        for (auto const& f : req)
            r.headers[std::string(f.name_string())] = std::string(f.value());
        (void)r.bearer();
    }

    auto query = pm::parse_query(text);
    (void)pm::url_encode(pm::url_decode(text, true));
    (void)pm::html_escape(text);

    auto name = pm::clean_user_name(text);
    if (name.check == pm::NameCheck::Ok) {
        // A cleaned name is UTF-8 of at most 40 characters with no control
        // characters and no leading, trailing or doubled spaces.
        if (pm::utf8_length(name.value) > pm::kMaxNameChars || !pm::header_value_safe(name.value) ||
            name.value.front() == ' ' || name.value.back() == ' ' ||
            name.value.find("  ") != std::string::npos)
            __builtin_trap();
        auto again = pm::clean_user_name(name.value);
        if (again.value != name.value)
            __builtin_trap();
    }
    (void)pm::clean_user_name(text, pm::kMaxNameChars, true);
    return 0;
}
