#pragma once

#include "app.h"
#include "http_util.h"

#include <string>

namespace pm {

// View-only pages (/view/<token>), live join pages (/sketch/live/<token>) and
// the update manifest (/desktop/update.json).
Response handle_page(App&, Request const&);

// A sketch was saved: if it has an enabled view link, make the still of its
// new version in the background so the first viewer gets it at once.
void warm_view_still(App&, std::string const& sketch_id);

} // namespace pm
