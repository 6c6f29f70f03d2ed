/*
 * Runs one background thread that follows the pm_realtime.changes table and hands each row to the
 * hub as a RowChange, in seq order. Notifications on pm_realtime only wake the reader, and the
 * rows themselves are always read from the table, so a lost or merged notification costs nothing.
 * Notifications on pm_realtime_session_end go straight to the hub with their payload. The thread
 * rebuilds its connection after any error, and last_id carries over, so delivery resumes after the
 * last seq handed on.
 */
#include "changes_feed.h"

#include "db.h"
#include "json_bounded.h"
#include "realtime_hub.h"

#include <chrono>
#include <iostream>
#include <string_view>

namespace pm {

ChangesFeed::ChangesFeed(std::string conninfo, std::shared_ptr<Hub> hub)
    : m_conninfo(std::move(conninfo)), m_hub(std::move(hub)) {}

// Joining here keeps the thread, which reaches members through the captured this, from outliving
// the object.
ChangesFeed::~ChangesFeed() {
    stop();
}

void ChangesFeed::start() {
    m_thread = std::thread([this] { run(); });
}

void ChangesFeed::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ChangesFeed::run() {
    // -1 means not yet positioned; the value is kept across reconnects so an outage resumes
    // instead of skipping rows.
    long long last_id = -1;
    auto last_cleanup = std::chrono::steady_clock::now();
    bool reported_down = false;
    while (!m_stop) {
        try {
            PgConn conn(m_conninfo + " connect_timeout=3");
            conn.exec("LISTEN pm_realtime");
            conn.exec("LISTEN pm_realtime_session_end");
            // On the first connection only, reading starts at the current newest seq (0 on an
            // empty table), so changes from before start-up are not replayed. LISTEN runs first,
            // so a change committed between the two is still picked up by the catch-up read.
            if (last_id < 0)
                last_id =
                    std::stoll(conn.exec("select coalesce(max(seq), 0) from pm_realtime.changes").get(0, 0));
            if (reported_down)
                std::cerr << "[pennymoth] realtime: database feed reconnected\n";
            reported_down = false;
            bool pending = true; // catch up on anything missed while away
            while (!m_stop) {
                if (pending) {
                    pending = false;
                    auto r = conn.exec(
                        "select seq, table_name, op, coalesce(record, 'null'::jsonb)::text, "
                        "coalesce(old_record, 'null'::jsonb)::text, "
                        "to_char(committed_at at time zone 'utc', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') "
                        "from pm_realtime.changes where seq > $1 order by seq limit 200",
                        {std::to_string(last_id)});
                    for (int i = 0; i < r.rows(); ++i) {
                        RowChange c;
                        last_id = std::stoll(r.get(i, 0));
                        c.table = r.get(i, 1);
                        c.op = r.get(i, 2);
                        c.record = parse_json_bounded(r.get(i, 3));
                        c.old_record = parse_json_bounded(r.get(i, 4));
                        c.commit_timestamp = r.get(i, 5);
                        m_hub->deliver(c);
                    }
                    // A full batch of 200 means more rows may be waiting, so they are read again
                    // at once instead of waiting for a notification.
                    if (r.rows() == 200)
                        pending = true;
                }
                auto now = std::chrono::steady_clock::now();
                if (now - last_cleanup > std::chrono::seconds(60)) {
                    // Runs at most once a minute and removes only rows already delivered (seq <=
                    // last_id) that are older than ten minutes.
                    conn.exec("delete from pm_realtime.changes where committed_at < now() - interval '10 "
                              "minutes' and seq <= $1",
                              {std::to_string(last_id)});
                    last_cleanup = now;
                }
                if (pending)
                    continue;
                // The 250 ms wait bounds how long stop() waits for this thread to notice m_stop.
                for (auto const& n : conn.wait_for_notifications(std::chrono::milliseconds(250))) {
                    if (n.channel == "pm_realtime_session_end")
                        m_hub->sign_in_session_ended(n.payload);
                    else
                        pending = true;
                }
            }
        } catch (std::exception const& e) {
            if (!reported_down)
                std::cerr << "[pennymoth] realtime: database feed unavailable (" << e.what()
                          << "), retrying\n";
            reported_down = true;
            // Ten naps of 100 ms give about a second between attempts, checking m_stop each time
            // so stop() is not held up.
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

} // namespace pm
