#pragma once

#include "app.h"
#include "http_util.h"
#include "rest_query.h"

namespace pm {

// The tables clients may reach through /rest/v1; everything else stays private.
std::vector<std::string> const& client_tables();

// Reads the columns and their types of the client tables from the catalog.
Schema load_schema(Pool&);

// /rest/v1/<table>
Response handle_rest(App&, Schema const&, Request const&);

} // namespace pm
