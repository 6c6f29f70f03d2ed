#include "realtime_socket.h"

#include "realtime_hub.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <iostream>

namespace pm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::atomic<std::uint64_t> g_next_connection{1};

// Messages read but not yet handled; past this the socket is not read until
// the backlog halves, so a flooding client waits on its own TCP window.
constexpr int k_max_backlog = 64;

class WsSession : public RtConnection, public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(tcp::socket socket, std::shared_ptr<Hub> hub, asio::thread_pool& workers, Vsn vsn,
              std::shared_ptr<void const> counted)
        : m_ws(std::move(socket)), m_hub(std::move(hub)), m_serial(asio::make_strand(workers)), m_vsn(vsn),
          m_id(g_next_connection++), m_max_out(m_hub->limits().max_outbound_bytes),
          m_counted(std::move(counted)) {}

    void start(http::request<http::string_body> req) {
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A frame is one message: its payload plus the names and refs around it.
        m_ws.read_message_max(m_hub->limits().max_payload_bytes + 64 * 1024);
        m_ws.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
    }

    void send_text(std::shared_ptr<std::string const> m) override { queue(std::move(m), false); }
    void send_binary(std::shared_ptr<std::string const> m) override { queue(std::move(m), true); }
    Vsn vsn() const override { return m_vsn; }
    std::uint64_t id() const override { return m_id; }
    void close() override {
        asio::post(m_ws.get_executor(), [self = shared_from_this()] {
            if (self->m_closed)
                return;
            std::cerr << "[pennymoth] realtime: closing a socket far over its limits\n";
            self->m_out.clear();
            beast::error_code ignored;
            beast::get_lowest_layer(self->m_ws).socket().close(ignored);
            self->closed();
        });
    }

  private:
    void on_accept(beast::error_code ec) {
        if (ec)
            return;
        read();
    }

    void read() {
        m_ws.async_read(m_buffer, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) {
            closed();
            return;
        }
        bool binary = m_ws.got_binary();
        std::string data = beast::buffers_to_string(m_buffer.data());
        m_buffer.consume(m_buffer.size());
        // Messages of one socket are handled in order. Broadcasts never wait on
        // anything, so when nothing of this socket is queued they go out at
        // once from the network thread; everything else is handled on the
        // channel workers.
        if (binary && m_queued.load() == 0) {
            dispatch(binary, data);
        } else if (!binary && answer_heartbeat(data)) {
            // Answered at once: a heartbeat must not wait behind another
            // socket's backlog on the channel workers.
        } else if (++m_queued >= k_max_backlog) {
            m_paused = true;
            post_dispatch(binary, std::move(data));
            return; // resumed by the workers once the backlog drains
        } else {
            post_dispatch(binary, std::move(data));
        }
        read();
    }

    bool answer_heartbeat(std::string const& data) {
        if (data.size() > 256 || data.find("\"phoenix\"") == std::string::npos)
            return false;
        auto m = decode_text(data, m_vsn);
        if (!m || m->topic != "phoenix")
            return false;
        m_hub->handle(std::static_pointer_cast<RtConnection>(shared_from_this()), *m);
        return true;
    }

    void post_dispatch(bool binary, std::string data) {
        asio::post(m_serial, [self = shared_from_this(), binary, data = std::move(data)] {
            self->dispatch(binary, data);
            if (--self->m_queued <= k_max_backlog / 2 && self->m_paused.exchange(false))
                asio::post(self->m_ws.get_executor(), [self] {
                    if (!self->m_closed)
                        self->read();
                });
        });
    }

    void dispatch(bool binary, std::string const& data) {
        auto self = std::static_pointer_cast<RtConnection>(shared_from_this());
        try {
            if (binary) {
                if (auto b = decode_push(data))
                    m_hub->handle_broadcast(self, std::move(*b));
                return;
            }
            if (auto m = decode_text(data, m_vsn))
                m_hub->handle(self, *m);
        } catch (std::exception const& e) {
            std::cerr << "[pennymoth] realtime: message failed: " << e.what() << "\n";
        }
    }

    void closed() {
        if (m_closed.exchange(true))
            return;
        asio::post(m_serial, [self = shared_from_this()] { self->m_hub->disconnected(self->m_id); });
    }

    void queue(std::shared_ptr<std::string const> m, bool binary) {
        asio::post(m_ws.get_executor(), [self = shared_from_this(), m = std::move(m), binary]() mutable {
            if (self->m_closed)
                return;
            // A client that stops reading is dropped rather than buffered
            // without bound; it reconnects and rejoins when it reads again.
            self->m_out_bytes += m->size();
            if (self->m_out_bytes > self->m_max_out) {
                std::cerr << "[pennymoth] realtime: closing a socket that does not read ("
                          << self->m_out_bytes << " bytes unsent)\n";
                self->m_out.clear();
                beast::error_code ignored;
                beast::get_lowest_layer(self->m_ws).socket().close(ignored);
                self->closed();
                return;
            }
            self->m_out.emplace_back(std::move(m), binary);
            if (!self->m_writing)
                self->write();
        });
    }

    // Frames go straight to the socket, everything queued in one write: under
    // load a client is sent many small broadcasts a millisecond, and one
    // system call per frame is what limits the server then. Beast writes to
    // this socket only to answer a client's ping or close; the client library
    // sends no pings, and after a close nothing more is read.
    void write() {
        std::size_t n = std::min<std::size_t>(m_out.size(), 256);
        m_in_flight.assign(std::make_move_iterator(m_out.begin()),
                           std::make_move_iterator(m_out.begin() + static_cast<long>(n)));
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(n));
        m_headers.clear();
        std::vector<std::size_t> header_at;
        for (auto const& [msg, binary] : m_in_flight) {
            header_at.push_back(m_headers.size());
            m_headers += websocket_frame_header(msg->size(), binary);
        }
        header_at.push_back(m_headers.size());
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            buffers.emplace_back(m_headers.data() + header_at[i], header_at[i + 1] - header_at[i]);
            buffers.emplace_back(m_in_flight[i].first->data(), m_in_flight[i].first->size());
        }
        m_writing = true;
        asio::async_write(beast::get_lowest_layer(m_ws), buffers,
                          beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        m_writing = false;
        for (auto const& [msg, binary] : m_in_flight)
            m_out_bytes -= msg->size();
        m_in_flight.clear();
        if (ec) {
            m_out.clear();
            m_out_bytes = 0;
            closed();
            return;
        }
        if (!m_out.empty())
            write();
    }

    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    std::shared_ptr<Hub> m_hub;
    asio::strand<asio::thread_pool::executor_type> m_serial;
    Vsn m_vsn;
    std::uint64_t m_id;
    std::size_t m_max_out;
    std::shared_ptr<void const> m_counted;
    std::size_t m_out_bytes = 0; // queued and in flight, on the socket's executor only
    std::deque<std::pair<std::shared_ptr<std::string const>, bool>> m_out;
    std::vector<std::pair<std::shared_ptr<std::string const>, bool>> m_in_flight;
    std::string m_headers;
    bool m_writing = false;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_queued{0};
};

} // namespace

void start_realtime_socket(tcp::socket socket, std::shared_ptr<Hub> hub, asio::thread_pool& serial_workers,
                           Vsn vsn, http::request<http::string_body> req,
                           std::shared_ptr<void const> counted) {
    std::make_shared<WsSession>(std::move(socket), std::move(hub), serial_workers, vsn, std::move(counted))
        ->start(std::move(req));
}

} // namespace pm
