#include "oauth/callback_listener.h"

#include "lib/log.h"
#include "oauth/callback_request.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pm::desktop {

Result<CallbackListener> CallbackListener::bind(CallbackListenerOptions options) {
    using R = Result<CallbackListener>;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &addr.sin_addr) != 1)
        return R::error("invalid bind address");

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return R::error(std::strerror(errno));
    // Lets a restarted copy bind straight away while old connections linger
    // in TIME_WAIT; a port another process listens on still fails.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int code = errno;
        ::close(fd);
        return R::error(std::strerror(code));
    }
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return CallbackListener(fd, ntohs(addr.sin_port), options.io_timeout);
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : m_fd(other.m_fd), m_port(other.m_port), m_timeout(other.m_timeout) {
    other.m_fd = -1;
}

CallbackListener::~CallbackListener() {
    if (m_fd >= 0)
        ::close(m_fd);
}

static void send_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void CallbackListener::serve_one(OnCallback const& on_callback) {
    int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;

    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(m_timeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((m_timeout.count() % 1000) * 1000);
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    // One read: whatever the first segment brings decides the answer.
    std::vector<char> buffer(kCallbackRequestLimit, 0);
    ssize_t n;
    do {
        n = ::recv(client, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        ::close(client);
        return;
    }

    auto decision = decide_callback_answer(std::span<char const>(buffer.data(), static_cast<size_t>(n)));
    send_all(client, decision.answer);
    ::close(client);
    if (decision.callback_address && on_callback)
        on_callback(*decision.callback_address);
}

void CallbackListener::serve_forever(OnCallback const& on_callback) {
    for (;;) {
        serve_one(on_callback);
    }
}

namespace {

struct ThreadStart {
    CallbackListener::OnCallback on_callback;
};

void* run_listener(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    auto listener = CallbackListener::bind({});
    if (!listener.ok()) {
        log_line("OAuth callback server could not bind " + std::string(kCallbackBindAddress) + ":" +
                 std::to_string(kCallbackPort) + ": " + listener.error_text());
        return nullptr;
    }
    log_line("OAuth callback listening on " + std::string(kRedirectAddress));
    listener.value().serve_forever(start->on_callback);
    return nullptr;
}

} // namespace

void start_callback_listener_thread(CallbackListener::OnCallback on_callback) {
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
