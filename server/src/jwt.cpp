/*
 * Creates and checks HS256 tokens: jwt_sign base64url-encodes a fixed header and the claims and
 * appends an HMAC-SHA256 of the two, while jwt_verify takes a token apart, checks algorithm,
 * signature and time claims in that order, and returns the claims only when all pass. A structural
 * failure leaves the result at its default Malformed error.
 */
#include "jwt.h"

#include "json_bounded.h"

#include "crypto.h"

namespace pm {

namespace {
constexpr long long k_skew_seconds = 30;
}

std::string jwt_sign(nlohmann::json const& claims, std::string const& secret) {
    // Encoded once, since the header never changes.
    static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    std::string signing_input = header + "." + base64url_encode(claims.dump());
    return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

JwtResult jwt_verify(std::string const& token, std::string const& secret, long long now) {
    JwtResult r;
    auto d1 = token.find('.');
    auto d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
    // Exactly two dots are required: fewer, or a third, leaves the error at Malformed.
    if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos)
        return r;
    std::string header_raw, payload_raw, sig_raw;
    if (!base64url_decode(std::string_view(token).substr(0, d1), header_raw) ||
        !base64url_decode(std::string_view(token).substr(d1 + 1, d2 - d1 - 1), payload_raw) ||
        !base64url_decode(std::string_view(token).substr(d2 + 1), sig_raw))
        return r;
    // Read before the signature is checked: bounded like any client input.
    auto header = parse_json_bounded(header_raw);
    auto payload = parse_json_bounded(payload_raw);
    if (!header.is_object() || !payload.is_object())
        return r;
    if (header.value("alg", "") != "HS256") {
        r.error = JwtError::BadAlgorithm;
        return r;
    }
    // The signature covers the header.payload text as received, not a re-serialised form, and is
    // compared in constant time.
    auto expected = hmac_sha256(secret, std::string_view(token).substr(0, d2));
    if (!constant_time_equal(expected, sig_raw)) {
        r.error = JwtError::BadSignature;
        return r;
    }
    // A token without exp never expires in other servers; here it is refused.
    if (!payload.contains("exp") || !payload["exp"].is_number() ||
        payload["exp"].get<long long>() + k_skew_seconds < now) {
        r.error = JwtError::Expired;
        return r;
    }
    // iat and nbf are optional; when present they may lie at most 30 seconds ahead of now.
    if (payload.contains("iat") && payload["iat"].is_number() &&
        payload["iat"].get<long long>() - k_skew_seconds > now) {
        r.error = JwtError::NotYetValid;
        return r;
    }
    if (payload.contains("nbf") && payload["nbf"].is_number() &&
        payload["nbf"].get<long long>() - k_skew_seconds > now) {
        r.error = JwtError::NotYetValid;
        return r;
    }
    r.claims = std::move(payload);
    return r;
}

// Each error kind maps to the text clients get back; the final return covers values outside the
// enum.
char const* jwt_error_text(JwtError e) {
    switch (e) {
    case JwtError::Malformed:
        return "Expected 3 parts in JWT";
    case JwtError::BadAlgorithm:
        return "Wrong or unsupported encoding algorithm";
    case JwtError::BadSignature:
        return "JWSInvalidSignature";
    case JwtError::Expired:
        return "JWT expired";
    case JwtError::NotYetValid:
        return "JWT issued at future";
    }
    return "invalid JWT";
}

} // namespace pm
