#pragma once

#include "lib/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace pm::desktop {

inline constexpr std::string_view kInvalidStill = "Invalid still";
inline constexpr std::string_view kStillServiceUnavailable =
    "Could not create a view-only link (Pennymoth API unavailable).";

struct StillRequest {
    std::string local_key;
    std::string title;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string snapshot;
    std::string thumbnail;
    bool rotate_token = false;
    std::string user_id;
    std::string updated_at;
};

// The editor's fallback for a computer sketch's view-only link. Publishing
// needs backend rights the host does not hold, so after checking the still
// it can only say that the service is unavailable; it does no input or output.
class StillPublisher {
  public:
    // `enabled`, `token`, `url`, `viewCount` in principle; in practice one of
    // the two fixed texts.
    Result<nlohmann::ordered_json> publish(StillRequest const& request) const;
};

} // namespace pm::desktop
