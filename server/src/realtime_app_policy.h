#pragma once

#include "app.h"
#include "realtime_policy.h"

namespace pm {

// Pennymoth's channels:
// - `live:session:<id>` carries the sketch: only the session's host and
//   participants join, only while it is active and never after a kick; presence
//   keys are the user's id, broadcasts are stamped with the sender, and only the
//   host sends `session:*` notices. A kick or the end closes the channel.
// - `user-inbox:<userId>` is heard only by its owner; signed-in users who share
//   an active session with the owner, or invited them, may send to it.
// - `incoming-sketch-db:<userId>` is its owner's alone.
class AppChannelPolicy : public ChannelPolicy {
  public:
    explicit AppChannelPolicy(App& app) : m_app(app) {}
    bool needs_lookup(std::string const& channel, std::string const& user_id) const override;
    ChannelGrant authorize(std::string const& channel, std::string const& user_id) override;
    ChannelGrant authorize_http_broadcast(std::string const& channel, std::string const& user_id) override;
    std::vector<ChannelClosure> closures_for(RowChange const&) override;

  private:
    App& m_app;
};

} // namespace pm
