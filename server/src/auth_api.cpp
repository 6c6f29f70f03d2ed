#include "auth_api.h"

#include "crypto.h"
#include "json_bounded.h"
#include "jwt.h"
#include "names.h"
#include "password_hashing.h"
#include "rate_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unordered_map>

namespace pm {

using nlohmann::json;

namespace {

// Auth error responses carry their code twice, in the JSON body and in the x-sb-error-code header,
// together with the fixed API version header.
Response auth_error(int status, std::string const& code, std::string const& message) {
    auto r = json_response(status, {{"code", code}, {"message", message}});
    r.set("X-Supabase-Api-Version", "2024-01-01");
    r.set("x-sb-error-code", code);
    return r;
}

// SQL expression that renders one auth.users row, aliased u, as the user JSON text, so load_user
// and the sign-up decoy produce the same shape. confirmation_hash is removed from app_metadata so
// the stored hash is not sent out, and identities is a one-element array built from the user's own
// columns.
constexpr char const* k_user_json = R"(json_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email, 'phone', '',
    'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
    'confirmation_sent_at', u.confirmation_sent_at, 'last_sign_in_at', u.last_sign_in_at,
    'app_metadata', u.raw_app_meta_data - 'confirmation_hash', 'user_metadata', u.raw_user_meta_data,
    'identities', json_build_array(json_build_object('identity_id', u.id, 'id', u.id, 'user_id', u.id,
        'identity_data', json_build_object('sub', u.id, 'email', u.email, 'email_verified', u.email_confirmed_at is not null),
        'provider', u.raw_app_meta_data ->> 'provider', 'created_at', u.created_at,
        'last_sign_in_at', u.last_sign_in_at, 'updated_at', u.updated_at)),
    'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text)";

// One user as load_user reads it: user is the whole JSON from k_user_json, the two metadata fields
// are copies taken from it for token claims, and password_hash is empty when the row has no
// encrypted_password, as for accounts the consent page creates.
struct UserRow {
    std::string id;
    std::string email;
    json user;
    json app_metadata;
    json user_metadata;
    std::optional<std::string> password_hash;
    bool confirmed = false;
};

// The where text is spliced into the SQL, so callers pass fixed conditions and put every value in
// params as $1 and onward. No row gives nullopt; only row 0 is read; JSON that is not an object,
// such as text nesting past the bound, throws.
std::optional<UserRow> load_user(PgConn& c, std::string const& where, Params const& params) {
    auto r = c.exec(std::string("select u.id, u.email, ") + k_user_json +
                        " as user_json, u.encrypted_password, u.email_confirmed_at is not null as confirmed "
                        "from auth.users u where " +
                        where,
                    params);
    if (r.rows() == 0)
        return std::nullopt;
    UserRow u;
    u.id = r.get(0, "id");
    u.email = r.get(0, "email");
    // Stored metadata came from clients once: read it with the same bound.
    u.user = parse_json_bounded(r.get(0, "user_json"), kMaxJsonDepth + 4);
    if (!u.user.is_object())
        throw std::runtime_error("unreadable user record");
    u.app_metadata = u.user["app_metadata"];
    u.user_metadata = u.user["user_metadata"];
    u.password_hash = r.opt(0, "encrypted_password");
    // PostgreSQL sends a boolean in text form as "t" or "f", so only "t" counts as confirmed.
    u.confirmed = r.get(0, "confirmed") == "t";
    return u;
}

// Addresses compare as PostgreSQL lower-cases them (letters beyond ASCII
// too), in the one place that also backs the unique index.
constexpr char const* k_by_email = "lower(u.email) = lower($1)";

// A 429 carrying the wait the refusing limiter returned, with the same headers as auth_error's
// responses.
Response limited(int retry_after) {
    auto r = too_many_requests(
        retry_after, {{"code", "over_request_rate_limit"}, {"message", "Request rate limit reached"}});
    r.set("X-Supabase-Api-Version", "2024-01-01");
    r.set("x-sb-error-code", "over_request_rate_limit");
    return r;
}

// Sessions known to exist, remembered briefly so that checking a token's
// session costs a query only now and then. Ending a session here forgets it
// at once; one ended elsewhere (the account deleted) is noticed within the
// remembering time, and its user no longer exists by then anyway.
class LiveSessions {
  public:
    // Answers from memory when the session was confirmed for this same user within the last 30
    // seconds; otherwise asks auth.sessions and remembers a hit. A miss is not remembered, so a
    // session that ended is asked about again on every call. An empty session id, as from a token
    // without the claim, is never alive.
    bool alive(App const& app, std::string const& session_id, std::string const& user_id) {
        if (session_id.empty())
            return false;
        // The time is taken before the query, so the 30 seconds run from before the lookup.
        auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m_mutex);
            auto it = m_known.find(session_id);
            if (it != m_known.end() && it->second.until > now && it->second.user == user_id)
                return true;
        }
        // A hub run without a database (as in its unit tests) has no session table to consult.
        if (!app.pool)
            return true;
        auto lease = app.pool->acquire();
        auto r = lease->exec("select 1 from auth.sessions where id::text = $1 and user_id::text = $2",
                             {session_id, user_id});
        if (r.rows() == 0)
            return false;
        std::lock_guard lock(m_mutex);
        // Instead of evicting entries one by one, the whole map is dropped past 100000 entries;
        // that only costs fresh queries afterwards.
        if (m_known.size() > 100000)
            m_known.clear();
        // Example: confirmed at time T, the session is trusted until T+30s, so one deleted
        // elsewhere at T+1 keeps passing for up to 29 more seconds.
        m_known[session_id] = {user_id, now + std::chrono::seconds(30)};
        return true;
    }
    // Drops every remembered session of one user, so each of that user's tokens is checked against
    // the database at its next use.
    void forget_user(std::string const& user_id) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_known, [&](auto const& kv) { return kv.second.user == user_id; });
    }
    // Drops one session only, as refresh_grant does after deleting a session whose token was
    // reused.
    void forget(std::string const& session_id) {
        std::lock_guard lock(m_mutex);
        m_known.erase(session_id);
    }

  private:
    // user ties the entry to the token's sub, so a session id presented with another user's sub
    // misses the memory and goes to the query.
    struct Known {
        std::string user;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Known> m_known;
};

