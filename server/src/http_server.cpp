/*
 * Runs the HTTP server on Boost.Asio and Beast. accept_loop makes one HttpSession per connection,
 * each on its own strand. A session reads headers under a short timeout, applies a per-route body
 * limit, and posts the parsed Request to a worker pool: password-hashing auth requests go to their
 * own pool. Each answer is posted back to the session's strand for writing, and on keep-alive the
 * session then reads the next request. WebSocket upgrades are handed to the realtime socket code
 * with the shared connection count. route checks the API key, dispatches by path prefix and turns
 * exceptions into JSON errors. run sets the connection cap and runs the I/O loop until a signal
 * stops it.
 */
#include "http_server.h"

#include "auth_api.h"
#include "names.h"
#include "pages.h"
#include "realtime_hub.h"
#include "realtime_socket.h"
#include "releases.h"
#include "rest_api.h"
#include "web_api.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <iostream>
#include <thread>

namespace pm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

void add_cors(Response& r) {
    // Applied to every routed answer, so browser scripts on any origin can read it, including the
    // range and count headers.
    r.set("Access-Control-Allow-Origin", "*");
    r.set("Access-Control-Expose-Headers",
          "Content-Range, Content-Location, Range-Unit, X-Supabase-Api-Version, X-Total-Count, Link");
}

// Answers any OPTIONS request before the API key check; Access-Control-Max-Age 86400 lets a
// browser reuse it for a day.
Response preflight() {
    Response r;
    r.status = 204;
    r.set("Access-Control-Allow-Methods", "GET, HEAD, POST, PATCH, PUT, DELETE, OPTIONS");
    r.set("Access-Control-Allow-Headers",
          "apikey, authorization, x-client-info, content-type, accept, prefer, accept-profile, "
          "content-profile, range, "
          "x-supabase-api-version, x-retry-count, traceparent, tracestate, baggage");
    r.set("Access-Control-Max-Age", "86400");
    return r;
}

// Open connections, HTTP and WebSocket alike: past the cap new ones are
// closed at once, so descriptors remain for the database and /health.
std::atomic<int> g_open_connections{0};

struct ConnectionCount {
    // Counts while alive; held through a shared_ptr, so the count drops only when the last holder,
    // session or WebSocket, is gone.
    ConnectionCount() { ++g_open_connections; }
    ~ConnectionCount() { --g_open_connections; }
    ConnectionCount(ConnectionCount const&) = delete;
    ConnectionCount& operator=(ConnectionCount const&) = delete;
};

Response payload_too_large() {
    auto r = json_response(
        413,
        {{"code", "PGRST413"}, {"message", "Payload too large"}, {"details", nullptr}, {"hint", nullptr}});
    // Sent straight from the session rather than through route, so it adds its own CORS headers.
    add_cors(r);
    return r;
}

// Requests that hash passwords wait for one of few hashing slots; they get
// threads of their own so that a flood of them cannot hold every worker.
bool hashes_password(std::string_view method, std::string_view target) {
    if (method != "POST")
        return false;
    // The query is cut off first, so "/auth/v1/token?grant_type=password" matches as
    // "/auth/v1/token".
    auto path = target.substr(0, target.find('?'));
    return path == "/auth/v1/token" || path == "/auth/v1/signup";
}

