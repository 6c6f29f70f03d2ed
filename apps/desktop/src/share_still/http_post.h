#pragma once

#include "lib/result.h"

#include <string>

namespace pm::desktop {

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// One JSON POST. Fails only when no answer came back (refused, timed out,
// bad address); any HTTP status is an answer.
Result<HttpAnswer> post_json(std::string const& url, std::string const& body);

} // namespace pm::desktop
