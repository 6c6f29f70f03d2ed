#pragma once

#include "app.h"
#include "auth_api.h"
#include "db.h"
#include "http_util.h"

#include <nlohmann/json.hpp>

#include <string>

namespace pm::web {

// What the web-service endpoints share. Each resource lives in a file of
// its own (web_account.cpp, web_support.cpp, ...); web_api.cpp routes.

Response fail(int status, std::string const& text);
std::string str(nlohmann::json const& j, char const* key);
bool is_uuid(std::string const& s);
std::string lower_ascii(std::string s);
bool image_data_url(std::string const& s);
// One JSON value from a query whose column `column` is JSON text (or null).
nlohmann::json one_json(PgConn& c, std::string const& sql, Params const& params, char const* column = "item");

Response account(App&, Caller const&, nlohmann::json const& body);
Response support(App&, Caller const&, nlohmann::json const& body);
Response live_session(App&, Caller const&, Request const&, nlohmann::json const& body);
Response inbox(App&, Caller const&, nlohmann::json const& body);
Response share_still(App&, Caller const&, nlohmann::json const& body);

} // namespace pm::web
