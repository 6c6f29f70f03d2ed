#include "auth_api.h"

#include "crypto.h"
#include "jwt.h"

#include <cctype>
#include <iostream>

namespace pm {

using nlohmann::json;

namespace {

Response auth_error(int status, std::string const& code, std::string const& message) {
    auto r = json_response(status, {{"code", code}, {"message", message}});
    r.set("X-Supabase-Api-Version", "2024-01-01");
    r.set("x-sb-error-code", code);
    return r;
}

constexpr char const* k_user_json = R"(json_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email, 'phone', '',
    'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
    'confirmation_sent_at', u.confirmation_sent_at, 'last_sign_in_at', u.last_sign_in_at,
    'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,
    'identities', json_build_array(json_build_object('identity_id', u.id, 'id', u.id, 'user_id', u.id,
        'identity_data', json_build_object('sub', u.id, 'email', u.email, 'email_verified', u.email_confirmed_at is not null),
        'provider', u.raw_app_meta_data ->> 'provider', 'created_at', u.created_at,
        'last_sign_in_at', u.last_sign_in_at, 'updated_at', u.updated_at)),
    'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text)";

struct UserRow {
    std::string id;
    std::string email;
    json user;
    json app_metadata;
    json user_metadata;
    std::optional<std::string> password_hash;
    bool confirmed = false;
};

std::optional<UserRow> load_user(PgConn& c, std::string const& where, Params const& params) {
    auto r = c.exec(std::string("select u.id, u.email, ") + k_user_json +
                        ", u.encrypted_password, u.email_confirmed_at is not null from auth.users u where " +
                        where,
                    params);
    if (r.rows() == 0)
        return std::nullopt;
    UserRow u;
    u.id = r.get(0, 0);
    u.email = r.get(0, 1);
    u.user = json::parse(r.get(0, 2));
    u.app_metadata = u.user["app_metadata"];
    u.user_metadata = u.user["user_metadata"];
    u.password_hash = r.opt(0, 3);
    u.confirmed = r.get(0, 4) == "t";
    return u;
}

std::string lower(std::string s) {
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

bool plausible_email(std::string const& e) {
    auto at = e.find('@');
    return e.size() <= 320 && at != std::string::npos && at > 0 && at + 1 < e.size() &&
           e.find('@', at + 1) == std::string::npos && e.find_first_of(" \t\r\n<>\"") == std::string::npos;
}

// Creates a session with a fresh refresh token and returns the session JSON.
json issue_session(App const& app, PgConn& c, UserRow const& u, std::string const& method,
                   std::optional<std::string> session_id = std::nullopt) {
    if (!session_id) {
        auto s = c.exec("insert into auth.sessions (user_id) values ($1) returning id", {u.id});
        session_id = s.get(0, 0);
    }
    std::string refresh = random_token(24);
    c.exec("insert into auth.refresh_tokens (token_hash, session_id, user_id) values ($1, $2, $3)",
           {sha256_hex(refresh), *session_id, u.id});
    c.exec("update auth.users set last_sign_in_at = now() where id = $1", {u.id});
    long long now = unix_now();
    long long exp = now + app.config.access_token_ttl;
    json claims = {
        {"iss", app.config.public_url + "/auth/v1"},
        {"sub", u.id},
        {"aud", "authenticated"},
        {"exp", exp},
        {"iat", now},
        {"email", u.email},
        {"phone", ""},
        {"app_metadata", u.app_metadata},
        {"user_metadata", u.user_metadata},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
        {"session_id", *session_id},
        {"is_anonymous", false},
    };
    return {
        {"access_token", jwt_sign(claims, app.config.jwt_secret)},
        {"token_type", "bearer"},
        {"expires_in", app.config.access_token_ttl},
        {"expires_at", exp},
        {"refresh_token", refresh},
        {"user", u.user},
    };
}

json parse_body(Request const& req) {
    auto j = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    return j.is_object() ? j : json();
}

std::string str(json const& j, char const* key) {
    if (j.is_object() && j.contains(key) && j[key].is_string())
        return j[key].get<std::string>();
    return {};
}

Response signup(App& app, Request const& req) {
    auto body = parse_body(req);
    if (body.is_null())
        return auth_error(400, "bad_json", "Could not parse request body as JSON");
    std::string email = lower(str(body, "email"));
    std::string password = str(body, "password");
    if (!plausible_email(email))
        return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
    if (password.empty())
        return auth_error(400, "validation_failed", "Signup requires a valid password");
    if (password.size() < 6) {
        auto r = json_response(422, {{"code", "weak_password"},
                                     {"message", "Password should be at least 6 characters."},
                                     {"weak_password", {{"reasons", {"length"}}}}});
        r.set("X-Supabase-Api-Version", "2024-01-01");
        return r;
    }
    json meta = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
    auto lease = app.pool->acquire();
    if (auto existing = load_user(*lease, "lower(u.email) = $1", {email})) {
        if (app.config.email_confirmation) {
            // Same answer as for a new address, so sign-up does not reveal who has an account.
            json u = existing->user;
            u["identities"] = json::array();
            u["role"] = "";
            return json_response(200, u);
        }
        return auth_error(422, "user_already_exists", "User already registered");
    }
    std::string hash = hash_password(password);
    Transaction tx(*lease);
    try {
        lease->exec(std::string("insert into auth.users (email, encrypted_password, raw_user_meta_data, "
                                "email_confirmed_at, confirmation_sent_at) values ($1, $2, $3::jsonb, ") +
                        (app.config.email_confirmation ? "null, now())" : "now(), null)"),
                    {email, hash, meta.dump()});
    } catch (DbError const& e) {
        // Two sign-ups of one address at once: the second loses the race.
        if (e.sqlstate == "23505")
            return auth_error(422, "user_already_exists", "User already registered");
        throw;
    }
    auto user = load_user(*lease, "lower(u.email) = $1", {email});
    if (app.config.email_confirmation) {
        std::string token = random_token(24);
        lease->exec("update auth.users set raw_app_meta_data = raw_app_meta_data || "
                    "jsonb_build_object('confirmation_hash', $2::text) "
                    "where id = $1",
                    {user->id, sha256_hex(token)});
        tx.commit();
        // The local stand-in for the confirmation e-mail: a link in the server's mailbox file.
        std::string path = app.config.data_dir + "/mailbox.log";
        if (FILE* f = std::fopen(path.c_str(), "a")) {
            std::fprintf(f, "%s confirm %s: %s/auth/v1/verify?type=signup&token=%s\n", iso_now().c_str(),
                         email.c_str(), app.config.public_url.c_str(), token.c_str());
            std::fclose(f);
        }
        json u = user->user;
        u["role"] = "";
        return json_response(200, u);
    }
    auto session = issue_session(app, *lease, *user, "password");
    tx.commit();
    return json_response(200, session);
}

Response password_grant(App& app, Request const& req) {
    auto body = parse_body(req);
    std::string email = lower(str(body, "email"));
    std::string password = str(body, "password");
    if (email.empty() || password.empty())
        return auth_error(400, "validation_failed", "missing email or phone");
    auto lease = app.pool->acquire();
    auto user = load_user(*lease, "lower(u.email) = $1", {email});
    if (!user || !user->password_hash) {
        // The same work as a real check, so timing does not tell which addresses have accounts.
        static std::string const decoy = hash_password(random_token(16));
        verify_password(decoy, password);
        return auth_error(400, "invalid_credentials", "Invalid login credentials");
    }
    if (!verify_password(*user->password_hash, password))
        return auth_error(400, "invalid_credentials", "Invalid login credentials");
    if (!user->confirmed)
        return auth_error(400, "email_not_confirmed", "Email not confirmed");
    Transaction tx(*lease);
    auto session = issue_session(app, *lease, *user, "password");
    tx.commit();
    return json_response(200, session);
}

Response refresh_grant(App& app, Request const& req) {
    auto body = parse_body(req);
    std::string token = str(body, "refresh_token");
    if (token.empty())
        return auth_error(400, "validation_failed", "refresh_token required");
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    auto r = lease->exec("select session_id, user_id, revoked_at is not null, "
                         "coalesce(extract(epoch from now() - revoked_at), 0) from auth.refresh_tokens where "
                         "token_hash = $1 for update",
                         {sha256_hex(token)});
    if (r.rows() == 0)
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    std::string session_id = r.get(0, 0);
    bool revoked = r.get(0, 2) == "t";
    double since = std::stod(r.get(0, 3));
    // Two tabs may refresh with the same token at once: a recently rotated
    // token still works for a short while.
    if (revoked && since > app.config.refresh_reuse_seconds)
        return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    auto user = load_user(*lease, "u.id = $1", {r.get(0, 1)});
    if (!user)
        return auth_error(400, "session_not_found", "Invalid Refresh Token: No Valid Session Found");
    if (!revoked)
        lease->exec("update auth.refresh_tokens set revoked_at = now() where token_hash = $1",
                    {sha256_hex(token)});
    auto session = issue_session(app, *lease, *user, "password", session_id);
    tx.commit();
    return json_response(200, session);
}

Response pkce_grant(App& app, Request const& req) {
    auto body = parse_body(req);
    std::string code = str(body, "auth_code");
    std::string verifier = str(body, "code_verifier");
    if (code.empty() || verifier.empty())
        return auth_error(400, "validation_failed",
                          "invalid request: both auth code and code verifier should be non-empty");
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    // The code is spent by the first attempt, right or wrong.
    auto r =
        lease->exec("delete from auth.flow_state where code_hash = $1 returning user_id, code_challenge, "
                    "code_challenge_method, provider, now() - created_at > interval '10 minutes'",
                    {sha256_hex(code)});
    if (r.rows() == 0)
        return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    tx.commit();
    if (r.get(0, 4) == "t")
        return auth_error(422, "flow_state_expired", "invalid flow state, flow state has expired");
    std::string challenge = r.get(0, 1);
    std::string method = r.get(0, 2);
    std::string computed = method == "s256" ? base64url_encode(sha256(verifier)) : verifier;
    if (!constant_time_equal(computed, challenge))
        return auth_error(400, "bad_code_verifier",
                          "code challenge does not match previously saved code verifier");
    auto user = load_user(*lease, "u.id = $1", {r.get(0, 0)});
    if (!user)
        return auth_error(404, "user_not_found", "User not found");
    Transaction tx2(*lease);
    auto session = issue_session(app, *lease, *user, "oauth", std::nullopt);
    tx2.commit();
    return json_response(200, session);
}

Response get_user(App& app, Request const& req) {
    Response err;
    auto caller = identify(app, req, Dialect::Auth, err);
    if (!caller)
        return err;
    if (!caller->signed_in)
        return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
    auto lease = app.pool->acquire();
    auto sid = caller->claims.value("session_id", "");
    auto s = lease->exec("select 1 from auth.sessions where id::text = $1", {sid});
    if (s.rows() == 0)
        return auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    auto user = load_user(*lease, "u.id = $1", {caller->user_id});
    if (!user)
        return auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
    return json_response(200, user->user);
}

Response logout(App& app, Request const& req) {
    Response err;
    auto caller = identify(app, req, Dialect::Auth, err);
    if (!caller)
        return err;
    if (!caller->signed_in)
        return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
    std::string scope = req.query_value("scope").value_or("global");
    std::string sid = caller->claims.value("session_id", "");
    auto lease = app.pool->acquire();
    if (scope == "global")
        lease->exec("delete from auth.sessions where user_id = $1", {caller->user_id});
    else if (scope == "local")
        lease->exec("delete from auth.sessions where id::text = $1 and user_id = $2", {sid, caller->user_id});
    else if (scope == "others")
        lease->exec("delete from auth.sessions where user_id = $1 and id::text <> $2",
                    {caller->user_id, sid});
    else
        return auth_error(400, "validation_failed", "Unsupported logout scope");
    Response r;
    r.status = 204;
    return r;
}

Response verify_email(App& app, Request const& req) {
    std::string token = req.query_value("token").value_or("");
    auto lease = app.pool->acquire();
    auto r = lease->exec("update auth.users set email_confirmed_at = now(), raw_app_meta_data = "
                         "raw_app_meta_data - 'confirmation_hash' "
                         "where raw_app_meta_data ->> 'confirmation_hash' = $1 returning id",
                         {sha256_hex(token)});
    if (token.empty() || r.rows() == 0)
        return text_response(
            400, "text/html; charset=utf-8",
            "<!doctype html><title>Pennymoth</title><p>This confirmation link is not valid.</p>");
    return text_response(200, "text/html; charset=utf-8",
                         "<!doctype html><title>Pennymoth</title><p>Your e-mail address is confirmed. You "
                         "can sign in now.</p>");
}

bool starts_with(std::string const& s, std::string const& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Where the sign-in may send its code: the app's loopback listener, the app's
// link scheme, this server, or prefixes named in the settings. Anything else
// would turn the consent page into an open redirect that leaks codes.
bool redirect_allowed(App const& app, std::string const& to) {
    for (std::string host : {"http://127.0.0.1:", "http://localhost:"}) {
        if (starts_with(to, host)) {
            std::size_t i = host.size(), digits = 0;
            while (i < to.size() && std::isdigit(static_cast<unsigned char>(to[i]))) {
                ++i;
                ++digits;
            }
            return digits > 0 && digits <= 5 && (i == to.size() || to[i] == '/');
        }
    }
    if (starts_with(to, "pennymoth://"))
        return true;
    for (auto const& base : {app.config.public_url + "/", app.config.web_url + "/"})
        if (starts_with(to, base))
            return true;
    std::string extra = app.config.extra_redirects;
    std::size_t pos = 0;
    while (pos < extra.size()) {
        auto comma = extra.find(',', pos);
        auto item = extra.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!item.empty() && starts_with(to, item))
            return true;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return false;
}

Response authorize(App& app, Request const& req) {
    std::string provider = req.query_value("provider").value_or("");
    std::string redirect_to = req.query_value("redirect_to").value_or("");
    std::string challenge = req.query_value("code_challenge").value_or("");
    std::string method = lower(req.query_value("code_challenge_method").value_or(""));
    if (!app.config.oauth_stand_in || provider != "google")
        return auth_error(400, "validation_failed", "Unsupported provider: provider is not enabled");
    if (!redirect_allowed(app, redirect_to))
        return auth_error(400, "validation_failed", "redirect_to is not an allowed address");
    if (challenge.size() < 43 || challenge.size() > 128 || (method != "s256" && method != "plain"))
        return auth_error(400, "validation_failed",
                          "PKCE flow requires code_challenge and code_challenge_method");
    auto hidden = [](char const* name, std::string const& v) {
        return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + html_escape(v) + "\">";
    };
    std::string page =
        R"(<!doctype html><html><head><meta charset="utf-8"><title>Sign in with Google (local)</title>
<meta name="viewport" content="width=device-width,initial-scale=1">
<style>body{font-family:system-ui,sans-serif;background:#f4f4f5;display:grid;place-items:center;min-height:100vh;margin:0}
form{background:#fff;padding:2rem;border-radius:12px;box-shadow:0 2px 12px #0002;width:22rem}
input[type=email],input[type=text]{width:100%;padding:.5rem;margin:.25rem 0 1rem;box-sizing:border-box}
button{width:100%;padding:.6rem;background:#111;color:#fff;border:0;border-radius:8px}</style></head><body>
<form method="post" action="/auth/v1/authorize">
<h1>Sign in with Google</h1><p>This local server stands in for Google. Choose the account to sign in as.</p>
<label>E-mail<input type="email" name="email" required autofocus></label>
<label>Name<input type="text" name="name"></label>)" +
        hidden("provider", provider) + hidden("redirect_to", redirect_to) +
        hidden("code_challenge", challenge) + hidden("code_challenge_method", method) +
        R"(<button type="submit" id="continue">Continue</button></form></body></html>)";
    auto r = text_response(200, "text/html; charset=utf-8", page);
    r.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    return r;
}

Response consent(App& app, Request const& req) {
    auto form = parse_query(req.body);
    auto field = [&](char const* k) {
        for (auto const& [key, v] : form)
            if (key == k)
                return v;
        return std::string();
    };
    std::string redirect_to = field("redirect_to");
    std::string challenge = field("code_challenge");
    std::string method = lower(field("code_challenge_method"));
    std::string email = lower(field("email"));
    std::string name = field("name");
    if (!app.config.oauth_stand_in || field("provider") != "google" || !redirect_allowed(app, redirect_to) ||
        challenge.size() < 43 || (method != "s256" && method != "plain") || !plausible_email(email))
        return text_response(400, "text/html; charset=utf-8",
                             "<!doctype html><p>Invalid sign-in request.</p>");
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    auto user = load_user(*lease, "lower(u.email) = $1", {email});
    if (!user) {
        json meta = json::object();
        meta["email"] = email;
        if (!name.empty()) {
            meta["full_name"] = name;
            meta["name"] = name;
        }
        lease->exec("insert into auth.users (email, raw_user_meta_data, raw_app_meta_data, "
                    "email_confirmed_at) values "
                    "($1, $2::jsonb, '{\"provider\":\"google\",\"providers\":[\"google\"]}', now())",
                    {email, meta.dump()});
        user = load_user(*lease, "lower(u.email) = $1", {email});
    } else if (user->password_hash) {
        // The stand-in checks nobody's identity, so it must not open accounts
        // that are protected by a password.
        return text_response(403, "text/html; charset=utf-8",
                             "<!doctype html><p>This e-mail address signs in with a password. Use "
                             "e-mail sign-in in Pennymoth instead.</p>");
    }
    std::string code = random_uuid();
    lease->exec(
        "insert into auth.flow_state (code_hash, user_id, code_challenge, code_challenge_method, provider) "
        "values ($1, $2, $3, $4, 'google')",
        {sha256_hex(code), user->id, challenge, method});
    tx.commit();
    Response r;
    r.status = 303;
    r.set("Location",
          redirect_to + (redirect_to.find('?') == std::string::npos ? "?" : "&") + "code=" + code);
    return r;
}

} // namespace

bool has_valid_apikey(App const& app, Request const& req) {
    std::string key = req.header("apikey");
    if (key.empty())
        key = req.query_value("apikey").value_or("");
    return !key.empty() && constant_time_equal(key, app.config.publishable_key);
}

std::optional<Caller> caller_from_token(App const& app, std::string const& token) {
    Caller c;
    if (token.empty() || constant_time_equal(token, app.config.publishable_key))
        return c;
    auto v = jwt_verify(token, app.config.jwt_secret, unix_now());
    if (!v.claims)
        return std::nullopt;
    auto role = v.claims->value("role", "");
    auto sub = v.claims->value("sub", "");
    if (role != "authenticated" || sub.empty())
        return std::nullopt;
    c.signed_in = true;
    c.user_id = sub;
    c.role = role;
    c.claims = *v.claims;
    return c;
}

std::optional<Caller> identify(App const& app, Request const& req, Dialect dialect, Response& error) {
    std::string token = req.bearer();
    Caller anon;
    if (token.empty() || constant_time_equal(token, app.config.publishable_key))
        return anon;
    auto v = jwt_verify(token, app.config.jwt_secret, unix_now());
    std::string why = v.claims ? "" : jwt_error_text(v.error);
    if (v.claims && (v.claims->value("role", "") != "authenticated" || v.claims->value("sub", "").empty()))
        why = "JWT has no user";
    if (why.empty()) {
        Caller c;
        c.signed_in = true;
        c.user_id = v.claims->value("sub", "");
        c.role = "authenticated";
        c.claims = *v.claims;
        return c;
    }
    switch (dialect) {
    case Dialect::Auth:
        error = auth_error(403, "bad_jwt",
                           std::string("invalid JWT: unable to parse or verify signature, ") + why);
        break;
    case Dialect::Rest:
        error = json_response(401, {{"code", v.error == JwtError::Expired ? "PGRST303" : "PGRST301"},
                                    {"details", nullptr},
                                    {"hint", nullptr},
                                    {"message", why}});
        error.set("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" + why + "\"");
        break;
    case Dialect::WebApi:
        error = json_response(401, {{"error", "Not signed in"}});
        break;
    }
    return std::nullopt;
}

Response handle_auth(App& app, Request const& req) {
    std::string const& p = req.path;
    if (p == "/auth/v1/signup" && req.method == "POST")
        return signup(app, req);
    if (p == "/auth/v1/token" && req.method == "POST") {
        auto grant = req.query_value("grant_type").value_or("");
        if (grant == "password")
            return password_grant(app, req);
        if (grant == "refresh_token")
            return refresh_grant(app, req);
        if (grant == "pkce")
            return pkce_grant(app, req);
        return auth_error(400, "invalid_credentials", "unsupported_grant_type");
    }
    if (p == "/auth/v1/user" && req.method == "GET")
        return get_user(app, req);
    if (p == "/auth/v1/logout" && req.method == "POST")
        return logout(app, req);
    if (p == "/auth/v1/verify" && req.method == "GET")
        return verify_email(app, req);
    if (p == "/auth/v1/authorize" && req.method == "GET")
        return authorize(app, req);
    if (p == "/auth/v1/authorize" && req.method == "POST")
        return consent(app, req);
    if (p == "/auth/v1/settings" && req.method == "GET")
        return json_response(200, {{"external", {{"google", app.config.oauth_stand_in}, {"email", true}}},
                                   {"disable_signup", false},
                                   {"mailer_autoconfirm", !app.config.email_confirmation}});
    return auth_error(404, "not_found", "Not found");
}

} // namespace pm
