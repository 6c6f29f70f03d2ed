#pragma once

#include "config.h"
#include "db.h"

#include <memory>

namespace pm {

class Hub;
class StillWarmer;

// What every request handler shares: the settings, the database pool and the
// real-time hub (so REST-side actions can reach live channels).
struct App {
    Config config;
    std::unique_ptr<Pool> pool;
    std::shared_ptr<Hub> hub;
    // Made on the first save of a sketch; last, so its thread stops before the pool goes.
    std::shared_ptr<StillWarmer> still_warmer;
};

} // namespace pm
