/*
 * Checks that plan_rest turns PostgREST-style query strings and JSON bodies into SQL in which
 * every value is a numbered parameter and every name is a quoted column of a one-table schema. The
 * ok and refused helpers record a failure when a plan goes the other way, so each case states one
 * expectation.
 */
#include "rest_query.h"

#include <gtest/gtest.h>

using namespace pm;

namespace {

// Five columns, one containing a space, give the planner its allow-list for the table "sketches".
Schema schema() {
    TableInfo t;
    for (auto const& [name, type] :
         std::vector<std::pair<std::string, std::string>>{{"id", "uuid"},
                                                          {"user_id", "uuid"},
                                                          {"title", "text"},
                                                          {"updated_at", "timestamptz"},
                                                          {"weird col", "text"}}) {
        t.columns.push_back(name);
        t.types[name] = type;
    }
    return {{"sketches", t}};
}

std::variant<SqlPlan, RestError> plan(std::string const& query, Verb verb = Verb::Select,
                                      std::string body = {}, bool count = false) {
    RestRequest r;
    r.verb = verb;
    r.table = "sketches";
    r.query = parse_query(query);
    r.body = std::move(body);
    return plan_rest(schema(), r, count);
}

SqlPlan ok(std::string const& query, Verb verb = Verb::Select, std::string body = {}) {
    auto p = plan(query, verb, body);
    if (auto* e = std::get_if<RestError>(&p))
        ADD_FAILURE() << query << ": " << e->message;
    return std::get<SqlPlan>(p);
}

// Returns an empty RestError when the query is accepted, so the caller's code comparison fails as
// well.
RestError refused(std::string const& query, Verb verb = Verb::Select, std::string body = {}) {
    auto p = plan(query, verb, body);
    if (!std::holds_alternative<RestError>(p)) {
        ADD_FAILURE() << query << " was accepted: " << std::get<SqlPlan>(p).sql;
        return {};
    }
    return std::get<RestError>(p);
}

} // namespace

TEST(RestQuery, FiltersBecomeBoundParameters) {
    struct Case {
        std::string query;
        std::string sql_fragment;
        std::vector<std::string> params;
    };
    // In values + stands for a space and percent escapes are decoded; like patterns turn * into %
    // and compare as text; an in list becomes one array literal, where quoted items keep commas
    // and parentheses and an inner quote is backslash-escaped.
    std::vector<Case> cases = {
        {"user_id=eq.u1", "_t.\"user_id\" = $1", {"u1"}},
        {"title=neq.x+y%26z", "_t.\"title\" <> $1", {"x y&z"}},
        {"title=gte.b", "_t.\"title\" >= $1", {"b"}},
        {"title=like.*ab%25", "_t.\"title\"::text like $1", {"%ab%"}},
        {"title=ilike.%25A%25", "_t.\"title\"::text ilike $1", {"%A%"}},
        {"id=is.null", "_t.\"id\" is null", {}},
        {"id=not.is.null", "not (_t.\"id\" is null)", {}},
        {"title=in.(a,%22b,c%22,%22(x)%22,5)", "_t.\"title\" = any($1)", {R"x({"a","b,c","(x)","5"})x"}},
        {"title=in.()", "_t.\"title\" = any($1)", {"{}"}},
        {"title=in.(a%22b,c)", "_t.\"title\" = any($1)", {R"({"a\"b","c"})"}},
    };
    for (auto const& c : cases) {
        auto p = ok(c.query);
        EXPECT_NE(p.sql.find(c.sql_fragment), std::string::npos) << c.query << " -> " << p.sql;
        std::vector<std::string> got;
        for (auto const& v : p.params)
            got.push_back(*v);
        EXPECT_EQ(got, c.params) << c.query;
    }
}

TEST(RestQuery, SelectListsOrderLimitAndCount) {
    // name:title aliases a column, the quoted "weird col" stays one identifier, and order takes
    // several terms, each with optional nulls first.
    auto p =
        ok("select=id,%22weird+col%22,name:title&order=updated_at.desc,id.asc.nullsfirst&limit=10&offset=20");
    EXPECT_NE(p.sql.find("select \"id\", \"weird col\", \"title\" as \"name\" from"), std::string::npos)
        << p.sql;
    EXPECT_NE(p.sql.find("order by _t.\"updated_at\" desc, _t.\"id\" asc nulls first limit 10 offset 20"),
              std::string::npos)
        << p.sql;
    EXPECT_FALSE(p.count_sql.has_value());

    // Only with count set does the plan carry a count query, and it repeats the same where clause
    // and parameter.
    auto counted = std::get<SqlPlan>(plan("select=*&title=eq.a", Verb::Select, {}, true));
    ASSERT_TRUE(counted.count_sql.has_value());
    EXPECT_NE(counted.count_sql->find("where _t.\"title\" = $1"), std::string::npos);
}