// Every pending async operation holds a shared_ptr to the session, which lives until the last one
// completes.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, HttpServer& server, App& app, asio::thread_pool& workers,
                asio::thread_pool& auth_workers, asio::thread_pool& channel_workers)
        : m_stream(std::move(socket)), m_server(server), m_app(app), m_workers(workers),
          m_auth_workers(auth_workers), m_channel_workers(channel_workers) {
        beast::error_code ec;
        // Read with an error code so a peer that is already gone leaves m_remote empty instead of
        // throwing.
        auto peer = m_stream.socket().remote_endpoint(ec);
        if (!ec)
            m_remote = peer.address().to_string();
    }

    void start() { read(); }

  private:
    void read() {
        // A fresh parser for each request, since a Beast parser holds only one message.
        m_parser.emplace();
        // The largest limit of any endpoint until the target is known.
        m_parser->body_limit(m_app.config.max_body_bytes);
        m_parser->header_limit(64 * 1024);
        // Headers, and the wait for the next request on a kept connection, get
        // a short time: a client that trickles them holds a connection for little.
        m_stream.expires_after(std::chrono::seconds(m_app.config.header_timeout_seconds));
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
    }

    void on_header(beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit) {
            reject_too_large();
            return;
        }
        if (ec) {
            close();
            return;
        }
        auto const& head = m_parser->get();
        // Once the method and target are known the real limit applies, e.g. POST
        // /api/desktop/account allows 2 MiB.
        std::size_t limit = body_limit_for(m_app.config, head.method_string(), head.target());
        // A declared Content-Length over the limit is refused before any body is read; without
        // one, the parser enforces the limit while reading.
        if (auto length = m_parser->content_length(); length && *length > limit) {
            reject_too_large();
            return;
        }
        m_parser->body_limit(limit);
        // Replaces the header timeout for the body read.
        m_stream.expires_after(std::chrono::seconds(m_app.config.body_timeout_seconds));
        http::async_read(m_stream, m_buffer, *m_parser,
                         beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit) {
            reject_too_large();
            return;
        }
        if (ec) {
            close();
            return;
        }
        auto req = m_parser->release();
        if (websocket::is_upgrade(req)) {
            upgrade(std::move(req));
            return;
        }
        Request r;
        r.method = std::string(req.method_string());
        std::string target(req.target());
        auto q = target.find('?');
        // Only the path is URL-decoded; raw_query keeps the undecoded text for handlers that need
        // it.
        r.path = url_decode(target.substr(0, q), false);
        if (q != std::string::npos) {
            r.raw_query = target.substr(q + 1);
            r.query = parse_query(r.raw_query);
        }
        for (auto const& f : req) {
            std::string name(f.name_string());
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Names are lowercased for lookup; a repeated header keeps only its last value.
            r.headers[name] = std::string(f.value());
        }
        r.body = std::move(req.body());
        r.remote = m_remote;
        bool keep_alive = req.keep_alive();
        auto& pool = hashes_password(req.method_string(), req.target()) ? m_auth_workers : m_workers;
        // Routing runs on a worker thread, and the answer is posted back to the stream's strand,
        // so socket operations stay on one strand.
        asio::post(pool, [self = shared_from_this(), r = std::move(r), keep_alive]() {
            Response res = self->m_server.route(r);
            add_cors(res);
            asio::post(self->m_stream.get_executor(), [self, res = std::move(res), keep_alive]() mutable {
                self->respond(std::move(res), keep_alive);
            });
        });
    }

    // Answers 413 and closes, reading (and dropping) what the client still
    // sends for a while: closing with unread data makes the kernel reset the
    // connection, and the client would never see the answer.
    void reject_too_large() {
        // The flag makes the write completion drain the socket after the send side is shut.
        m_draining = true;
        respond(payload_too_large(), false);
    }

    void drain() {
        // Draining stops after 5 seconds at most.
        m_stream.expires_after(std::chrono::seconds(5));
        m_drain_buffer.resize(64 * 1024);
        drain_more();
    }

    void drain_more() {
        m_stream.async_read_some(asio::buffer(m_drain_buffer),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     self->m_drained += n;
                                     // Stops on end of stream, error or timeout, or once more than
                                     // 64 MiB has been thrown away, then closes the socket.
                                     if (ec || self->m_drained > 64u * 1024u * 1024u) {
                                         beast::error_code ignored;
                                         self->m_stream.socket().close(ignored);
                                         return;
                                     }
                                     self->drain_more();
                                 });
    }

    void upgrade(http::request<http::string_body> req) {
        std::string target(req.target());
        auto q = target.find('?');
        Request r;
        r.path = target.substr(0, q);
        if (q != std::string::npos)
            r.query = parse_query(target.substr(q + 1));
        // Only the apikey header is carried over; the key may also arrive in the parsed query.
        r.headers["apikey"] = std::string(req["apikey"]);
        if (r.path != "/realtime/v1/websocket" || !has_valid_apikey(m_app, r)) {
            // 401 for the realtime path with a bad key, 404 for any other upgrade path.
            auto res = json_response(r.path == "/realtime/v1/websocket" ? 401 : 404,
                                     {{"message", "Invalid API key"}});
            respond(std::move(res), false);
            return;
        }
        // Only vsn exactly "2.0.0" selects V2; a missing or other value gives V1.
        Vsn vsn = r.query_value("vsn").value_or("1.0.0") == "2.0.0" ? Vsn::V2 : Vsn::V1;
        // Clears the stream's timer before giving up the socket, so the HTTP timeouts cannot close
        // the WebSocket; m_counted keeps the connection counted while it is open.
        m_stream.expires_never();
        start_realtime_socket(m_stream.release_socket(), m_app.hub, m_channel_workers, vsn, std::move(req),
                              m_counted);
    }

    void respond(Response res, bool keep_alive) {
        // Every header value leaves through here: one with a control
        // character (CR or LF would start a header or an answer of the
        // client's making) is never written.
        for (auto const& [k, v] : res.headers) {
            if (!header_value_safe(k) || !header_value_safe(v)) {
                std::cerr << "[pennymoth] refused an answer header with control characters: " << k << "\n";
                // The whole answer is swapped for a 500, so no header of the refused one is sent.
                res = json_response(500, {{"message", "Internal error"}, {"error", "Something went wrong."}});
                add_cors(res);
                break;
            }
        }
        // Shared and captured by the write handler so the message outlives the asynchronous write.
        auto msg = std::make_shared<http::response<http::string_body>>();
        msg->result(static_cast<unsigned>(res.status));
        msg->version(11);
        msg->set(http::field::server, "pennymoth");
        for (auto const& [k, v] : res.headers)
            msg->insert(k, v);
        msg->keep_alive(keep_alive);
        if (res.head_only) {
            // For HEAD, the length of the body a GET would return is announced, but nothing is
            // sent.
            msg->content_length(res.body.size());
            msg->body().clear();
        } else {
            msg->body() = std::move(res.body);
            msg->prepare_payload();
        }
        // Bounds the time to write the answer, using the body timeout.
        m_stream.expires_after(std::chrono::seconds(m_app.config.body_timeout_seconds));
        http::async_write(m_stream, *msg,
                          [self = shared_from_this(), msg, keep_alive](beast::error_code ec, std::size_t) {
                              if (ec || !keep_alive) {
                                  self->close();
                                  // Only a 413 sets m_draining; after a successful write, unread
                                  // client data is drained so the answer is not lost to a reset.
                                  if (!ec && self->m_draining)
                                      self->drain();
                                  return;
                              }
                              // On keep-alive, the next request is read with a new parser and the
                              // header timeout.
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        // Only the send side is shut so the client still gets a clean end of stream; the socket
        // itself closes when the session is destroyed.
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Shared with the WebSocket that may take this connection over.
    std::shared_ptr<ConnectionCount const> m_counted = std::make_shared<ConnectionCount const>();
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    HttpServer& m_server;
    App& m_app;
    asio::thread_pool& m_workers;
    asio::thread_pool& m_auth_workers;
    asio::thread_pool& m_channel_workers;
    std::string m_remote;
    bool m_draining = false;
    std::vector<char> m_drain_buffer;
    std::size_t m_drained = 0;
};

struct Acceptor {
    tcp::acceptor& acceptor;
    asio::io_context& io;
    HttpServer& server;
    App& app;
    asio::thread_pool& workers;
    asio::thread_pool& auth_workers;
    asio::thread_pool& channel_workers;
    int max_connections;
    // One timer reused for every back-off wait of the accept loop.
    asio::steady_timer backoff;
};

void accept_loop(std::shared_ptr<Acceptor> a) {
    // Each accepted socket gets its own strand, on which all of its session's handlers run.
    a->acceptor.async_accept(asio::make_strand(a->io), [a](beast::error_code ec, tcp::socket socket) {
        // Once run closes the acceptor on a signal, the pending accept completes here and the loop
        // ends.
        if (!a->acceptor.is_open())
            return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec.value() == ENFILE) {
            // Out of descriptors: the pending connection stays in the queue,
            // and accepting again at once would only spin. Wait for some to close.
            a->backoff.expires_after(std::chrono::milliseconds(100));
            a->backoff.async_wait([a](beast::error_code) { accept_loop(a); });
            return;
        }
        if (!ec) {
            // Over the cap, the socket is closed without a reply and accepting goes on.
            if (g_open_connections.load() >= a->max_connections) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                // Disables Nagle's delay for small answers; a failure is ignored.
                socket.set_option(tcp::no_delay(true), ec);
                std::make_shared<HttpSession>(std::move(socket), a->server, a->app, a->workers,
                                              a->auth_workers, a->channel_workers)
                    ->start();
            }
        }
        // Any other accept error is skipped and the next accept starts.
        accept_loop(a);
    });
}

} // namespace

