#include "http_server.h"

#include "auth_api.h"
#include "pages.h"
#include "realtime_hub.h"
#include "realtime_socket.h"
#include "rest_api.h"
#include "web_api.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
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
    r.set("Access-Control-Allow-Origin", "*");
    r.set("Access-Control-Expose-Headers",
          "Content-Range, Content-Location, Range-Unit, X-Supabase-Api-Version, X-Total-Count, Link");
}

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

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, HttpServer& server, App& app, asio::thread_pool& workers,
                asio::thread_pool& channel_workers)
        : m_stream(std::move(socket)), m_server(server), m_app(app), m_workers(workers),
          m_channel_workers(channel_workers) {}

    void start() { read(); }

  private:
    void read() {
        m_parser.emplace();
        m_parser->body_limit(m_app.config.max_body_bytes);
        m_parser->header_limit(64 * 1024);
        m_stream.expires_after(std::chrono::seconds(120));
        http::async_read(m_stream, m_buffer, *m_parser,
                         beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::connection_reset) {
            close();
            return;
        }
        if (ec == http::error::body_limit) {
            auto r = json_response(413, {{"code", "PGRST413"},
                                         {"message", "Payload too large"},
                                         {"details", nullptr},
                                         {"hint", nullptr}});
            add_cors(r);
            respond(std::move(r), false);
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
        r.path = url_decode(target.substr(0, q), false);
        if (q != std::string::npos) {
            r.raw_query = target.substr(q + 1);
            r.query = parse_query(r.raw_query);
        }
        for (auto const& f : req) {
            std::string name(f.name_string());
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = std::string(f.value());
        }
        r.body = std::move(req.body());
        bool keep_alive = req.keep_alive();
        asio::post(m_workers, [self = shared_from_this(), r = std::move(r), keep_alive]() {
            Response res = self->m_server.route(r);
            add_cors(res);
            asio::post(self->m_stream.get_executor(), [self, res = std::move(res), keep_alive]() mutable {
                self->respond(std::move(res), keep_alive);
            });
        });
    }

    void upgrade(http::request<http::string_body> req) {
        std::string target(req.target());
        auto q = target.find('?');
        Request r;
        r.path = target.substr(0, q);
        if (q != std::string::npos)
            r.query = parse_query(target.substr(q + 1));
        r.headers["apikey"] = std::string(req["apikey"]);
        if (r.path != "/realtime/v1/websocket" || !has_valid_apikey(m_app, r)) {
            auto res = json_response(r.path == "/realtime/v1/websocket" ? 401 : 404,
                                     {{"message", "Invalid API key"}});
            respond(std::move(res), false);
            return;
        }
        Vsn vsn = r.query_value("vsn").value_or("1.0.0") == "2.0.0" ? Vsn::V2 : Vsn::V1;
        m_stream.expires_never();
        start_realtime_socket(m_stream.release_socket(), m_app.hub, m_channel_workers, vsn, std::move(req));
    }

    void respond(Response res, bool keep_alive) {
        auto msg = std::make_shared<http::response<http::string_body>>();
        msg->result(static_cast<unsigned>(res.status));
        msg->version(11);
        msg->set(http::field::server, "pennymoth");
        for (auto const& [k, v] : res.headers)
            msg->insert(k, v);
        msg->keep_alive(keep_alive);
        if (res.head_only) {
            msg->content_length(res.body.size());
            msg->body().clear();
        } else {
            msg->body() = std::move(res.body);
            msg->prepare_payload();
        }
        http::async_write(m_stream, *msg,
                          [self = shared_from_this(), msg, keep_alive,
                           head = res.head_only](beast::error_code ec, std::size_t) {
                              if (ec || !keep_alive) {
                                  self->close();
                                  return;
                              }
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    HttpServer& m_server;
    App& m_app;
    asio::thread_pool& m_workers;
    asio::thread_pool& m_channel_workers;
};

void accept_loop(tcp::acceptor& acceptor, asio::io_context& io, HttpServer& server, App& app,
                 asio::thread_pool& workers, asio::thread_pool& channel_workers) {
    acceptor.async_accept(asio::make_strand(io), [&](beast::error_code ec, tcp::socket socket) {
        if (!ec) {
            socket.set_option(tcp::no_delay(true));
            std::make_shared<HttpSession>(std::move(socket), server, app, workers, channel_workers)->start();
        }
        if (acceptor.is_open())
            accept_loop(acceptor, io, server, app, workers, channel_workers);
    });
}

} // namespace

HttpServer::HttpServer(App& app, Schema schema)
    : m_app(app), m_schema(std::move(schema)), m_workers(static_cast<std::size_t>(app.config.worker_threads)),
      m_channel_workers(1) {}

Response HttpServer::route(Request const& req) {
    try {
        if (req.method == "OPTIONS")
            return preflight();
        std::string const& p = req.path;
        if (p == "/health") {
            bool db = false;
            try {
                auto lease = m_app.pool->acquire(std::chrono::milliseconds(2000));
                lease->exec("select 1");
                db = true;
            } catch (DbError const&) {
            }
            return json_response(db ? 200 : 503, {{"ok", db}, {"database", db ? "up" : "down"}});
        }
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
        if (p.rfind("/view/", 0) == 0 || p.rfind("/sketch/live/", 0) == 0 || p == "/desktop/update.json" ||
            p == "/")
            return handle_page(m_app, req);
        return json_response(404, {{"message", "Not found"}});
    } catch (DbError const& e) {
        if (e.unavailable)
            return json_response(503, {{"code", "PGRST000"},
                                       {"message", "Database unavailable: " + std::string(e.what())},
                                       {"error", "The Pennymoth server cannot reach its database."},
                                       {"details", nullptr},
                                       {"hint", nullptr}});
        std::cerr << "[pennymoth] " << req.method << " " << req.path << ": " << e.what() << "\n";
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
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    accept_loop(acceptor, m_io, *this, m_app, m_workers, m_channel_workers);

    asio::signal_set signals(m_io, SIGINT, SIGTERM);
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
    m_workers.stop();
    m_workers.join();
    m_channel_workers.stop();
    m_channel_workers.join();
}

} // namespace pm
