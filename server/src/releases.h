#pragma once

#include "app.h"
#include "http_util.h"

namespace pm {

// The desktop update feed from the releases folder (`releases_dir`):
// /desktop/update.json is the folder's update.json and /desktop/releases/<name>
// its release files. Without that folder, or before the first release is
// made, the manifest comes from the page handler (no newer version).
Response handle_releases(App&, Request const&);

} // namespace pm
