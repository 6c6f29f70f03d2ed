#pragma once

#include <string>
#include <string_view>

namespace pm {

// Thin wrappers over libsodium; call crypto_init() once before any of them.
void crypto_init();

std::string base64url_encode(std::string_view bytes);
// Returns false on characters outside the URL-safe alphabet.
bool base64url_decode(std::string_view text, std::string& out);

std::string random_hex(std::size_t bytes);
std::string random_token(std::size_t bytes); // base64url, no padding
std::string random_uuid();

std::string sha256(std::string_view data); // raw 32 bytes
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data); // raw 32 bytes
bool constant_time_equal(std::string_view a, std::string_view b);

std::string hash_password(std::string_view password);
bool verify_password(std::string const& hash, std::string_view password);

} // namespace pm
