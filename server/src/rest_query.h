#pragma once

#include "db.h"
#include "http_util.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace pm {

// The tables and columns the REST interface may touch. Anything else in a
// request is refused before any SQL is written.
struct TableInfo {
    std::vector<std::string> columns;         // in table order
    std::map<std::string, std::string> types; // column -> PostgreSQL type name (int8, text, ...)
    bool has(std::string const& column) const { return types.count(column) != 0; }
};
using Schema = std::map<std::string, TableInfo>;

struct RestError {
    int status = 400;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;
};

enum class Verb { Select, Insert, Update, Delete };

struct RestRequest {
    Verb verb = Verb::Select;
    std::string table;
    QueryParams query;
    std::string body; // JSON, for insert and update
};

// The statements for one request. `sql` yields one row: the JSON array of the
// rows (as text) and their number. `count_sql`, when set, yields the total.
struct SqlPlan {
    std::string sql;
    Params params;
    std::optional<std::string> count_sql;
    Params count_params;
};

std::variant<SqlPlan, RestError> plan_rest(Schema const&, RestRequest const&, bool want_count);

// `"name"` with inner quotes doubled.
std::string quote_ident(std::string const&);

} // namespace pm