// One map for the whole process, made on first use and shared by identify, caller_from_token and
// every handler that ends sessions.
LiveSessions& live_sessions() {
    static LiveSessions sessions;
    return sessions;
}

// Lower-cases ASCII letters only, byte by byte; other bytes, UTF-8 sequences included, pass
// unchanged, and the SQL lower() in k_by_email decides matches beyond ASCII.
std::string lower(std::string s) {
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// A rough shape check: at most 320 bytes, exactly one @ with at least one byte on each side, and
// no whitespace, angle bracket or double quote. "a@b" passes; "@b", "a@" and "a@b@c" fail.
bool plausible_email(std::string const& e) {
    auto at = e.find('@');
    return e.size() <= 320 && at != std::string::npos && at > 0 && at + 1 < e.size() &&
           e.find('@', at + 1) == std::string::npos && e.find_first_of(" \t\r\n<>\"") == std::string::npos;
}

// Creates a session with a fresh refresh token and returns the session JSON.
json issue_session(App const& app, PgConn& c, UserRow const& u, std::string const& method,
                   std::optional<std::string> session_id = std::nullopt) {
    // With no session id a new auth.sessions row is made; refresh_grant passes its current one, so
    // the session keeps its id and only gains a refresh token.
    if (!session_id) {
        auto s = c.exec("insert into auth.sessions (user_id) values ($1) returning id", {u.id});
        session_id = s.get(0, "id");
    }
    // The client gets the refresh token in clear while the table keeps only its sha256_hex, so
    // refresh_grant finds it by hashing what it receives.
    std::string refresh = random_token(24);
    c.exec("insert into auth.refresh_tokens (token_hash, session_id, user_id) values ($1, $2, $3)",
           {sha256_hex(refresh), *session_id, u.id});
    c.exec("update auth.users set last_sign_in_at = now() where id = $1", {u.id});
    long long now = unix_now();
    // Example: with access_token_ttl 3600 and now 1000, exp and expires_at are both 4600 and
    // expires_in is 3600.
    long long exp = now + app.config.access_token_ttl;
    // session_id in the claims is what identify checks against live sessions, so ending the
    // session stops this token before exp.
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
    // The reply pairs the signed token with the clear refresh token and the user JSON; the
    // transaction the caller holds must commit for the stored rows to exist.
    return {
        {"access_token", jwt_sign(claims, app.config.jwt_secret)},
        {"token_type", "bearer"},
        {"expires_in", app.config.access_token_ttl},
        {"expires_at", exp},
        {"refresh_token", refresh},
        {"user", u.user},
    };
}

// The request's JSON object, or null when the body is not one (or nests too deep).
json parse_body(Request const& req) {
    // An empty body counts as {}, so handlers report missing fields rather than bad JSON; an
    // array, a scalar or unparsable text gives null.
    auto j = parse_json_bounded(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
    return j.is_object() ? j : json();
}

Response bad_json() {
    return auth_error(400, "bad_json", "Could not parse request body as JSON");
}

// Sign-up metadata is shown to others (the profile's name comes from it):
// names are cleaned like display names and the whole is kept small.
std::optional<json> clean_metadata(json const& body) {
    // Only an object under "data" is kept; any other value there becomes an empty object.
    json meta = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
    // A name that is not a string, or that cleaning refuses, is dropped rather than rejected, so
    // sign-up goes on without it.
    for (char const* k : {"display_name", "full_name", "name"}) {
        if (!meta.contains(k))
            continue;
        if (!meta[k].is_string()) {
            meta.erase(k);
            continue;
        }
        auto clean = clean_user_name(meta[k].get<std::string>(), kMaxNameChars, true);
        if (clean.check == NameCheck::Ok)
            meta[k] = clean.value;
        else
            meta.erase(k);
    }
    // The size is measured on a dump that replaces invalid UTF-8, since a strict dump throws on
    // such strings; more than 4096 bytes refuses the sign-up.
    if (meta.dump(-1, ' ', false, json::error_handler_t::replace).size() > 4096)
        return std::nullopt;
    return meta;
}

// The local stand-in for the confirmation e-mail: a line in the server's
// mailbox file, which only the server's user may read (it holds live links).
void send_confirmation(App const& app, std::string const& email, std::string const& token) {
    std::string path = app.config.data_dir + "/mailbox.log";
    // O_APPEND keeps whole lines from concurrent sign-ups from overwriting each other; open's mode
    // applies only when it creates the file, so the fchmod also narrows a file that already
    // existed with wider rights.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A mailbox that cannot be opened is skipped without an error; the sign-up has already
    // committed by then.
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    // If fdopen fails the descriptor is still this code's to close; if it succeeds, fclose closes
    // both the stream and the descriptor.
    if (FILE* f = ::fdopen(fd, "a")) {
        std::fprintf(f, "%s confirm %s: %s/auth/v1/verify?type=signup&token=%s\n", iso_now().c_str(),
                     email.c_str(), app.config.public_url.c_str(), token.c_str());
        std::fclose(f);
    } else {
        ::close(fd);
    }
}

// Gives "" for a missing key, a value that is not a string or a j that is not an object, so
// callers treat wrong types as absent.
std::string str(json const& j, char const* key) {
    if (j.is_object() && j.contains(key) && j[key].is_string())
        return j[key].get<std::string>();
    return {};
}

// Validates the body, takes the per-IP and per-address limits, hashes the password, then in one
// transaction creates the user, reuses an unconfirmed one or answers a confirmed address with a
// decoy. With confirmation on it answers the user JSON with an empty role and writes a link;
// otherwise it signs the new user in at once.
Response signup(App& app, Request const& req) {
    auto body = parse_body(req);
    if (body.is_null())
        return bad_json();
    // Lower-cased here for the limiter key and again in SQL for the stored and compared address.
    std::string email = lower(str(body, "email"));
    std::string password = str(body, "password");
    if (!plausible_email(email))
        return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
    if (password.empty())
        return auth_error(400, "validation_failed", "Signup requires a valid password");
    // Both length bounds count bytes, not characters: three letters of two UTF-8 bytes each make 6
    // bytes and pass.
    if (password.size() < 6) {
        auto r = json_response(422, {{"code", "weak_password"},
                                     {"message", "Password should be at least 6 characters."},
                                     {"weak_password", {{"reasons", {"length"}}}}});
        r.set("X-Supabase-Api-Version", "2024-01-01");
        return r;
    }
    if (password.size() > 1024)
        return auth_error(422, "validation_failed", "Password is too long");
    auto meta = clean_metadata(body);
    if (!meta)
        return auth_error(400, "validation_failed", "User metadata is too large");
    // take gives 0 when allowed, else the seconds to wait; the IP limit comes first, so a request
    // refused by IP never spends the address's allowance.
    if (int wait = auth_limits().sign_up_ip.take(address_key(req.remote)))
        return limited(wait);
    if (int wait = auth_limits().sign_up_account.take(email))
        return limited(wait);
    // Hashed before anything is looked up and whatever the outcome, so an
    // address with an account answers in the same time as a new one; and no
    // database connection waits for the hashing.
    std::string hash;
    try {
        hash = hash_password(password);
    } catch (PasswordHashingBusy const&) {
        // A full hashing queue becomes a 429 with a one-second retry instead of a wait.
        return limited(1);
    }
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    // for update holds an existing row until commit, so a parallel sign-up of the same unconfirmed
    // address waits rather than interleaving its update; a new address has no row to lock and
    // relies on the unique index below.
    auto existing =
        lease->exec("select u.id, u.email_confirmed_at is not null as confirmed from auth.users u "
                    "where " +
                        std::string(k_by_email) + " for update",
                    {email});
    std::string user_id;
    if (existing.rows() > 0) {
        // With confirmation off, an existing address is reported plainly.
        if (!app.config.email_confirmation)
            return auth_error(422, "user_already_exists", "User already registered");
        if (existing.get(0, "confirmed") == "t") {
            // The same answer as for a new address, made the same way, so
            // sign-up does not tell who has an account.
            auto fake = lease->exec(
                std::string("select ") + k_user_json +
                    " as user_json from (select gen_random_uuid() as id, lower($1) as email, "
                    "null::timestamptz as email_confirmed_at, now() as confirmation_sent_at, "
                    "null::timestamptz as last_sign_in_at, "
                    "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb as raw_app_meta_data, "
                    "$2::jsonb as raw_user_meta_data, now() as created_at, now() as updated_at) u",
                {email, meta->dump()});
            // The decoy is built by the same expression from a random id and the caller's
            // metadata, so it looks like a fresh unconfirmed user; role is blanked as for a real
            // unconfirmed sign-up.
            json u = parse_json_bounded(fake.get(0, "user_json"), kMaxJsonDepth + 4);
            u["role"] = "";
            return json_response(200, u);
        }
        // Still unconfirmed: whoever signed up before never proved the
        // address. This sign-up's password replaces theirs and a fresh link
        // goes out; the old link stops working.
        user_id = existing.get(0, "id");
        // The earlier sign-up's password and metadata are overwritten, and confirmation_sent_at
        // restarts.
        lease->exec("update auth.users set encrypted_password = $2, raw_user_meta_data = $3::jsonb, "
                    "confirmation_sent_at = now(), updated_at = now() where id = $1",
                    {user_id, hash, meta->dump()});
        // The remembered sessions are dropped and the rows deleted, so any access token of this
        // user fails at its next check.
        live_sessions().forget_user(user_id);
        lease->exec("delete from auth.sessions where user_id = $1", {user_id});
    } else {
        try {
            // With confirmation on, email_confirmed_at stays null and confirmation_sent_at is set;
            // with it off the account is confirmed at once and can sign in immediately.
            auto inserted = lease->exec(
                std::string("insert into auth.users (email, encrypted_password, raw_user_meta_data, "
                            "email_confirmed_at, confirmation_sent_at) values (lower($1), $2, $3::jsonb, ") +
                    (app.config.email_confirmation ? "null, now())" : "now(), null)") + " returning id",
                {email, hash, meta->dump()});
            user_id = inserted.get(0, "id");
        } catch (DbError const& e) {
            // Two sign-ups of one address at once: the second loses the race.
            if (e.sqlstate == "23505")
                return auth_error(422, "user_already_exists", "User already registered");
            // Any other database error leaves the handler, and the uncommitted transaction with
            // it.
            throw;
        }
    }
    // Only the hash of the link token is stored, under confirmation_hash in app metadata; the
    // jsonb || replaces that key, which is why an earlier link for a reused account stops
    // matching.
    if (app.config.email_confirmation) {
        std::string token = random_token(24);
        lease->exec("update auth.users set raw_app_meta_data = raw_app_meta_data || "
                    "jsonb_build_object('confirmation_hash', $2::text) "
                    "where id = $1",
                    {user_id, sha256_hex(token)});
        auto user = load_user(*lease, "u.id = $1", {user_id});
        tx.commit();
        // The link is written only after the commit, so it never names a token that a rollback
        // could discard.
        send_confirmation(app, user->email, token);
        json u = user->user;
        u["role"] = "";
        return json_response(200, u);
    }
    auto user = load_user(*lease, "u.id = $1", {user_id});
    if (!user)
        throw std::runtime_error("the new account is missing");
    // Without confirmation, the session is issued inside the same transaction as the new account,
    // so both commit together.
    auto session = issue_session(app, *lease, *user, "password");
    tx.commit();
    return json_response(200, session);
}

// The order serves timing and load: IP limit, user lookup on a short-lived lease, account limit,
// password check with no lease held, and only then a transaction to issue the session.
Response password_grant(App& app, Request const& req) {
    auto body = parse_body(req);
    if (body.is_null())
        return bad_json();
    std::string email = lower(str(body, "email"));
    std::string password = str(body, "password");
    if (email.empty() || password.empty())
        return auth_error(400, "validation_failed", "missing email or phone");
    if (int wait = auth_limits().sign_in_ip.take(address_key(req.remote)))
        return limited(wait);
    std::optional<UserRow> user;
    {
        auto lease = app.pool->acquire();
        // The braces return the lease before the account limit and the hashing.
        user = load_user(*lease, k_by_email, {email});
    }
    // Counted per account (or per address typed, when there is none), so
    // guesses at one account from many addresses are limited too.
    if (int wait = auth_limits().sign_in_account.take(user ? user->id : email))
        return limited(wait);
    // The hash is checked holding no database connection: a flood of
    // guesses waits for hashing slots without starving everyone's reads.
    try {
        if (!user || !user->password_hash || password.size() > 1024) {
            // The same work as a real check, so timing does not tell which addresses have accounts.
            static std::string const decoy = hash_password(random_token(16));
            // The decoy hash is made once per process, on first need; a password over 1024 bytes
            // is cut to 1024 for this check and then refused, which bounds its cost.
            verify_password(decoy, password.substr(0, 1024));
            return auth_error(400, "invalid_credentials", "Invalid login credentials");
        }
        if (!verify_password(*user->password_hash, password))
            return auth_error(400, "invalid_credentials", "Invalid login credentials");
    } catch (PasswordHashingBusy const&) {
        // Too many checks already wait: this one is turned away before any hashing, as a busy
        // sign-in limit would, and the same for every address so it tells nothing.
        return limited(1);
    }
    // Confirmation is reported only after the right password, so only someone who knows it learns
    // that the address still awaits confirmation.
    if (!user->confirmed)
        return auth_error(400, "email_not_confirmed", "Email not confirmed");
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    auto session = issue_session(app, *lease, *user, "password");
    tx.commit();
    return json_response(200, session);
}

// Rotates a refresh token: the old one is revoked, a new one is issued on the same session, and
// reuse of an old one outside the grace time ends the session.
Response refresh_grant(App& app, Request const& req) {
    auto body = parse_body(req);
    if (body.is_null())
        return bad_json();
    std::string token = str(body, "refresh_token");
    if (token.empty())
        return auth_error(400, "validation_failed", "refresh_token required");
    if (int wait = auth_limits().refresh_ip.take(address_key(req.remote)))
        return limited(wait);
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    // The token is found by its hash, and for update of s locks the session row, so two refreshes
    // of one session run one after the other.
    auto r = lease->exec("select t.session_id, t.user_id, t.revoked_at is not null as revoked, "
                         "coalesce(extract(epoch from now() - t.revoked_at), 0) as since "
                         "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
                         "where t.token_hash = $1 for update of s",
                         {sha256_hex(token)});
    if (r.rows() == 0)
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    std::string session_id = r.get(0, "session_id");
    bool revoked = r.get(0, "revoked") == "t";
    // since is the seconds since the token was revoked, 0 for a live one. With
    // refresh_reuse_seconds 10, a token rotated 4 seconds ago still works, while one rotated 30
    // seconds ago ends the session.
    double since = std::stod(r.get(0, "since"));
    if (revoked && since > app.config.refresh_reuse_seconds) {
        // A rotated token used again after the grace time was copied: the
        // whole session ends, for whoever holds any token of it.
        lease->exec("delete from auth.sessions where id = $1", {session_id});
        tx.commit();
        live_sessions().forget(session_id);
        return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    // A session whose user no longer exists gets session_not_found, and the transaction is not
    // committed.
    auto user = load_user(*lease, "u.id = $1", {r.get(0, "user_id")});
    if (!user)
        return auth_error(400, "session_not_found", "Invalid Refresh Token: No Valid Session Found");
    // Two tabs may refresh with the same token at once, so a recently
    // rotated token still works; but a session has one live refresh token
    // at a time, so the pair handed out before stops working.
    lease->exec(
        "update auth.refresh_tokens set revoked_at = now() where session_id = $1 and revoked_at is null",
        {session_id});
    // The session id is reused, so access tokens already carrying it stay valid until they expire.
    auto session = issue_session(app, *lease, *user, "password", session_id);
    tx.commit();
    return json_response(200, session);
}

// A body that is not a JSON object leaves both fields empty, so it is reported as missing fields
// rather than as bad JSON.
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
                    "code_challenge_method, provider, now() - created_at > interval '10 minutes' as expired",
                    {sha256_hex(code)});
    if (r.rows() == 0)
        return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    // The delete commits before any other check, so an expired code or a wrong verifier still uses
    // the code up.
    tx.commit();
    if (r.get(0, "expired") == "t")
        return auth_error(422, "flow_state_expired", "invalid flow state, flow state has expired");
    std::string challenge = r.get(0, "code_challenge");
    std::string method = r.get(0, "code_challenge_method");
    // s256 compares the base64url of the verifier's SHA-256 with the stored challenge; plain
    // compares the verifier itself. consent stored the method lower-cased.
    std::string computed = method == "s256" ? base64url_encode(sha256(verifier)) : verifier;
    if (!constant_time_equal(computed, challenge))
        return auth_error(400, "bad_code_verifier",
                          "code challenge does not match previously saved code verifier");
    auto user = load_user(*lease, "u.id = $1", {r.get(0, "user_id")});
    if (!user)
        return auth_error(404, "user_not_found", "User not found");
    // A second transaction on the same connection, begun after the first committed, holds the new
    // session's rows.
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
    // The session is looked up in the database directly, not through the 30-second memory identify
    // used, so an ended session is seen here at once.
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
    // scope defaults to global, which ends every session of the caller; local ends only the
    // token's own session, others all but it; any other value is refused before anything is
    // deleted.
    std::string scope = req.query_value("scope").value_or("global");
    std::string sid = caller->claims.value("session_id", "");
    auto lease = app.pool->acquire();
    // Ending a session ends its refresh tokens (they go with it) and, through
    // the session check, its access tokens.
    if (scope == "global")
        lease->exec("delete from auth.sessions where user_id = $1", {caller->user_id});
    else if (scope == "local")
        lease->exec("delete from auth.sessions where id::text = $1 and user_id = $2", {sid, caller->user_id});
    else if (scope == "others")
        lease->exec("delete from auth.sessions where user_id = $1 and id::text <> $2",
                    {caller->user_id, sid});
    else
        return auth_error(400, "validation_failed", "Unsupported logout scope");
    // The whole user's memory is dropped whatever the scope; sessions that survive are simply
    // looked up again on their next use.
    live_sessions().forget_user(caller->user_id);
    Response r;
    r.status = 204;
    return r;
}

Response verify_email(App& app, Request const& req) {
    std::string token = req.query_value("token").value_or("");
    auto lease = app.pool->acquire();
    // The token is matched by its hash against confirmation_hash, and the same update removes that
    // key, so each link confirms once.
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

// rfind starting at position 0 can only match there, so this is a prefix test.
bool starts_with(std::string const& s, std::string const& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Where the sign-in may send its code: the app's loopback listener, the app's
// link scheme, this server, or prefixes named in the settings. Anything else
// would turn the consent page into an open redirect that leaks codes.
bool redirect_allowed(App const& app, std::string const& to) {
    // Values over 2048 bytes, values header_value_safe refuses, and any with a space, tab or
    // backslash fail before the prefix checks.
    if (to.size() > 2048 || !header_value_safe(to) || to.find_first_of(" \t\\") != std::string::npos)
        return false;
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

// The consent form carries a token bound to a cookie of this browser and to
// the request it answers: another site can neither post the form for the
// user (the cookie stays home, SameSite=Strict) nor reuse a token it read.
constexpr char const* k_consent_cookie = "pm_consent";

// The token is "issued.MAC", the MAC an HMAC-SHA256 under the JWT secret over the cookie,
// redirect, challenge and issue time joined by newlines; a change to any of them breaks the match.
std::string consent_token(App const& app, std::string const& cookie, std::string const& redirect_to,
                          std::string const& challenge, long long issued) {
    std::string mac = hmac_sha256(app.config.jwt_secret, "consent\n" + cookie + "\n" + redirect_to + "\n" +
                                                             challenge + "\n" + std::to_string(issued));
    return std::to_string(issued) + "." + base64url_encode(mac);
}

// Splits the Cookie header on ';', skips leading spaces and returns the value of the first item
// named exactly name: for "a=1; pm_consent=xyz" and pm_consent it gives "xyz". No such cookie
// gives "".
std::string cookie_value(Request const& req, std::string const& name) {
    std::string all = req.header("cookie");
    std::size_t pos = 0;
    while (pos < all.size()) {
        auto semi = all.find(';', pos);
        auto item = all.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        auto b = item.find_first_not_of(' ');
        if (b != std::string::npos && item.compare(b, name.size() + 1, name + "=") == 0)
            return item.substr(b + name.size() + 1);
        if (semi == std::string::npos)
            break;
        pos = semi + 1;
    }
    return {};
}

bool consent_token_valid(App const& app, Request const& req, std::string const& token,
                         std::string const& redirect_to, std::string const& challenge) {
    std::string cookie = cookie_value(req, k_consent_cookie);
    auto dot = token.find('.');
    // Needs a cookie of at least 16 characters and 1 to 12 digits before the dot, which keeps
    // stoll from failing or overflowing.
    if (cookie.size() < 16 || dot == std::string::npos || dot == 0 || dot > 12)
        return false;
    for (std::size_t i = 0; i < dot; ++i)
        if (!std::isdigit(static_cast<unsigned char>(token[i])))
            return false;
    long long issued = std::stoll(token.substr(0, dot));
    long long age = unix_now() - issued;
    // Accepts tokens issued up to 60 seconds ahead to 15 minutes back: issued at 1000, valid while
    // now lies in 940 to 1900.
    if (age < -60 || age > 15 * 60)
        return false;
    // The whole expected token is rebuilt from this cookie and these values and compared in
    // constant time.
    return constant_time_equal(token, consent_token(app, cookie, redirect_to, challenge, issued));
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
    // The challenge must be 43 to 128 characters and the method s256 or plain, in any letter case.
    if (challenge.size() < 43 || challenge.size() > 128 || (method != "s256" && method != "plain"))
        return auth_error(400, "validation_failed",
                          "PKCE flow requires code_challenge and code_challenge_method");
    std::string cookie = cookie_value(req, k_consent_cookie);
    // A cookie outside 16 to 64 characters is replaced and set anew; a usable one is kept, so
    // tokens in forms already shown stay valid.
    bool fresh_cookie = cookie.size() < 16 || cookie.size() > 64;
    if (fresh_cookie)
        cookie = random_token(24);
    // Each value echoed into the page is escaped with html_escape and sits inside a quoted
    // attribute.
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
        hidden("consent_token", consent_token(app, cookie, redirect_to, challenge, unix_now())) +
        R"(<button type="submit" id="continue">Continue</button></form></body></html>)";
    auto r = text_response(200, "text/html; charset=utf-8", page);
    // Only inline styles are allowed and the form may post only to this origin; frame-ancestors
    // and X-Frame-Options keep the page out of frames.
    r.set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
    r.set("X-Frame-Options", "DENY");
    r.set("Cache-Control", "no-store");
    // Path limits the cookie to the authorize endpoint, which serves both the page and the post;
    // HttpOnly keeps scripts from reading it.
    if (fresh_cookie)
        r.set("Set-Cookie", std::string(k_consent_cookie) + "=" + cookie +
                                "; Path=/auth/v1/authorize; HttpOnly; SameSite=Strict");
    return r;
}

Response consent(App& app, Request const& req) {
    auto form = parse_query(req.body);
    // Reads the urlencoded body; for a repeated field the first occurrence wins, and a missing one
    // gives "".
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
    auto name = clean_user_name(field("name"), kMaxNameChars, true);
    // Everything authorize checked is checked again, since the post can carry any values, and all
    // before the consent token and the database.
    if (!app.config.oauth_stand_in || field("provider") != "google" || !redirect_allowed(app, redirect_to) ||
        challenge.size() < 43 || challenge.size() > 128 || (method != "s256" && method != "plain") ||
        !plausible_email(email))
        return text_response(400, "text/html; charset=utf-8",
                             "<!doctype html><p>Invalid sign-in request.</p>");
    if (!consent_token_valid(app, req, field("consent_token"), redirect_to, challenge))
        return text_response(403, "text/html; charset=utf-8",
                             "<!doctype html><p>This sign-in page has expired. Start the sign-in again from "
                             "Pennymoth.</p>");
    auto lease = app.pool->acquire();
    Transaction tx(*lease);
    auto user = load_user(*lease, k_by_email, {email});
    // An unknown address gets a new, already confirmed account with google as provider and no
    // password.
    if (!user) {
        json meta = json::object();
        meta["email"] = email;
        if (name.check == NameCheck::Ok) {
            meta["full_name"] = name.value;
            meta["name"] = name.value;
        }
        auto inserted =
            lease->exec("insert into auth.users (email, raw_user_meta_data, raw_app_meta_data, "
                        "email_confirmed_at) values "
                        "(lower($1), $2::jsonb, '{\"provider\":\"google\",\"providers\":[\"google\"]}', "
                        "now()) returning id",
                        {email, meta.dump()});
        user = load_user(*lease, "u.id = $1", {inserted.get(0, "id")});
        if (!user)
            throw std::runtime_error("the new account is missing");
    } else if (user->password_hash) {
        // The stand-in checks nobody's identity, so it must not open accounts
        // that are protected by a password.
        return text_response(403, "text/html; charset=utf-8",
                             "<!doctype html><p>This e-mail address signs in with a password. Use "
                             "e-mail sign-in in Pennymoth instead.</p>");
    }
    // The code goes to the browser in clear while only its hash is stored; pkce_grant deletes it
    // on first use.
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

// Clears the remembered sessions of one user, so each of their tokens is checked against the
// database at its next use.
void forget_sessions_of(std::string const& user_id) {
    live_sessions().forget_user(user_id);
}

// The header comes first, then the apikey query parameter; an empty key is refused before any
// comparison.
bool has_valid_apikey(App const& app, Request const& req) {
    std::string key = req.header("apikey");
    if (key.empty())
        key = req.query_value("apikey").value_or("");
    return !key.empty() && constant_time_equal(key, app.config.publishable_key);
}

// Like identify but without an error response: no token or the publishable key gives an anonymous
// caller, and a bad, foreign-role or session-less token gives nullopt.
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
    if (!live_sessions().alive(app, v.claims->value("session_id", ""), sub))
        return std::nullopt;
    c.signed_in = true;
    c.user_id = sub;
    c.role = role;
    c.claims = *v.claims;
    return c;
}

// Gives the caller, or nullopt with error filled in the style of the asking API: Auth, Rest or
// WebApi.
std::optional<Caller> identify(App const& app, Request const& req, Dialect dialect, Response& error) {
    std::string token = req.bearer();
    Caller anon;
    if (token.empty() || constant_time_equal(token, app.config.publishable_key))
        return anon;
    auto v = jwt_verify(token, app.config.jwt_secret, unix_now());
    // why stays empty only while each check passes; the first failure sets it, and later checks
    // test it and are skipped.
    std::string why = v.claims ? "" : jwt_error_text(v.error);
    if (v.claims && (v.claims->value("role", "") != "authenticated" || v.claims->value("sub", "").empty()))
        why = "JWT has no user";
    // A token of a session that ended (signed out, refresh token stolen)
    // stops working at once, not when it expires.
    bool ended = false;
    // The session is looked up only for a token that verified, so a bad signature costs no
    // database query.
    if (why.empty() &&
        !live_sessions().alive(app, v.claims->value("session_id", ""), v.claims->value("sub", ""))) {
        why = "Session from session_id claim in JWT does not exist";
        ended = true;
    }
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
        // Auth answers an ended session as session_not_found and any other failure as bad_jwt with
        // the reason appended.
        error = ended ? auth_error(403, "session_not_found", why)
                      : auth_error(403, "bad_jwt",
                                   std::string("invalid JWT: unable to parse or verify signature, ") + why);
        break;
    case Dialect::Rest:
        // Rest tells expiry (PGRST303) apart from every other failure (PGRST301) and repeats the
        // reason in WWW-Authenticate.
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

// Routes on exact path and method; the token endpoint also routes on grant_type from the query.
// Any other route gets a 404 in auth_error's shape.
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
        // An unknown or missing grant type is answered with 400 and invalid_credentials.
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
