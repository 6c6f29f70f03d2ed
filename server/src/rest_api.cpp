/*
 * Answers /rest/v1/<table> requests in PostgREST's shapes. load_schema reads the columns and types
 * of the tables in client_tables from the catalog into a Schema. handle_rest identifies the caller
 * and maps the HTTP method to a verb. It reads the Prefer and Accept headers, and plan_rest turns
 * the request into SQL against that Schema. The SQL runs in one transaction under the caller's
 * role and JWT claims, and the result becomes a status, a Content-Range and a JSON body. Database
 * errors become PostgREST-style error bodies, with the HTTP status chosen from the SQLSTATE.
 */
#include "rest_api.h"

#include "pages.h"

#include "auth_api.h"
#include "json_bounded.h"

#include <nlohmann/json.hpp>

namespace pm {

using nlohmann::json;

std::vector<std::string> const& client_tables() {
    // Built once on first call. Only these tables get an entry in the Schema that load_schema
    // builds.
    static const std::vector<std::string> tables = {"users",
                                                    "sketches",
                                                    "sketch_public_links",
                                                    "sketch_live_sessions",
                                                    "sketch_live_participants",
                                                    "sketch_live_invites",
                                                    "sketch_shares",
                                                    "user_brushes",
                                                    "community_brushes",
                                                    "community_brush_hearts",
                                                    "community_brush_downloads",
                                                    "community_brush_artists",
                                                    "user_fonts",
                                                    "community_fonts",
                                                    "community_font_hearts",
                                                    "community_font_downloads"};
    return tables;
}

Schema load_schema(Pool& pool) {
    auto lease = pool.acquire();
    std::string list;
    for (auto const& t : client_tables())
        list += (list.empty() ? "{" : ",") + t;
    list += "}";
    // attnum > 0 skips system columns and attisdropped skips dropped ones. Ordering by attnum
    // keeps each table's columns in definition order.
    auto r = lease->exec(
        "select c.relname, a.attname, t.typname from pg_attribute a "
        "join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace "
        "join pg_type t on t.oid = a.atttypid "
        "where n.nspname = 'public' and c.relname = any($1::text[]) and a.attnum > 0 and not a.attisdropped "
        "order by c.relname, a.attnum",
        {list});
    Schema schema;
    for (int i = 0; i < r.rows(); ++i) {
        // operator[] creates a table's entry on that table's first row.
        auto& info = schema[r.get(i, "relname")];
        info.columns.push_back(r.get(i, "attname"));
        info.types[r.get(i, "attname")] = r.get(i, "typname");
    }
    return schema;
}

namespace {

Response rest_error(RestError const& e) {
    // The details and hint keys are always present, null when the error has none.
    json body = {{"code", e.code},
                 {"details", e.details ? json(*e.details) : json(nullptr)},
                 {"hint", e.hint ? json(*e.hint) : json(nullptr)},
                 {"message", e.message}};
    return json_response(e.status, body);
}

// 23505 (unique) and 23503 (foreign key) give 409; 42501 (privilege) gives 403 when signed in,
// else 401; 57014 (cancelled) gives 504. Connection class 08 and PGRST000/PGRST003 give 503; 42P01
// (no such table) gives 404. Classes XX, 53 and 58 give 500, and anything else gives 400.
int status_for_sqlstate(std::string const& state, bool signed_in) {
    if (state == "23505" || state == "23503")
        return 409;
    if (state == "42501")
        return signed_in ? 403 : 401;
    if (state == "57014")
        return 504;
    if (state.rfind("08", 0) == 0 || state == "PGRST000" || state == "PGRST003")
        return 503;
    if (state == "42P01")
        return 404;
    if (state.rfind("XX", 0) == 0 || state.rfind("53", 0) == 0 || state.rfind("58", 0) == 0)
        return 500;
    return 400;
}

// Splits on commas, trims spaces and tabs and drops empty items. "return=representation,
// count=exact" gives two items; an empty header gives none.
std::vector<std::string> split_prefer(std::string const& header) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= header.size()) {
        auto comma = header.find(',', pos);
        std::string item = header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        auto b = item.find_first_not_of(" \t");
        auto e = item.find_last_not_of(" \t");
        if (b != std::string::npos)
            out.push_back(item.substr(b, e - b + 1));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return out;
}

} // namespace

