/*
 * Tests the loopback listener that receives the sign-in redirect, covering both the pure functions
 * that pick an answer from raw request bytes and the socket server itself. decide_callback_answer
 * splits the request line after lossy UTF-8 decoding. It returns either the fixed signed-in answer
 * with a callback address or the fixed 404. RunningListener binds a free port, runs serve_forever
 * on its own thread and records each reported address under a mutex, so tests can drive it with
 * plain client sockets and read the events afterwards.
 */
#include "oauth/callback_listener.h"
#include "oauth/callback_request.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pm::desktop;

namespace {

std::span<char const> bytes_of(std::string_view text) {
    return {text.data(), text.size()};
}

// Header part of the signed-in answer. The page body follows it, and its Content-Length must equal
// the page size checked below.
std::string const kExpectedSignedInAnswer = "HTTP/1.1 200 OK\r\n"
                                            "Content-Type: text/html; charset=utf-8\r\n"
                                            "Content-Length: 491\r\n"
                                            "Connection: close\r\n"
                                            "Cache-Control: no-store\r\n"
                                            "\r\n";

// A listener on a free port serving in the background; records callbacks.
class RunningListener {
  public:
    explicit RunningListener(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                             std::size_t max_connections = 32) {
        // Port 0 lets the system choose a free port so tests never clash, and port() then reports
        // the one actually bound.
        auto bound = CallbackListener::bind(
            {.address = "127.0.0.1", .port = 0, .io_timeout = timeout, .max_connections = max_connections});
        EXPECT_TRUE(bound.ok());
        m_listener.emplace(std::move(bound.value()));
        m_port = m_listener->port();
        // serve_forever blocks, so it runs on a separate thread. The callback runs there too,
        // which is why it takes m_mutex while the test thread reads m_events.
        m_thread = std::thread([this] {
            m_listener->serve_forever([this](std::string const& address) {
                std::lock_guard lock(m_mutex);
                m_events.push_back(address);
            });
        });
    }
    ~RunningListener() {
        // stop comes first so that serve_forever can return and the join can finish.
        m_listener->stop();
        m_thread.join();
    }

    // A connected socket that has sent nothing.
    int connect_idle() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    // Connects, sends `request` (nothing when empty), and reads to the end.
    std::string exchange(std::string_view request, bool send_nothing = false) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return "<no connection>";
        }
        // With send_nothing the connection stays silent, an empty request half-closes so the
        // server sees end of stream, and any other request is sent as-is. The read loop then
        // collects bytes until the server closes or resets.
        if (!send_nothing && !request.empty())
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // A silent client keeps its side open: only the server's time-out
        // can end the exchange.
        if (request.empty() && !send_nothing)
            ::shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return answer;
    }

    // Polls up to 50 times, 2 ms apart, stops as soon as any event is recorded, and returns a copy
    // taken under the lock.
    std::vector<std::string> events() {
        // The callback runs after the answer is sent; give it a moment.
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(m_mutex);
            if (!m_events.empty())
                break;
        }
        std::lock_guard lock(m_mutex);
        return m_events;
    }

  private:
    std::optional<CallbackListener> m_listener;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

} // namespace