std::size_t body_limit_for(Config const& config, std::string_view method, std::string_view target) {
    // Order matters: the exact /api/desktop paths must come before the /api/desktop/ prefix, or
    // they would get 64 KiB.
    constexpr std::size_t KiB = 1024, MiB = 1024 * 1024;
    auto path = target.substr(0, target.find('?'));
    auto starts = [&](std::string_view prefix) { return path.substr(0, prefix.size()) == prefix; };
    std::size_t limit = 16 * KiB; // pages, /health and anything unknown carry no body
    if (starts("/rest/v1/"))
        limit = config.max_body_bytes; // whole sketches with their layers
    else if (path == "/api/desktop/support")
        limit = 8 * MiB; // a 5 MB picture as base64 and the form's text
    else if (path == "/api/desktop/share-still")
        limit = 8 * MiB; // a still of at most 1920 pixels a side and its thumbnail
    else if (path == "/api/desktop/account")
        limit = 2 * MiB; // a 1 MB photo as base64
    else if (starts("/api/desktop/"))
        limit = 64 * KiB;
    else if (starts("/realtime/v1/api/broadcast"))
        limit = 1 * MiB;
    else if (starts("/auth/v1/"))
        limit = 64 * KiB;
    // Requests that carry no body are held to 16 KiB whatever the path, e.g. GET /rest/v1/x.
    if (method == "GET" || method == "HEAD" || method == "OPTIONS")
        limit = std::min(limit, 16 * KiB);
    // The configured maximum caps everything, e.g. with max_body_bytes at 4 MiB the 8 MiB support
    // limit becomes 4 MiB.
    return std::min(limit, config.max_body_bytes);
}

