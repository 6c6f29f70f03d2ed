#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace pm {

class Hub;

// Follows the database's change outbox: LISTEN for wake-ups, read the new
// changes in commit order, hand them to the hub; passes on sign-in sessions
// that end (sign-outs). Reconnects on its own when the
// database goes away and resumes after the last change it delivered.
class ChangesFeed {
  public:
    ChangesFeed(std::string conninfo, std::shared_ptr<Hub>);
    ~ChangesFeed();
    void start();
    void stop();

  private:
    void run();

    std::string m_conninfo;
    std::shared_ptr<Hub> m_hub;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace pm
