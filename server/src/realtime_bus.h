#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pm {

class Hub;

// Carries the hub's broadcasts and presence changes between server processes
// that share one database, so they can run side by side behind a load
// balancer. Messages travel as PostgreSQL notifications on `pm_rt_bus`; one
// too large for a notification is stored in `pm_realtime.bus` and the
// notification names its row. Each process says hello on start, that it is
// alive every few seconds, and bye when it stops; a process that falls silent
// loses its presences in the others.
class RealtimeBus {
  public:
    RealtimeBus(std::string conninfo, std::shared_ptr<Hub>);
    ~RealtimeBus();
    RealtimeBus(RealtimeBus const&) = delete;
    RealtimeBus& operator=(RealtimeBus const&) = delete;
    void start();
    void stop();

    // Messages waiting to go out, at most this many bytes; past it the
    // newest are dropped (the database is too slow to keep up).
    static constexpr std::size_t k_max_queued_bytes = 64u * 1024u * 1024u;
    // Larger messages go through the table.
    static constexpr std::size_t k_max_inline_bytes = 7000;

  private:
    void enqueue(nlohmann::json const&);
    void publish_loop();
    void listen_loop();

    std::string m_conninfo;
    std::shared_ptr<Hub> m_hub;
    std::string m_node;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::size_t m_queued_bytes = 0;
    unsigned long long m_seq = 0;
    bool m_reported_drop = false;
    std::thread m_publisher;
    std::thread m_listener;
};

} // namespace pm
