/*
 * Relays hub messages between server processes through PostgreSQL LISTEN/NOTIFY. enqueue numbers
 * and serializes messages into a bounded queue. A publisher thread drains the queue in batches,
 * adds a heartbeat, stores oversized messages in a table and sends all notes in one call. A
 * listener thread receives other nodes' notes, fetches stored bodies and hands each to the hub.
 * stop detaches the hub, queues a bye and joins both threads.
 */
#include "realtime_bus.h"

#include "db.h"
#include "json_bounded.h"
#include "realtime_hub.h"

#include <chrono>
#include <iostream>
#include <string_view>
#include <vector>

namespace pm {

using nlohmann::json;

namespace {

constexpr char const* k_channel = "pm_rt_bus";
constexpr auto k_alive_every = std::chrono::seconds(5);
constexpr std::size_t k_batch_bytes = 4u * 1024u * 1024u;

// Waits about one second in 100 ms steps, so a stop request cuts the wait short.
void pause(std::atomic<bool> const& stop) {
    for (int i = 0; i < 10 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

RealtimeBus::RealtimeBus(std::string conninfo, std::shared_ptr<Hub> hub)
    : m_conninfo(std::move(conninfo)), m_hub(std::move(hub)), m_node(m_hub->node_id()) {}

RealtimeBus::~RealtimeBus() {
    stop();
}

void RealtimeBus::start() {
    m_hub->set_bus([this](json const& m) { enqueue(m); });
    m_publisher = std::thread([this] { publish_loop(); });
    m_listener = std::thread([this] { listen_loop(); });
}

void RealtimeBus::stop() {
    // Returns at once when start never ran or stop already did, so the destructor may call it
    // again.
    if (!m_publisher.joinable())
        return;
    // The bye is queued before the stop flag is set, and the publisher runs until the queue is
    // empty, so the bye still goes out.
    m_hub->set_bus(nullptr);
    enqueue({{"k", "bye"}, {"n", m_node}});
    m_stop = true;
    m_wake.notify_all();
    m_publisher.join();
    m_listener.join();
}

void RealtimeBus::enqueue(json const& message) {
    // Identical notifications in one transaction are folded into one, so
    // every message carries a sequence number of its own.
    std::lock_guard lock(m_mutex);
    json m = message;
    m["s"] = m_seq++;
    std::string text = m.dump(-1, ' ', false, json::error_handler_t::replace);
    // The newest message is dropped instead of blocking the caller. The warning prints once and is
    // allowed again only after the queue next drains.
    if (m_queued_bytes + text.size() > k_max_queued_bytes) {
        if (!m_reported_drop)
            std::cerr << "[pennymoth] realtime: bus queue full, dropping messages for other nodes\n";
        m_reported_drop = true;
        return;
    }
    m_queued_bytes += text.size();
    m_queue.push_back(std::move(text));
    m_wake.notify_one();
}

void RealtimeBus::publish_loop() {
    auto last_alive = std::chrono::steady_clock::time_point{};
    auto last_cleanup = std::chrono::steady_clock::now();
    std::unique_ptr<PgConn> conn;
    std::vector<std::string> batch;
    bool reported_down = false;
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(500),
                            [this] { return m_stop || !m_queue.empty(); });
            std::size_t bytes = 0;
            // A batch takes whole messages until it reaches 4 MiB, so it may go over that by the
            // last message taken.
            while (!m_queue.empty() && bytes < k_batch_bytes) {
                bytes += m_queue.front().size();
                m_queued_bytes -= m_queue.front().size();
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            if (m_queue.empty())
                m_reported_drop = false;
        }
        auto now = std::chrono::steady_clock::now();
        if (now - last_alive >= k_alive_every) {
            // This heartbeat is added every 5 seconds even when nothing else is queued, so the
            // other nodes keep seeing this one.
            json alive = {{"k", "alive"}, {"n", m_node}, {"s", 0}};
            batch.push_back(alive.dump());
            last_alive = now;
        }
        try {
            if (!conn)
                conn = std::make_unique<PgConn>(m_conninfo + " connect_timeout=3");
            json notes = json::array();
            for (auto& text : batch) {
                if (text.size() <= k_max_inline_bytes) {
                    notes.push_back(m_node + "|" + text);
                    continue;
                }
                // A message over the inline limit is stored in the table, and its note carries the
                // row id as #<id> instead of the text.
                auto id = conn->exec("insert into pm_realtime.bus (body) values ($1) returning id", {text})
                              .get(0, 0);
                notes.push_back(m_node + "|#" + id);
            }
            if (!notes.empty())
                conn->exec("select pm_realtime.bus_publish($1::jsonb)", {notes.dump()});
            if (now - last_cleanup > std::chrono::seconds(30)) {
                // Stored bodies older than two minutes are removed, at most once every 30 seconds.
                conn->exec("delete from pm_realtime.bus where created_at < now() - interval '2 minutes'");
                last_cleanup = now;
            }
        } catch (std::exception const& e) {
            // Other nodes miss these; presences are sent again when they say hello.
            if (!reported_down)
                std::cerr << "[pennymoth] realtime: bus publish failed (" << e.what() << "), retrying\n";
            reported_down = true;
            conn.reset();
            // The failed batch is discarded, not retried, and the connection is rebuilt on the
            // next pass.
            batch.clear();
            if (m_stop)
                return;
            pause(m_stop);
            continue;
        }
        batch.clear();
        reported_down = false;
        std::lock_guard lock(m_mutex);
        // Only a stop with nothing left to send ends the loop; otherwise the loop keeps draining.
        if (m_stop && m_queue.empty())
            return;
    }
}

void RealtimeBus::listen_loop() {
    bool reported_down = false;
    std::string const own = m_node + "|";
    while (!m_stop) {
        try {
            PgConn conn(m_conninfo + " connect_timeout=3");
            conn.exec(std::string("LISTEN ") + k_channel);
            // After a start or a lost connection: the others send what they hold.
            enqueue({{"k", "hello"}, {"n", m_node}});
            reported_down = false;
            while (!m_stop) {
                std::vector<std::string> notes;
                for (auto& n : conn.wait_for_notifications(std::chrono::milliseconds(250)))
                    if (n.payload.rfind(own, 0) != 0)
                        notes.push_back(std::move(n.payload));
                for (auto const& note : notes) {
                    auto bar = note.find('|');
                    if (bar == std::string::npos)
                        continue;
                    std::string body = note.substr(bar + 1);
                    if (!body.empty() && body[0] == '#') {
                        // Only an all-digit id after # reaches the query; anything else is
                        // ignored.
                        if (body.size() < 2 || body.find_first_not_of("0123456789", 1) != std::string::npos)
                            continue;
                        auto r = conn.exec("select body from pm_realtime.bus where id = $1::bigint",
                                           {body.substr(1)});
                        // The row may already have been removed by the two-minute cleanup, and the
                        // message is then lost.
                        if (r.rows() == 0)
                            continue;
                        body = r.get(0, 0);
                    }
                    // A message that fails to parse, or that the hub rejects, is dropped on its
                    // own without closing the connection.
                    try {
                        m_hub->bus_message(parse_json_bounded(body));
                    } catch (std::exception const& e) {
                        std::cerr << "[pennymoth] realtime: bad bus message dropped (" << e.what() << ")\n";
                    }
                }
            }
        } catch (std::exception const& e) {
            if (!reported_down)
                std::cerr << "[pennymoth] realtime: bus unavailable (" << e.what() << "), retrying\n";
            reported_down = true;
            // Any connection error leads to a new connection, LISTEN and hello after the pause.
            pause(m_stop);
        }
    }
}

} // namespace pm
