#pragma once

#include "app.h"
#include "http_util.h"
#include "rest_query.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace pm {

class Hub;

// The largest body a request to `target` may carry: each endpoint gets what
// its content needs (see server/README.md).
std::size_t body_limit_for(Config const&, std::string_view method, std::string_view target);

// The one listening socket: HTTP requests go to the router on the worker
// pool (they may wait on the database); WebSocket upgrades on the realtime
// path become channel connections.
class HttpServer {
  public:
    HttpServer(App&, Schema);
    void run(); // blocks until SIGINT or SIGTERM

    Response route(Request const&);

  private:
    App& m_app;
    Schema m_schema;
    boost::asio::io_context m_io;
    boost::asio::thread_pool m_workers;
    // Sign-in and sign-up, which hash passwords. Many threads, because most of
    // them wait for the one hashing slot; what they do first (the rate
    // limits) then still happens at once.
    boost::asio::thread_pool m_auth_workers;
    // Channel messages get threads of their own, so slow requests (password
    // hashing, big writes) never hold up live drawing.
    boost::asio::thread_pool m_channel_workers;
};

} // namespace pm
