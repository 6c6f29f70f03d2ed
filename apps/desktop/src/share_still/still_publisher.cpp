/*
 * Checks the prefixes of the still's key and snapshot, then returns one of two fixed errors in
 * every case; nothing is sent.
 */
#include "share_still/still_publisher.h"

namespace pm::desktop {

Result<nlohmann::ordered_json> StillPublisher::publish(StillRequest const& request) const {
    using R = Result<nlohmann::ordered_json>;
    if (!request.local_key.starts_with("local-") || !request.snapshot.starts_with("data:image/"))
        return R::error(std::string(kInvalidStill));
    return R::error(std::string(kStillServiceUnavailable));
}

} // namespace pm::desktop
