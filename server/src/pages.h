#pragma once

#include "app.h"
#include "http_util.h"

namespace pm {

// View-only pages (/view/<token>), live join pages (/sketch/live/<token>) and
// the update manifest (/desktop/update.json).
Response handle_page(App&, Request const&);

} // namespace pm