HttpServer::HttpServer(App& app, Schema schema)
    : m_app(app), m_schema(std::move(schema)), m_workers(static_cast<std::size_t>(app.config.worker_threads)),
      m_auth_workers(16), m_channel_workers(1) {}

Response HttpServer::route(Request const& req) {
    // Every exception is caught below, so route always returns an answer.
    try {
        if (req.method == "OPTIONS")
            return preflight();
        std::string const& p = req.path;
        if (p == "/health") {
            bool db = false;
            try {
                // Waits at most 2 seconds for a connection; any DbError, including a busy pool,
                // reports the database as down with 503.
                auto lease = m_app.pool->acquire(std::chrono::milliseconds(2000));
                lease->exec("select 1");
                db = true;
            } catch (DbError const&) {
            }
            return json_response(db ? 200 : 503, {{"ok", db}, {"database", db ? "up" : "down"}});
        }
        // These two auth pages are opened in a browser and skip the API key check.
        bool browser_page = p == "/auth/v1/authorize" || p == "/auth/v1/verify";
        if ((p.rfind("/auth/v1/", 0) == 0 || p.rfind("/rest/v1/", 0) == 0 ||
             p.rfind("/realtime/v1/", 0) == 0) &&
            !browser_page && !has_valid_apikey(m_app, req))
            return json_response(401, {{"message", req.header("apikey").empty() && !req.query_value("apikey")
                                                       ? "No API key found in request"
                                                       : "Invalid API key"}});
        if (p.rfind("/auth/v1/", 0) == 0)
            return handle_auth(m_app, req);
        if (p.rfind("/rest/v1/", 0) == 0)
            return handle_rest(m_app, m_schema, req);
        if (p.rfind("/realtime/v1/api/broadcast", 0) == 0)
            return handle_broadcast_api(m_app, req);
        if (p.rfind("/api/desktop/", 0) == 0)
            return handle_web_api(m_app, req);
        if (p == "/desktop/update.json" || p.rfind("/desktop/releases/", 0) == 0)
            return handle_releases(m_app, req);
        if (p.rfind("/view/", 0) == 0 || p.rfind("/sketch/live/", 0) == 0 || p == "/desktop/update.json" ||
            p == "/")
            return handle_page(m_app, req);
        return json_response(404, {{"message", "Not found"}});
    } catch (DbError const& e) {
        // An unavailable database, including a busy pool, becomes 503 with code PGRST000 whatever
        // code the error carried.
        if (e.unavailable)
            return json_response(503, {{"code", "PGRST000"},
                                       {"message", "Database unavailable: " + std::string(e.what())},
                                       {"error", "The Pennymoth server cannot reach its database."},
                                       {"details", nullptr},
                                       {"hint", nullptr}});
        std::cerr << "[pennymoth] " << req.method << " " << req.path << ": " << e.what() << "\n";
        // Other database errors are logged and answered with 500 carrying their SQLSTATE.
        return json_response(
            500, {{"code", e.sqlstate}, {"message", e.what()}, {"error", "Something went wrong."}});
    } catch (std::exception const& e) {
        std::cerr << "[pennymoth] " << req.method << " " << req.path << ": " << e.what() << "\n";
        return json_response(500, {{"message", "Internal error"}, {"error", "Something went wrong."}});
    }
}

