#pragma once

#include "app.h"
#include "http_util.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pm {

// Who is calling: a signed-in user (a verified access token) or anonymous
// (the publishable key as bearer, or no bearer at all).
struct Caller {
    bool signed_in = false;
    std::string user_id;
    std::string role = "anon";
    nlohmann::json claims = nlohmann::json::object();
};

// The request must carry the publishable key (header or `apikey` query).
bool has_valid_apikey(App const&, Request const&);

// Verifies the bearer token. On failure fills `error` with the answer and
// returns nullopt. `jwt_error_body` builds the answer in the caller's dialect.
enum class Dialect { Auth, Rest, WebApi };
std::optional<Caller> identify(App const&, Request const&, Dialect, Response& error);
std::optional<Caller> caller_from_token(App const&, std::string const& token);

// Ends what this server remembers of the user's sessions (after the account
// or its sessions were deleted elsewhere in the server).
void forget_sessions_of(std::string const& user_id);

// /auth/v1/*
Response handle_auth(App&, Request const&);

} // namespace pm
