/*
 * Runs a small TCP server for OAuth redirects with Boost.Asio on a thread of its own. bind opens
 * and listens, and serve_forever accepts in a loop on one io_context. Each accepted socket becomes
 * a Connection that reads once, asks decide_callback_answer for a reply, writes it, closes, and
 * then passes any callback address on. Every handler runs on the thread inside io.run, so State
 * and its open list need no locks, and stop only posts close_all onto that thread. Connections are
 * limited in number, with the oldest evicted first, and each read or write has a deadline.
 */
#include "oauth/callback_listener.h"

#include "lib/log.h"
#include "oauth/callback_request.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <pthread.h>
#include <vector>

namespace pm::desktop {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
class Connection;
}

struct CallbackListener::State {
    // Declared first so it goes last: pending handlers still hold connections.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    // These are defaults. bind overwrites timeout and max_connections from its options.
    std::chrono::milliseconds timeout{5000};
    std::size_t max_connections = 32;
    unsigned short port = 0;
    OnCallback on_callback;
    // Open connections, oldest first.
    std::list<std::shared_ptr<Connection>> open;

    void accept_next();
    void admit(tcp::socket socket);
    void close_all();
};

namespace {

// Kept alive by shared_ptr: the open list holds one reference and each pending read or write
// handler holds another. The deadline handler holds only a weak reference, so a timer never keeps
// a connection alive.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(CallbackListener::State& listener, tcp::socket socket)
        : m_listener(listener), m_socket(std::move(socket)), m_deadline(m_socket.get_executor()),
          m_buffer(kCallbackRequestLimit, 0) {}

    // self is this connection's own node in open, which lets finish erase it in constant time.
    void start(std::list<std::shared_ptr<Connection>>::iterator self) {
        m_self = self;
        m_listed = true;
        arm_deadline();
        // One read: whatever the first segment brings decides the answer.
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [me = shared_from_this()](error_code error, std::size_t n) { me->on_read(error, n); });
    }

    // Ends the connection without an answer (time-out, eviction, stop).
    void finish() {
        auto keep = shared_from_this(); // the list's reference may be the last
        error_code ignored;
        // Closing the socket aborts a pending read or write, and that handler then calls finish
        // again. The m_listed check makes the second call skip the erase.
        m_deadline.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        if (m_listed) {
            m_listed = false;
            m_listener.open.erase(m_self);
        }
    }

  private:
    void arm_deadline() {
        m_deadline.expires_after(m_listener.timeout);
        m_deadline.async_wait([weak = weak_from_this()](error_code error) {
            if (error)
                return; // cancelled: the exchange moved on or ended
            if (auto me = weak.lock())
                me->finish();
        });
    }

    // Errors here include the abort that finish causes. A zero-byte read gives nothing to decide
    // on.
    void on_read(error_code error, std::size_t n) {
        if (error || n == 0) {
            finish();
            return;
        }
        // m_decision is a member so its answer buffer stays valid until async_write completes.
        m_decision = decide_callback_answer(std::span<char const>(m_buffer.data(), n));
        // expires_after cancels the read's pending wait, so its handler returns on the error and a
        // fresh deadline now covers the write.
        arm_deadline();
        asio::async_write(m_socket, asio::buffer(m_decision.answer),
                          [me = shared_from_this()](error_code, std::size_t) { me->on_written(); });
    }

    // Runs whether or not the write succeeded. Finishing first means the socket is closed and out
    // of the list before the callback runs.
    void on_written() {
        finish();
        if (m_decision.callback_address && m_listener.on_callback)
            m_listener.on_callback(*m_decision.callback_address);
    }

    CallbackListener::State& m_listener;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    std::vector<char> m_buffer;
    CallbackDecision m_decision;
    std::list<std::shared_ptr<Connection>>::iterator m_self;
    bool m_listed = false;
};

} // namespace