Response handle_rest(App& app, Schema const& schema, Request const& req) {
    Response err;
    auto caller = identify(app, req, Dialect::Rest, err);
    if (!caller)
        return err;

    // Reads use Accept-Profile and writes Content-Profile; an absent header or "public" is
    // accepted.
    std::string schema_name =
        req.header(req.method == "GET" || req.method == "HEAD" ? "accept-profile" : "content-profile");
    if (!schema_name.empty() && schema_name != "public")
        return rest_error(
            {406, "PGRST106", "The schema must be one of the following: public", std::nullopt, std::nullopt});

    RestRequest rr;
    rr.table = req.path.substr(std::string("/rest/v1/").size());
    rr.query = req.query;
    rr.body = req.body;
    if (req.method == "GET" || req.method == "HEAD")
        rr.verb = Verb::Select;
    else if (req.method == "POST")
        rr.verb = Verb::Insert;
    else if (req.method == "PATCH")
        rr.verb = Verb::Update;
    else if (req.method == "DELETE")
        rr.verb = Verb::Delete;
    else
        return rest_error(
            {405, "PGRST117", "Unsupported HTTP method: " + req.method, std::nullopt, std::nullopt});

    // Only selects return rows unless return=representation is asked for. Every "count=" variant
    // is treated alike.
    bool want_rows = rr.verb == Verb::Select;
    bool want_count = false;
    for (auto const& p : split_prefer(req.header("prefer"))) {
        if (p == "return=representation")
            want_rows = true;
        else if (p.rfind("count=", 0) == 0)
            want_count = true;
    }
    bool single = req.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;

    auto planned = plan_rest(schema, rr, want_count);
    if (auto* e = std::get_if<RestError>(&planned))
        return rest_error(*e);
    auto const& plan = std::get<SqlPlan>(planned);

    try {
        auto lease = app.pool->acquire();
        Transaction tx(*lease);
        json claims = caller->claims;
        claims["role"] = caller->role;
        // The true flag of set_config limits each setting to this transaction, so the role and
        // claims do not stay on the pooled connection. The role is also copied into the claims.
        lease->exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
                    "set_config('search_path', 'public', true), set_config('request.method', $3, true)",
                    {caller->role, claims.dump(), req.method});
        auto r = lease->exec(plan.sql, plan.params);
        // The planned SQL returns one row: "rows", the result as JSON array text, and "n", its row
        // count.
        std::string rows_json = r.get(0, "rows");
        long long n = std::stoll(r.get(0, "n"));
        std::optional<long long> total;
        // The total comes from the separate count query when the plan has one. Otherwise, when a
        // count was asked for, it is n.
        if (plan.count_sql) {
            auto c = lease->exec(*plan.count_sql, plan.count_params);
            total = std::stoll(c.get(0, "total"));
        } else if (want_count) {
            total = n;
        }
        if (single && n != 1) {
            // A singular answer with another row count undoes the write too.
            return rest_error({406, "PGRST116", "Cannot coerce the result to a single JSON object",
                               "The result contains " + std::to_string(n) + " rows", std::nullopt});
        }
        tx.commit();
        // Runs only after a committed update of sketches that hit rows, and only when the id
        // filter is an "eq." one; the id after "eq." is passed.
        if (rr.table == "sketches" && rr.verb == Verb::Update && n > 0)
            if (auto id = req.query_value("id"); id && id->rfind("eq.", 0) == 0)
                warm_view_still(app, id->substr(3));

        Response res;
        long long first = 0;
        if (auto off = req.query_value("offset"))
            first = std::stoll(*off);
        std::string range = n > 0 ? std::to_string(first) + "-" + std::to_string(first + n - 1) : "*";
        res.set("Content-Range", range + "/" + (total ? std::to_string(*total) : "*"));
        switch (rr.verb) {
        case Verb::Select:
            res.status = 200;
            break;
        case Verb::Insert:
            res.status = 201;
            break;
        default:
            res.status = want_rows ? 200 : 204;
        }
        if (want_rows) {
            res.set("Content-Type", single ? "application/vnd.pgrst.object+json; charset=utf-8"
                                           : "application/json; charset=utf-8");
            if (single) {
                // PostgreSQL's own JSON of one row: the bound only guards
                // against values stored before inputs were bounded.
                auto arr = parse_json_bounded(rows_json, kMaxJsonDepth + 8);
                if (!arr.is_array() || arr.empty())
                    throw std::runtime_error("unreadable row");
                // The replace handler puts replacement characters in place of invalid UTF-8
                // instead of throwing.
                res.body = arr.at(0).dump(-1, ' ', false, json::error_handler_t::replace);
            } else {
                res.body = std::move(rows_json);
            }
        }
        res.head_only = req.method == "HEAD";
        return res;
    } catch (DbError const& e) {
        RestError re;
        re.status = status_for_sqlstate(e.sqlstate, caller->signed_in);
        re.code = e.sqlstate;
        re.message = e.what();
        if (!e.detail.empty())
            re.details = e.detail;
        if (!e.hint.empty())
            re.hint = e.hint;
        return rest_error(re);
    }
}

} // namespace pm
