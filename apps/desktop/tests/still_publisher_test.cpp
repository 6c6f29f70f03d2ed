#include "share_still/still_publisher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pm::desktop;

namespace {

// Answers one HTTP request with a fixed status and body, and keeps what it
// received.
class StubService {
  public:
    StubService(int status, std::string body) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 1);
        socklen_t length = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this, status, body] {
            int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[65536];
            for (;;) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                m_request.append(buffer, static_cast<size_t>(n));
                auto head_end = m_request.find("\r\n\r\n");
                if (head_end == std::string::npos)
                    continue;
                auto length_at = m_request.find("Content-Length: ");
                size_t content_length =
                    length_at == std::string::npos ? 0 : std::stoul(m_request.substr(length_at + 16));
                if (m_request.size() >= head_end + 4 + content_length)
                    break;
            }
            std::string answer =
                "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~StubService() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    std::string const& request() const { return m_request; }

  private:
    int m_fd = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::string m_request;
};

StillRequest valid_request() {
    return {.local_key = "local-abc",
            .title = "Moths",
            .width = 1920,
            .height = 1080,
            .snapshot = "data:image/jpeg;base64,/9j/",
            .thumbnail = "data:image/png;base64,iVBOR",
            .rotate_token = true,
            .user_id = "user-1",
            .updated_at = "2024-05-01T10:00:00.000Z"};
}

} // namespace

TEST(StillPublisher, RefusesStillsWithoutTheLocalKeyOrAnImageSnapshot) {
    StillPublisher publisher("http://127.0.0.1:9");
    struct Case {
        std::string local_key;
        std::string snapshot;
    };
    Case const cases[] = {{"", "data:image/jpeg;base64,x"},
                          {"sketch-1", "data:image/jpeg;base64,x"},
                          {"local-a", "data:text/plain;base64,x"},
                          {"local-a", ""}};
    for (auto const& c : cases) {
        auto request = valid_request();
        request.local_key = c.local_key;
        request.snapshot = c.snapshot;
        EXPECT_EQ(publisher.publish(request).error_text(), "Invalid still")
            << c.local_key << " " << c.snapshot;
    }
}

TEST(StillPublisher, PostsTheStillAndAnswersTheServiceLink) {
    StubService service(
        200, R"({"enabled":true,"token":"tok123","url":"https://p.app/view/tok123","viewCount":4})");
    auto link = StillPublisher(service.url()).publish(valid_request());
    ASSERT_TRUE(link.ok()) << link.error_text();
    EXPECT_EQ(link.value().dump(),
              R"({"enabled":true,"token":"tok123","url":"https://p.app/view/tok123","viewCount":4})");

    auto const& request = service.request();
    EXPECT_EQ(request.rfind("POST /api/desktop/share-still HTTP/1.1\r\n", 0), 0u) << request;
    auto body = nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4));
    EXPECT_EQ(body["localKey"], "local-abc");
    EXPECT_EQ(body["width"], 1920);
    EXPECT_EQ(body["rotateToken"], true);
    EXPECT_EQ(body["snapshot"], "data:image/jpeg;base64,/9j/");
}

TEST(StillPublisher, AnyUnusableAnswerIsTheUnavailableText) {
    struct Case {
        int status;
        std::string body;
    };
    Case const cases[] = {
        {500, R"({"error":"boom"})"},
        {200, R"({"error":"Not signed in"})"},
        {200, "<html>bad gateway</html>"},
        {200, R"({"enabled":true,"token":"t"})"},
        {401, R"({"enabled":true,"token":"t","url":"https://x/view/t","viewCount":0})"},
    };
    for (auto const& c : cases) {
        StubService service(c.status, c.body);
        EXPECT_EQ(StillPublisher(service.url()).publish(valid_request()).error_text(),
                  "Could not create a view-only link (Pennymoth API unavailable).")
            << c.status << " " << c.body;
    }
    // Nothing listening at all.
    EXPECT_EQ(StillPublisher("http://127.0.0.1:9").publish(valid_request()).error_text(),
              "Could not create a view-only link (Pennymoth API unavailable).");
}