TEST(RestQuery, RefusesWhatIsNotOnTheAllowList) {
    RestRequest r;
    r.table = "pg_authid";
    auto unknown = plan_rest(schema(), r, false);
    ASSERT_TRUE(std::holds_alternative<RestError>(unknown));
    EXPECT_EQ(std::get<RestError>(unknown).code, "PGRST205");
    EXPECT_EQ(std::get<RestError>(unknown).status, 404);

    struct Case {
        std::string query;
        std::string code;
    };
    // Unknown names give 42703, so SQL smuggled into a column or filter name fails as an unknown
    // column; unsupported syntax such as embedded tables, casts, unknown operators, an unclosed
    // quote, repeated limit or offset, or "or" gives PGRST100.
    std::vector<Case> cases = {
        {"select=id,password", "42703"},
        {"select=id;drop+table+sketches", "42703"},
        {"select=%22id%22%22;drop%22", "42703"},
        {"select=id,users(*)", "PGRST100"},
        {"select=id::text", "PGRST100"},
        {"secret=eq.1", "42703"},
        {"id%3D1+or+1=eq.1", "42703"},
        {"title=sql.1", "PGRST100"},
        {"title=is.null)+or+(true", "PGRST100"},
        {"title=in.(%22open", "PGRST100"},
        {"order=id;delete", "42703"},
        {"order=id.sideways", "PGRST100"},
        {"order=id.desc.desc", "PGRST100"},
        {"limit=-1", "PGRST100"},
        {"limit=1;drop", "PGRST100"},
        {"offset=1&offset=5", "PGRST100"},
        {"limit=1&select=id&limit=2", "PGRST100"},
        {"or=(id.eq.1,title.eq.2)", "PGRST100"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(refused(c.query).code, c.code) << c.query;
}

TEST(RestQuery, WritesUseOnlyKnownColumns) {
    // The column list is the union of keys over all rows, and the whole body is the single
    // parameter to json_populate_recordset.
    auto insert = ok("select=id", Verb::Insert, R"([{"title":"a"},{"title":"b","user_id":"u"}])");
    EXPECT_NE(insert.sql.find("insert into public.\"sketches\" (\"title\", \"user_id\") select \"title\", "
                              "\"user_id\" from json_populate_recordset"),
              std::string::npos)
        << insert.sql;
    ASSERT_EQ(insert.params.size(), 1u);

    // The columns parameter narrows the list, leaving user_id out though the body has it.
    auto listed = ok("columns=%22title%22", Verb::Insert, R"({"title":"a","user_id":"u"})");
    EXPECT_NE(listed.sql.find("(\"title\") select \"title\""), std::string::npos) << listed.sql;

    auto update = ok("id=eq.7", Verb::Update, R"({"title":"t"})");
    EXPECT_NE(update.sql.find("set \"title\" = _v.\"title\""), std::string::npos) << update.sql;
    EXPECT_NE(update.sql.find("where _t.\"id\" = $1"), std::string::npos) << update.sql;

    // A key that is not a column gives PGRST204; malformed JSON, an array as an update body and
    // nesting 100000 deep give PGRST102.
    EXPECT_EQ(refused("", Verb::Insert, R"({"title\" text); drop table x; --":"a"})").code, "PGRST204");
    EXPECT_EQ(refused("", Verb::Update, R"({"nope":1})").code, "PGRST204");
    EXPECT_EQ(refused("", Verb::Insert, "{not json").code, "PGRST102");
    EXPECT_EQ(refused("", Verb::Update, "[]").code, "PGRST102");
    std::string deep = "{\"title\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(refused("", Verb::Insert, deep).code, "PGRST102");
    EXPECT_EQ(refused("id=eq.1", Verb::Update, deep).code, "PGRST102");

    // Filters are joined with and, numbered in the order given.
    auto del = ok("id=eq.1&user_id=eq.2", Verb::Delete);
    EXPECT_NE(del.sql.find("delete from public.\"sketches\" _t where _t.\"id\" = $1 and _t.\"user_id\" = $2"),
              std::string::npos)
        << del.sql;
}

TEST(RestQuery, QuoteIdentDoublesQuotes) {
    EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
}
