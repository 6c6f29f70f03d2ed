// The REST planner on whatever a client may send: the first line is the
// query string, the rest the body; the first byte picks the verb.
#include "rest_query.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Builds the one-table schema once, on the first call, and hands every run the same object; one
// column's name holds double quotes and a space.
pm::Schema const& schema() {
    static pm::Schema const s = [] {
        pm::TableInfo t;
        for (auto const& [name, type] : {std::pair<char const*, char const*>{"id", "uuid"},
                                         {"user_id", "uuid"},
                                         {"title", "text"},
                                         {"width", "int4"},
                                         {"updated_at", "timestamptz"},
                                         {"odd \"name\"", "text"}}) {
            t.columns.push_back(name);
            t.types[name] = type;
        }
        return pm::Schema{{"sketches", t}};
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<char const*>(data) + 1, size - 1);
    auto newline = text.find('\n');
    pm::RestRequest req;
    // The low two bits of the first byte pick one of four verbs, and bit 2 sets the planner's
    // flag; a first byte of 7 gives verb 3 with the flag on.
    req.verb = static_cast<pm::Verb>(data[0] % 4);
    req.table = "sketches";
    // Without a newline, find gives npos, so substr takes the whole rest as the query and the body
    // stays empty.
    req.query = pm::parse_query(text.substr(0, newline));
    if (newline != std::string_view::npos)
        req.body = std::string(text.substr(newline + 1));
    auto plan = pm::plan_rest(schema(), req, (data[0] & 4) != 0);
    if (auto* p = std::get_if<pm::SqlPlan>(&plan))
        (void)p->sql.size();
    return 0;
}
