#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pm {

// A failed statement, carrying PostgreSQL's error fields so callers can map
// them to HTTP answers. `unavailable` means no connection could be made.
struct DbError : std::runtime_error {
    DbError(std::string msg, std::string state, std::string det, std::string hnt, bool down = false)
        : std::runtime_error(std::move(msg)), sqlstate(std::move(state)), detail(std::move(det)),
          hint(std::move(hnt)), unavailable(down) {}
    std::string sqlstate;
    std::string detail;
    std::string hint;
    bool unavailable;
};

using Param = std::optional<std::string>;
using Params = std::vector<Param>;

class PgResult {
  public:
    explicit PgResult(PGresult* r) : m_res(r, PQclear) {}
    int rows() const { return PQntuples(m_res.get()); }
    // Reading a row or column that is not there throws instead of handing
    // out whatever libpq has at that address.
    bool is_null(int row, int col) const {
        check(row, col);
        return PQgetisnull(m_res.get(), row, col) != 0;
    }
    std::string get(int row, int col) const {
        check(row, col);
        return std::string(PQgetvalue(m_res.get(), row, col),
                           static_cast<std::size_t>(PQgetlength(m_res.get(), row, col)));
    }
    std::optional<std::string> opt(int row, int col) const {
        if (is_null(row, col))
            return std::nullopt;
        return get(row, col);
    }
    // The same by column name, so a changed select list cannot shift values.
    int column(char const* name) const {
        int c = PQfnumber(m_res.get(), name);
        if (c < 0)
            throw std::logic_error(std::string("no column ") + name + " in the result");
        return c;
    }
    bool is_null(int row, char const* name) const { return is_null(row, column(name)); }
    std::string get(int row, char const* name) const { return get(row, column(name)); }
    std::optional<std::string> opt(int row, char const* name) const { return opt(row, column(name)); }
    long long affected() const;

  private:
    void check(int row, int col) const {
        if (row < 0 || row >= rows() || col < 0 || col >= PQnfields(m_res.get()))
            throw std::out_of_range("result has no row " + std::to_string(row) + ", column " +
                                    std::to_string(col));
    }
    std::unique_ptr<PGresult, void (*)(PGresult*)> m_res;
};

// One NOTIFY received on a channel the connection listens to.
struct Notification {
    std::string channel;
    std::string payload;
};

class PgConn {
  public:
    explicit PgConn(std::string conninfo);
    ~PgConn();
    PgConn(PgConn const&) = delete;
    PgConn& operator=(PgConn const&) = delete;

    // Reconnects when the link was lost; throws DbError{unavailable} when it cannot.
    void ensure_connected();
    PgResult exec(std::string const& sql, Params const& params = {});
    PGconn* raw() { return m_conn; }
    // Waits at most `wait` for notifications; throws DbError{unavailable} when the link is lost.
    std::vector<Notification> wait_for_notifications(std::chrono::milliseconds wait);
    bool healthy() const;

  private:
    PgResult exec_once(std::string const& sql, Params const& params);

    std::string m_conninfo;
    PGconn* m_conn = nullptr;
};

class Pool;

class Lease {
  public:
    Lease(Pool& pool, std::unique_ptr<PgConn> conn);
    ~Lease();
    Lease(Lease&&) = default;
    PgConn* operator->() { return m_conn.get(); }
    PgConn& operator*() { return *m_conn; }

  private:
    Pool* m_pool;
    std::unique_ptr<PgConn> m_conn;
};

// A fixed number of connections handed out one request at a time.
class Pool {
  public:
    Pool(std::string conninfo, int size, int statement_timeout_ms);
    Lease acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(10000));
    std::string const& conninfo() const { return m_conninfo; }

  private:
    friend class Lease;
    void give_back(std::unique_ptr<PgConn>);

    std::string m_conninfo;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<PgConn>> m_idle;
    int m_free;
};

// BEGIN on construction, ROLLBACK unless commit() was called.
class Transaction {
  public:
    explicit Transaction(PgConn& c);
    ~Transaction();
    void commit();

  private:
    PgConn& m_conn;
    bool m_done = false;
};

} // namespace pm