void CallbackListener::State::accept_next() {
    acceptor.async_accept([this](error_code error, tcp::socket socket) {
        // Once close_all has closed the acceptor, the loop is not restarted. With no work left,
        // io.run returns.
        if (error == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (error) {
            // Out of descriptors and the like: try again shortly instead of spinning.
            accept_retry.expires_after(std::chrono::milliseconds(100));
            accept_retry.async_wait([this](error_code wait_error) {
                if (!wait_error)
                    accept_next();
            });
            return;
        }
        admit(std::move(socket));
        accept_next();
    });
}

void CallbackListener::State::admit(tcp::socket socket) {
    // Evicts oldest first until there is room, and each finish erases the front. With
    // max_connections 32, the 33rd client closes the first.
    while (open.size() >= max_connections && !open.empty())
        open.front()->finish();
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    open.push_back(connection);
    // The connection is already owned by a shared_ptr and listed, so start can take
    // shared_from_this and hold a valid iterator to its node.
    connection->start(std::prev(open.end()));
}

// Runs on the io thread through stop. Closing the acceptor and cancelling the retry removes every
// remaining source of new work.
void CallbackListener::State::close_all() {
    error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    while (!open.empty())
        open.front()->finish();
}

Result<CallbackListener> CallbackListener::bind(CallbackListenerOptions options) {
    using R = Result<CallbackListener>;
    error_code error;
    auto address = asio::ip::make_address_v4(options.address, error);
    if (error)
        return R::error("invalid bind address");

    auto state = std::make_unique<State>();
    state->timeout = options.io_timeout;
    // A limit of 0 is taken as 1, so only one connection is open at a time.
    state->max_connections = options.max_connections == 0 ? 1 : options.max_connections;
    tcp::endpoint endpoint(address, options.port);
    auto& acceptor = state->acceptor;
    // Reusing the address lets a restarted copy bind straight away while old
    // connections linger in TIME_WAIT; a port another process listens on
    // still fails.
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(128, error);
    if (error)
        return R::error(error.message());
    // Reading the port back gives the actual one when the system picked it, for example when port
    // 0 was requested.
    state->port = acceptor.local_endpoint(error).port();
    return CallbackListener(std::move(state));
}

CallbackListener::CallbackListener(std::unique_ptr<State> state) : m_state(std::move(state)) {}
CallbackListener::CallbackListener(CallbackListener&&) noexcept = default;
CallbackListener::~CallbackListener() = default;

unsigned short CallbackListener::port() const {
    return m_state->port;
}

// Blocks the calling thread until io runs out of work, which happens after stop. Every handler,
// including on_callback, runs on this thread.
void CallbackListener::serve_forever(OnCallback on_callback) {
    m_state->on_callback = std::move(on_callback);
    m_state->accept_next();
    m_state->io.run();
}

// Callable from any thread, because posting moves close_all onto the io thread.
void CallbackListener::stop() {
    asio::post(m_state->io, [state = m_state.get()] { state->close_all(); });
}

namespace {

struct ThreadStart {
    CallbackListener::OnCallback on_callback;
};

void* run_listener(void* raw) {
    // Takes ownership of the block handed over by start_callback_listener_thread, so it is freed
    // on every return path.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // Binds with default options. A bind failure is only logged, and the thread then ends without
    // a listener.
    auto listener = CallbackListener::bind({});
    if (!listener.ok()) {
        log_line("OAuth callback server could not bind " + std::string(kCallbackBindAddress) + ":" +
                 std::to_string(kCallbackPort) + ": " + listener.error_text());
        return nullptr;
    }
    log_line("OAuth callback listening on " + std::string(kRedirectAddress));
    listener.value().serve_forever(std::move(start->on_callback));
    return nullptr;
}

} // namespace

void start_callback_listener_thread(CallbackListener::OnCallback on_callback) {
    // Allocated on the heap because the new thread outlives this frame. run_listener frees it
    // after a successful start, and this function frees it when pthread_create fails.
    auto* start = new ThreadStart{std::move(on_callback)};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_listener, start) != 0) {
        delete start;
        std::fputs("failed to spawn oauth callback thread\n", stderr);
        std::exit(101);
    }
    pthread_setname_np(thread, "oauth-callback");
    // Lives as long as the process; nobody waits for it.
    pthread_detach(thread);
}

} // namespace pm::desktop
