#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pm {

// HS256 JSON web tokens: the access tokens this server issues and accepts.
std::string jwt_sign(nlohmann::json const& claims, std::string const& secret);

enum class JwtError {
    Malformed,    // not three base64url parts of JSON
    BadAlgorithm, // anything but HS256
    BadSignature,
    Expired,
    NotYetValid,
};

struct JwtResult {
    std::optional<nlohmann::json> claims;
    JwtError error = JwtError::Malformed;
};

// `now` is seconds since the epoch; a little clock skew is allowed on exp/iat.
JwtResult jwt_verify(std::string const& token, std::string const& secret, long long now);

char const* jwt_error_text(JwtError);

} // namespace pm
