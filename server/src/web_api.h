#pragma once

#include "app.h"
#include "http_util.h"

namespace pm {

// /api/desktop/*: the web service's JSON API (account, support, inbox, live
// sessions, share-still). Runs with the server's own rights and checks each
// caller's right itself.
Response handle_web_api(App&, Request const&);

// /realtime/v1/api/broadcast: broadcasts posted over HTTP.
Response handle_broadcast_api(App&, Request const&);

} // namespace pm
