#pragma once

#include "realtime_codec.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>

#include <memory>

namespace pm {

class Hub;

// Takes over an upgraded connection as a realtime socket: frames in are
// handled in order on `serial_workers` (joins never wait there), frames out
// are batched; a socket that stops reading is closed once its unsent output
// passes the hub's byte limit. `counted` is held as long as the socket is
// open, so the socket keeps its place under the server's connection cap.
void start_realtime_socket(boost::asio::ip::tcp::socket, std::shared_ptr<Hub>,
                           boost::asio::thread_pool& serial_workers, Vsn,
                           boost::beast::http::request<boost::beast::http::string_body>,
                           std::shared_ptr<void const> counted);

} // namespace pm