void HttpServer::run() {
    tcp::endpoint endpoint(asio::ip::make_address(m_app.config.listen_address), m_app.config.port);
    tcp::acceptor acceptor(m_io);
    acceptor.open(endpoint.protocol());
    // Lets the server bind again at once after a restart despite sockets in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    // Connections past the cap, or past what the descriptor limit leaves
    // after the database pool and some spare, are closed on arrival.
    int max_connections = m_app.config.max_connections;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        // For example, with 1024 descriptors and a pool of 10, room is 950, so a configured 2000
        // becomes 950; the result never goes below 16.
        long room = static_cast<long>(files.rlim_cur) - m_app.config.db_pool_size - 64;
        max_connections = static_cast<int>(std::max(16L, std::min<long>(max_connections, room)));
    }
    // The Acceptor refers to the local acceptor, which stays alive because m_io.run below blocks
    // until the loop stops.
    accept_loop(
        std::make_shared<Acceptor>(Acceptor{acceptor, m_io, *this, m_app, m_workers, m_auth_workers,
                                            m_channel_workers, max_connections, asio::steady_timer(m_io)}));

    asio::signal_set signals(m_io, SIGINT, SIGTERM);
    // Closing the acceptor ends the accept loop and stopping m_io makes run return, so requests
    // still pending are dropped.
    signals.async_wait([&](beast::error_code, int) {
        beast::error_code ignored;
        acceptor.close(ignored);
        m_io.stop();
    });
    std::cerr << "[pennymoth] listening on " << m_app.config.listen_address << ":" << m_app.config.port
              << "\n";
    std::vector<std::thread> threads;
    for (int i = 0; i < 0; ++i)
        threads.emplace_back([this] { m_io.run(); });
    m_io.run();
    for (auto& t : threads)
        t.join();
    // Worker pools are stopped and joined only after the I/O loop returns.
    m_workers.stop();
    m_workers.join();
    m_auth_workers.stop();
    m_auth_workers.join();
    m_channel_workers.stop();
    m_channel_workers.join();
}

} // namespace pm
