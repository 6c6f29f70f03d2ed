/*
 * Wraps libpq in connection, result, pool and transaction types. Pool hands out PgConn objects
 * inside a Lease, whose destructor gives them back. give_back rolls back any open transaction and
 * drops connections that are no longer healthy. A count of free slots, not of connections, limits
 * how many are leased at once. PgConn connects lazily through ensure_connected, and exec retries
 * once on a fresh connection when the link died outside a transaction. Failures become DbError,
 * with unavailable set when the connection, not the statement, failed.
 */
#include "db.h"

#include <cstdlib>
#include <sys/select.h>

namespace pm {

long long PgResult::affected() const {
    // PQcmdTuples gives an empty string for commands that report no row count, so those yield 0.
    char const* n = PQcmdTuples(m_res.get());
    return (n && *n) ? std::atoll(n) : 0;
}

std::vector<Notification> PgConn::wait_for_notifications(std::chrono::milliseconds wait) {
    int fd = PQsocket(m_conn);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    auto const us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    // Splits the wait into seconds and microseconds, e.g. 1500 ms gives 1500000 us, so tv is {1,
    // 500000}.
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    // A failed select (for instance an interrupted one) yields no notifications rather than an
    // error; a timeout still falls through to collect any already buffered.
    if (select(fd + 1, &set, nullptr, nullptr, &tv) < 0)
        return {};
    if (!PQconsumeInput(m_conn))
        throw DbError("notification connection lost", "08006", "", "", true);
    std::vector<Notification> out;
    // Each notify is copied out and then freed, and the loop drains everything libpq has queued.
    while (PGnotify* n = PQnotifies(m_conn)) {
        out.push_back({n->relname, n->extra});
        PQfreemem(n);
    }
    return out;
}

PgConn::PgConn(std::string conninfo) : m_conninfo(std::move(conninfo)) {}

PgConn::~PgConn() {
    if (m_conn)
        PQfinish(m_conn);
}

bool PgConn::healthy() const {
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

void PgConn::ensure_connected() {
    if (healthy())
        return;
    if (m_conn)
        PQfinish(m_conn);
    m_conn = PQconnectdb(m_conninfo.c_str());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        std::string why = PQerrorMessage(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError("Could not connect to the database", "PGRST000", why, "", true);
    }
}

PgResult PgConn::exec(std::string const& sql, Params const& params) {
    ensure_connected();
    // A pooled connection may have died with a database restart; a statement
    // outside a transaction can safely go again on a fresh connection.
    bool outside_transaction = PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    try {
        return exec_once(sql, params);
    } catch (DbError const& e) {
        if (!e.unavailable || !outside_transaction)
            throw;
    }
    ensure_connected();
    // Only one retry; a second failure propagates to the caller.
    return exec_once(sql, params);
}

PgResult PgConn::exec_once(std::string const& sql, Params const& params) {
    std::vector<char const*> values;
    values.reserve(params.size());
    for (auto const& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    PGresult* r = PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
    auto status = PQresultStatus(r);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return PgResult(r);
    // Error fields are copied into strings before PQclear frees the result they point into.
    auto field = [&](int code) {
        char const* v = PQresultErrorField(r, code);
        return std::string(v ? v : "");
    };
    std::string message = field(PG_DIAG_MESSAGE_PRIMARY);
    std::string state = field(PG_DIAG_SQLSTATE);
    std::string detail = field(PG_DIAG_MESSAGE_DETAIL);
    std::string hint = field(PG_DIAG_MESSAGE_HINT);
    PQclear(r);
    // A statement that fails on a connection that is no longer OK is reported as unavailable,
    // which lets exec retry and callers answer 503.
    bool down = PQstatus(m_conn) != CONNECTION_OK;
    if (message.empty())
        message = PQerrorMessage(m_conn);
    if (down)
        throw DbError("Could not connect to the database", "PGRST000", message, "", true);
    throw DbError(message, state, detail, hint);
}

Lease::Lease(Pool& pool, std::unique_ptr<PgConn> conn) : m_pool(&pool), m_conn(std::move(conn)) {}

Lease::~Lease() {
    // A moved-from Lease holds no connection and returns nothing.
    if (m_conn)
        m_pool->give_back(std::move(m_conn));
}

Pool::Pool(std::string conninfo, int size, int statement_timeout_ms)
    : m_conninfo(std::move(conninfo)), m_free(size) {
    // Every statement gives up rather than hang a request forever; connecting
    // gives up quickly when the database is down.
    m_conninfo += " connect_timeout=3 options='-c statement_timeout=" + std::to_string(statement_timeout_ms) +
                  " -c idle_in_transaction_session_timeout=60000'";
}

Lease Pool::acquire(std::chrono::milliseconds wait) {
    std::unique_ptr<PgConn> conn;
    {
        std::unique_lock lock(m_mutex);
        // Waits up to `wait` for a free slot, giving up with an unavailable DbError (PGRST003).
        if (!m_cv.wait_for(lock, wait, [&] { return m_free > 0; }))
            throw DbError("Database connection pool is busy", "PGRST003", "", "", true);
        --m_free;
        if (!m_idle.empty()) {
            conn = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!conn)
        conn = std::make_unique<PgConn>(m_conninfo);
    Lease lease(*this, std::move(conn));
    // Called after the Lease exists, so a failed connect still returns the slot through the Lease
    // destructor.
    lease->ensure_connected();
    return lease;
}

void Pool::give_back(std::unique_ptr<PgConn> conn) {
    // An open or failed transaction is rolled back before reuse, outside the lock since it is a
    // round trip to the server.
    if (conn->healthy() && PQtransactionStatus(conn->raw()) != PQTRANS_IDLE) {
        PGresult* r = PQexec(conn->raw(), "ROLLBACK");
        PQclear(r);
    }
    std::lock_guard lock(m_mutex);
    // Unhealthy connections are destroyed here, yet the slot is still freed; the next acquire
    // builds a new connection.
    if (conn->healthy())
        m_idle.push_back(std::move(conn));
    ++m_free;
    m_cv.notify_one();
}

Transaction::Transaction(PgConn& c) : m_conn(c) {
    m_conn.exec("BEGIN");
}

Transaction::~Transaction() {
    // Uses raw PQexec so the destructor never throws; on a dead link there is nothing to roll
    // back.
    if (!m_done && m_conn.healthy()) {
        PGresult* r = PQexec(m_conn.raw(), "ROLLBACK");
        PQclear(r);
    }
}

void Transaction::commit() {
    m_conn.exec("COMMIT");
    // Set only after COMMIT succeeds, so a failed COMMIT still leads to ROLLBACK in the
    // destructor.
    m_done = true;
}

} // namespace pm
