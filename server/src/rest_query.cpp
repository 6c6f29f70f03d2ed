/*
 * Turns a REST request (table, query parameters, verb and JSON body) into parameterised PostgreSQL
 * text, or into a RestError with a PostgREST-style code. plan_rest finds the table in the Schema
 * and sends each query parameter to select_list, order_clause or filter_expr. Each helper checks
 * every column against TableInfo and quotes it. Each returns a variant, and the first error ends
 * planning. Filter values and JSON bodies never enter the SQL text: Builder stores them and hands
 * back numbered placeholders. Each verb's statement goes inside the same wrapper, so the database
 * answers with one row holding the rows' JSON text and their count.
 */
#include "rest_query.h"

#include "json_bounded.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace pm {

using nlohmann::json;

// Doubling each inner quote keeps the name one identifier whatever it holds, e.g. a"b becomes
// "a""b".
std::string quote_ident(std::string const& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// Details is set only when given, so an absent detail stays nullopt rather than an empty string.
RestError syntax_error(std::string message, std::string details = {}) {
    RestError e;
    e.status = 400;
    e.code = "PGRST100";
    e.message = std::move(message);
    if (!details.empty())
        e.details = std::move(details);
    return e;
}

RestError unknown_column(std::string const& table, std::string const& column) {
    RestError e;
    e.status = 400;
    e.code = "42703";
    e.message = "column " + table + "." + column + " does not exist";
    return e;
}

// The placeholder number is the parameter count after the push, so the first bind is $1. SQL and
// params must therefore be used together, in the order the binds happened.
struct Builder {
    Params params;
    std::string bind(std::string value) {
        params.emplace_back(std::move(value));
        return "$" + std::to_string(params.size());
    }
};

// Splits on commas outside double quotes and parentheses.
std::vector<std::string> split_top(std::string const& s) {
    // Example: a,"b,c",f(x,y) gives a, "b,c" and f(x,y); quotes stay in the items. A quote after a
    // backslash does not toggle quoting. An empty input yields one empty item.
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' && (i == 0 || s[i - 1] != '\\'))
            quoted = !quoted;
        if (!quoted && c == '(')
            ++depth;
        if (!quoted && c == ')')
            --depth;
        if (c == ',' && !quoted && depth == 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Only one enclosing pair is removed; doubled quotes inside are left as they are.
std::string unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

// The select list: `*`, column names (quoted or not) and `alias:column`.
std::variant<std::string, RestError> select_list(std::string const& table, TableInfo const& info,
                                                 std::string raw) {
    // Whitespace outside double quotes is not significant.
    std::string s;
    // Example: a , b becomes a,b, while "my col" keeps its space.
    bool quoted = false;
    for (char c : raw) {
        if (c == '"')
            quoted = !quoted;
        if (quoted || !std::isspace(static_cast<unsigned char>(c)))
            s += c;
    }
    // An empty or all-space select means every column.
    if (s.empty() || s == "*")
        return std::string("*");
    std::string out;
    for (auto const& item : split_top(s)) {
        if (item == "*") {
            out += out.empty() ? "" : ", ";
            out += "*";
            continue;
        }
        // These are tested on the whole item before any alias split, so n:f(x) is refused too.
        if (item.find('(') != std::string::npos || item.find("->") != std::string::npos ||
            item.find("::") != std::string::npos)
            return syntax_error("\"failed to parse select parameter (" + raw + ")\"",
                                "embedding, casts and JSON paths are not supported");
        std::string alias, column = item;
        auto colon = item.find(':');
        // An item that begins with a quote is never split on a colon, so "a:b" is one column name.
        // n:name gives "name" as "n".
        if (colon != std::string::npos && item[0] != '"') {
            alias = unquote(item.substr(0, colon));
            column = item.substr(colon + 1);
        }
        column = unquote(column);
        if (column.empty())
            return syntax_error("\"failed to parse select parameter (" + raw + ")\"");
        if (!info.has(column))
            return unknown_column(table, column);
        out += out.empty() ? "" : ", ";
        out += quote_ident(column);
        if (!alias.empty())
            out += " as " + quote_ident(alias);
    }
    return out;
}

// `(a,"b,c",5)` into its items; quotes protect commas and parentheses.
std::variant<std::vector<std::string>, RestError> in_list(std::string const& raw) {
    // An empty list () gives no items, and the filter then becomes = any of an empty array, which
    // matches no row.
    if (raw.size() < 2 || raw.front() != '(' || raw.back() != ')')
        return syntax_error("\"failed to parse filter (in." + raw + ")\"");
    std::string inner = raw.substr(1, raw.size() - 2);
    std::vector<std::string> out;
    if (inner.empty())
        return out;
    // An item is either "quoted" (backslash escapes inside) or runs to the
    // next comma; quotes inside an unquoted item are ordinary characters.
    std::size_t i = 0;
    while (true) {
        std::string cur;
        if (i < inner.size() && inner[i] == '"') {
            ++i;
            bool closed = false;
            while (i < inner.size()) {
                char c = inner[i++];
                if (c == '\\' && i < inner.size()) {
                    cur += inner[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    cur += c;
                }
            }
            // After its closing quote an item must end or meet a comma: ("a"x) is refused.
            if (!closed || (i < inner.size() && inner[i] != ','))
                return syntax_error("\"failed to parse filter (in." + raw + ")\"", "unterminated quote");
        } else {
            while (i < inner.size() && inner[i] != ',')
                cur += inner[i++];
        }
        out.push_back(cur);
        // A trailing comma adds an empty item: (a,) gives a and an empty string, because the
        // unquoted branch reads nothing before the end.
        if (i >= inner.size())
            break;
        ++i; // the comma
    }
    return out;
}

// Every item is quoted, with quote and backslash escaped, so commas, braces, empty strings and the
// word NULL stay plain text elements: a and b,c give {"a","b,c"}.
std::string array_literal(std::vector<std::string> const& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

std::variant<std::string, RestError> filter_expr(std::string const& table, TableInfo const& info,
                                                 std::string const& column, std::string const& raw,
                                                 Builder& b) {
    if (!info.has(column))
        return unknown_column(table, column);
    // _t is the alias every statement built in plan_rest gives the target table, and filters are
    // only placed inside those.
    std::string col = "_t." + quote_ident(column);
    std::string spec = raw;
    bool negate = false;
    // not.eq.5 becomes not (_t."col" = $n); the prefix may stand before any operator.
    if (spec.rfind("not.", 0) == 0) {
        negate = true;
        spec = spec.substr(4);
    }
    // Only the first dot after the operator splits, so eq.1.5 has operator eq and value 1.5.
    auto dot = spec.find('.');
    if (dot == std::string::npos)
        return syntax_error("\"failed to parse filter (" + raw + ")\"");
    std::string op = spec.substr(0, dot);
    std::string value = spec.substr(dot + 1);
    std::string expr;
    static const std::map<std::string, std::string> comparisons = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    if (auto it = comparisons.find(op); it != comparisons.end()) {
        // The value is bound as a parameter, never spliced into the text.
        expr = col + " " + it->second + " " + b.bind(value);
    } else if (op == "like" || op == "ilike") {
        std::string pattern = value;
        for (auto& c : pattern)
            if (c == '*')
                c = '%';
        // * stands for % as the wildcard. The cast to text lets like work on columns of any type.
        expr = col + "::text " + (op == "like" ? "like " : "ilike ") + b.bind(pattern);
    } else if (op == "is") {
        std::string v;
        for (char c : value)
            v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only these four lowercased words pass, which is why v can go into the SQL text directly.
        if (v != "null" && v != "true" && v != "false" && v != "unknown")
            return syntax_error("\"failed to parse filter (" + raw + ")\"",
                                "is takes null, true, false or unknown");
        expr = col + " is " + v;
    } else if (op == "in") {
        auto items = in_list(value);
        if (auto* e = std::get_if<RestError>(&items))
            return *e;
        // The whole list is one parameter, an array literal, compared with = any.
        expr = col + " = any(" + b.bind(array_literal(std::get<std::vector<std::string>>(items))) + ")";
    } else {
        return syntax_error("\"failed to parse filter (" + raw + ")\"", "unknown operator " + op);
    }
    return negate ? "not (" + expr + ")" : expr;
}

std::variant<std::string, RestError> order_clause(std::string const& table, TableInfo const& info,
                                                  std::string const& raw) {
    std::string out;
    // Example: name.desc.nullsfirst gives _t."name" desc nulls first. Direction must come before
    // the nulls part and each appears at most once, so name.nullsfirst.desc is refused.
    for (auto const& term : split_top(raw)) {
        std::vector<std::string> parts;
        std::size_t pos = 0;
        // The column may be quoted and contain dots.
        std::string column;
        // A quoted column runs to the next quote, with no escapes, so "a.b".asc keeps the dot in
        // the name.
        if (!term.empty() && term[0] == '"') {
            auto end = term.find('"', 1);
            if (end == std::string::npos)
                return syntax_error("\"failed to parse order (" + raw + ")\"");
            column = term.substr(1, end - 1);
            pos = end + 1;
            if (pos < term.size() && term[pos] == '.')
                ++pos;
        } else {
            // Without quotes the first dot ends the column, and the parts follow it.
            auto dot = term.find('.');
            column = term.substr(0, dot);
            pos = dot == std::string::npos ? term.size() : dot + 1;
        }
        while (pos < term.size()) {
            auto dot = term.find('.', pos);
            parts.push_back(term.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
            pos = dot == std::string::npos ? term.size() : dot + 1;
        }
        if (column.empty())
            return syntax_error("\"failed to parse order (" + raw + ")\"");
        if (!info.has(column))
            return unknown_column(table, column);
        std::string clause = "_t." + quote_ident(column);
        bool dir_seen = false, nulls_seen = false;
        for (auto const& p : parts) {
            if ((p == "asc" || p == "desc") && !dir_seen && !nulls_seen) {
                clause += " " + p;
                dir_seen = true;
            } else if ((p == "nullsfirst" || p == "nullslast") && !nulls_seen) {
                clause += p == "nullsfirst" ? " nulls first" : " nulls last";
                nulls_seen = true;
            } else {
                return syntax_error("\"failed to parse order (" + raw + ")\"", "unexpected '" + p + "'");
            }
        }
        out += out.empty() ? "" : ", ";
        out += clause;
    }
    return out;
}

// Digits only and at most 12 of them, so stoll cannot overflow. An empty value, a sign or a space
// gives nullopt.
std::optional<long long> non_negative(std::string const& s) {
    if (s.empty() || s.size() > 12)
        return std::nullopt;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return std::stoll(s);
}

} // namespace

// Parameters are taken in req.query's order, so placeholder numbers follow the order of the
// filters in it. An unknown table is a 404 before anything else is checked.
std::variant<SqlPlan, RestError> plan_rest(Schema const& schema, RestRequest const& req, bool want_count) {
    auto table_it = schema.find(req.table);
    if (table_it == schema.end()) {
        RestError e;
        e.status = 404;
        e.code = "PGRST205";
        e.message = "Could not find the table 'public." + req.table + "' in the schema cache";
        return e;
    }
    auto const& info = table_it->second;
    std::string const target = "public." + quote_ident(req.table);

    Builder b;
    std::string select = "*";
    std::string order;
    std::optional<long long> limit, offset;
    std::optional<std::string> columns_param;
    std::vector<std::string> filters;

    // A later select or order replaces an earlier one; filters add up and are joined with and.
    for (auto const& [key, value] : req.query) {
        if (key == "select") {
            auto s = select_list(req.table, info, value);
            if (auto* e = std::get_if<RestError>(&s))
                return *e;
            select = std::get<std::string>(s);
        } else if (key == "order") {
            auto o = order_clause(req.table, info, value);
            if (auto* e = std::get_if<RestError>(&o))
                return *e;
            order = std::get<std::string>(o);
        } else if (key == "limit" || key == "offset") {
            // Given twice, the two would disagree between the rows and the
            // range reported for them.
            if ((key == "limit" ? limit : offset).has_value())
                return syntax_error("\"" + key + " is given more than once\"");
            auto n = non_negative(value);
            if (!n)
                return syntax_error("\"failed to parse " + key + " (" + value + ")\"");
            (key == "limit" ? limit : offset) = n;
        } else if (key == "columns") {
            // Kept for insert only; the other verbs never read it.
            columns_param = value;
        } else if (key == "or" || key == "and" || key.find('.') != std::string::npos) {
            return syntax_error("\"" + key + " is not supported\"",
                                "logic trees and embedded resources are not available");
        } else {
            auto f = filter_expr(req.table, info, key, value, b);
            if (auto* e = std::get_if<RestError>(&f))
                return *e;
            filters.push_back(std::get<std::string>(f));
        }
    }
    std::string where;
    for (auto const& f : filters)
        where += (where.empty() ? " where " : " and ") + f;

    // json_agg over no rows gives null, which coalesce turns into []. n counts the same rows the
    // JSON holds.
    auto wrap = [&](std::string const& source) {
        // The rows come back as one JSON text made by PostgreSQL, so column
        // types (json, timestamps, numbers) keep their JSON form.
        return "select coalesce(json_agg(_r), '[]'::json)::text as rows, count(*) as n from (select " +
               select + " from " + source + ") _r";
    };

    SqlPlan plan;
    if (req.verb == Verb::Select) {
        // Limit and offset passed non_negative, so their digits are written into the text
        // directly. The order is applied inside _s before the wrapper aggregates.
        std::string inner = "(select _t.* from " + target + " _t" + where +
                            (order.empty() ? "" : " order by " + order) +
                            (limit ? " limit " + std::to_string(*limit) : "") +
                            (offset ? " offset " + std::to_string(*offset) : "") + ") _s";
        plan.sql = wrap(inner);
        plan.params = b.params;
        if (want_count) {
            // The count uses the same where clause without order, limit or offset, so it is the
            // total of all matching rows. It reuses the params because its placeholders are the
            // same.
            plan.count_sql = "select count(*) as total from " + target + " _t" + where;
            plan.count_params = b.params;
        }
        return plan;
    }

    if (req.verb == Verb::Delete) {
        // The deleted rows come back through returning. Order, limit and offset are read but not
        // applied here.
        plan.sql = "with _w as (delete from " + target + " _t" + where + " returning _t.*) " + wrap("_w");
        plan.params = b.params;
        return plan;
    }

    // An empty body is parsed as null, which fails the object-or-array test, so it gives PGRST102
    // with the default status 400.
    auto body = parse_json_bounded(req.body.empty() ? std::string_view("null") : std::string_view(req.body));
    if (body.is_discarded() || (!body.is_object() && !body.is_array())) {
        RestError e;
        e.code = "PGRST102";
        e.message = "Empty or invalid json";
        return e;
    }

    if (req.verb == Verb::Update) {
        if (!body.is_object()) {
            RestError e;
            e.code = "PGRST102";
            e.message = "Update takes one JSON object";
            return e;
        }
        if (body.empty()) {
            RestError e;
            e.code = "PGRST102";
            e.message = "Empty or invalid json";
            return e;
        }
        std::string sets;
        for (auto const& [k, v] : body.items()) {
            if (!info.has(k)) {
                RestError e;
                e.code = "PGRST204";
                e.message =
                    "Could not find the '" + k + "' column of '" + req.table + "' in the schema cache";
                return e;
            }
            sets += (sets.empty() ? "" : ", ") + quote_ident(k) + " = _v." + quote_ident(k);
        }
        // The object is bound once as JSON. json_populate_record turns each key into its column's
        // type, and only the keys given are set: {"a":1} gives set "a" = _v."a".
        std::string values = b.bind(body.dump());
        plan.sql = "with _w as (update " + target + " _t set " + sets +
                   " from json_populate_record(null::" + target + ", " + values + "::json) _v" + where +
                   " returning _t.*) " + wrap("_w");
        plan.params = b.params;
        return plan;
    }

    // Insert: one object or an array; the column list is `columns=` or the
    // union of the objects' keys.
    json rows = body.is_array() ? body : json::array({body});
    std::vector<std::string> cols;
    std::set<std::string> seen;
    // With columns given, only those columns are inserted and other keys are ignored. A row
    // missing a listed key gets null for it, because the record base is null.
    if (columns_param) {
        for (auto const& c : split_top(*columns_param)) {
            auto name = unquote(c);
            if (seen.insert(name).second)
                cols.push_back(name);
        }
    } else {
        // Without columns every element must be an object; the key union also becomes the column
        // list.
        for (auto const& row : rows) {
            if (!row.is_object()) {
                RestError e;
                e.code = "PGRST102";
                e.message = "All object keys must match";
                return e;
            }
            for (auto const& [k, v] : row.items())
                if (seen.insert(k).second)
                    cols.push_back(k);
        }
    }
    for (auto const& c : cols) {
        if (!info.has(c)) {
            RestError e;
            e.code = "PGRST204";
            e.message = "Could not find the '" + c + "' column of '" + req.table + "' in the schema cache";
            return e;
        }
    }
    // This is checked after the column checks, so a bad column is reported first.
    if (!filters.empty() || !order.empty())
        return syntax_error("\"filters are not allowed on insert\"");
    // A body with no keys, such as {}, inserts one row of column defaults and binds nothing.
    if (cols.empty()) {
        plan.sql = "with _w as (insert into " + target + " default values returning *) " + wrap("_w");
        return plan;
    }
    std::string list;
    for (auto const& c : cols)
        list += (list.empty() ? "" : ", ") + quote_ident(c);
    // All rows go as one JSON parameter, and json_populate_recordset gives one record per element.
    std::string values = b.bind(rows.dump());
    plan.sql = "with _w as (insert into " + target + " (" + list + ") select " + list +
               " from json_populate_recordset(null::" + target + ", " + values + "::json) returning *) " +
               wrap("_w");
    plan.params = b.params;
    return plan;
}

} // namespace pm