TEST(CallbackAnswers, AreExactlyTheFixedBytes) {
    // 491 is the Content-Length value in the header above, so header and body stay consistent.
    EXPECT_EQ(signed_in_page().size(), 491u);
    EXPECT_EQ(signed_in_answer(), kExpectedSignedInAnswer + std::string(signed_in_page()));
    EXPECT_NE(signed_in_page().find("You're signed in"), std::string_view::npos);
    EXPECT_NE(signed_in_page().find("You can close this tab and return to Pennymoth."),
              std::string_view::npos);
    EXPECT_EQ(not_found_answer(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(CallbackAnswers, TargetPrefixDecidesBetweenCallbackAndNotFound) {
    struct Case {
        std::string request;
        std::optional<std::string> address;
    };
    Case const cases[] = {
        {"GET /callback?code=abc HTTP/1.1\r\nHost: x\r\n\r\n", "http://127.0.0.1:19847/callback?code=abc"},
        {"GET /callbackfoo HTTP/1.1\r\n\r\n", "http://127.0.0.1:19847/callbackfoo"},
        {"POST /callback#frag=1 HTTP/1.1\n", "http://127.0.0.1:19847/callback#frag=1"},
        {"  GET\t/callback  ", "http://127.0.0.1:19847/callback"},
        {"GET / HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET\r\n/callback", std::nullopt},
        {"/callback", std::nullopt},
        {"GET /Callback HTTP/1.1\r\n", std::nullopt},
        {"\xFF\xFE /callback\xFF x", "http://127.0.0.1:19847/callback\xEF\xBF\xBD"},
        {"GET\xC2\xA0/callback?a=1\xE3\x80\x80HTTP/1.1", "http://127.0.0.1:19847/callback?a=1"},
        {"GET /callback?q=\xC3\xA9 HTTP/1.1", "http://127.0.0.1:19847/callback?q=\xC3\xA9"},
        {std::string("GET /call\0back", 14), std::nullopt},
    };
    // A decision carries a callback address only together with the signed-in answer; otherwise the
    // answer is the 404.
    for (auto const& c : cases) {
        auto decision = decide_callback_answer(bytes_of(c.request));
        EXPECT_EQ(decision.callback_address, c.address) << c.request;
        EXPECT_EQ(decision.answer, c.address ? signed_in_answer() : std::string(not_found_answer()));
    }
}

TEST(CallbackAnswers, LossyUtf8ReplacesEachBrokenSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A sequence cut short collapses into one replacement. The rejected three- and four-byte
    // sequences instead give one replacement per byte, which is what the repeated runs in the
    // expected outputs count.
    Case const cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD"},
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_utf8_lossy(bytes_of(c.in)), c.out);
}

TEST(CallbackListener, AnswersOverTheSocketAndEmitsOneEventPerCallback) {
    RunningListener listener;
    // Two callbacks and one other path are sent, and only the two callbacks appear as events, in
    // the order received.
    EXPECT_EQ(listener.exchange("GET /callback?code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              signed_in_answer());
    EXPECT_EQ(listener.exchange("GET /callback?code=def HTTP/1.1\r\n\r\n"), signed_in_answer());
    EXPECT_EQ(listener.exchange("GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found_answer());
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"http://127.0.0.1:19847/callback?code=abc",
                                                           "http://127.0.0.1:19847/callback?code=def"}));
}

TEST(CallbackListener, SurvivesSilentGarbageAndOversizedClients) {
    RunningListener listener(std::chrono::milliseconds(200));
    // Connected but silent: timed out and closed without an answer.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(listener.exchange("x", /*send_nothing=*/true), "");
    // The lower bound of 150 ms against a 200 ms time-out leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // Binary junk is answered with a 404 rather than a dropped connection.
    EXPECT_EQ(listener.exchange(std::string("\x00\x01\x02\xFF\xFE garbage", 14)), not_found_answer());
    std::string huge = "GET /callback?big=" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n";
    std::string answer = listener.exchange(huge);
    EXPECT_EQ(answer, signed_in_answer());
    // Fifty further connections all still get an answer, so earlier bad clients left nothing
    // behind that blocks new ones.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(listener.exchange("GET / HTTP/1.1\r\n\r\n"), not_found_answer());
    EXPECT_EQ(listener.exchange("GET /callback HTTP/1.1\r\n\r\n"), signed_in_answer());
    auto events = listener.events();
    ASSERT_EQ(events.size(), 2u);
    // Only the first 8192 bytes were looked at, so the target is cut short.
    EXPECT_EQ(events[0].size(), std::string("http://127.0.0.1:19847").size() + 8192 - 4);
    EXPECT_EQ(events[1], "http://127.0.0.1:19847/callback");
}

TEST(CallbackListener, IdleConnectionsDoNotHoldUpTheRealCallback) {
    // Long time-outs: served one after another, the callback would wait
    // for six of them.
    RunningListener listener(std::chrono::milliseconds(30000));
    std::vector<int> idle;
    for (int i = 0; i < 6; ++i)
        idle.push_back(listener.connect_idle());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(listener.exchange("GET /callback?code=real HTTP/1.1\r\n\r\n"), signed_in_answer());
    // Ten seconds is far below the 180 s that six 30 s time-outs in a row would take, so passing
    // shows idle connections are waited on side by side.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(listener.events(), std::vector<std::string>{"http://127.0.0.1:19847/callback?code=real"});
    // An idle client that finally speaks still gets its answer.
    std::string request = "GET /favicon.ico HTTP/1.1\r\n\r\n";
    ::send(idle[0], request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[256];
    ssize_t n = ::recv(idle[0], buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))), not_found_answer());
    for (int fd : idle)
        ::close(fd);
}

TEST(CallbackListener, AFullHouseClosesTheOldestConnection) {
    // Three idle clients fill the limit of three. The exchange below is a fourth connection and
    // forces an eviction.
    RunningListener listener(std::chrono::milliseconds(30000), /*max_connections=*/3);
    int oldest = listener.connect_idle();
    int second = listener.connect_idle();
    int third = listener.connect_idle();
    EXPECT_EQ(listener.exchange("GET /callback?code=x HTTP/1.1\r\n\r\n"), signed_in_answer());
    // Closed without an answer (end of stream, or a reset).
    char byte;
    EXPECT_LE(::recv(oldest, &byte, 1, 0), 0);
    // A 200 ms receive time-out makes a still-waiting socket return -1 with EAGAIN instead of
    // blocking. This separates the open third connection from the closed oldest one.
    timeval short_wait{.tv_sec = 0, .tv_usec = 200000};
    ::setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    errno = 0;
    EXPECT_EQ(::recv(third, &byte, 1, 0), -1); // still open, waiting for its request
    EXPECT_EQ(errno, EAGAIN);
    for (int fd : {oldest, second, third})
        ::close(fd);
}

TEST(CallbackListener, ASecondBindOnATakenPortFails) {
    auto first = CallbackListener::bind({.address = "127.0.0.1", .port = 0});
    ASSERT_TRUE(first.ok());
    auto second = CallbackListener::bind({.address = "127.0.0.1", .port = first.value().port()});
    ASSERT_FALSE(second.ok());
    // The text is the system's message for the bind error, passed through unchanged.
    EXPECT_EQ(second.error_text(), "Address already in use");
}
