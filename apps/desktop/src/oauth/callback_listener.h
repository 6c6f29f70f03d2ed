#pragma once

#include "lib/result.h"

#include <chrono>
#include <functional>
#include <string>

namespace pm::desktop {

struct CallbackListenerOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 19847; // 0 picks a free port (tests)
    std::chrono::milliseconds io_timeout{5000};
};

// The loopback listener for the browser's return from sign-in. Serves one
// connection at a time, for the life of the process.
class CallbackListener {
  public:
    // Runs on the listener thread after the answer has been sent, with the
    // full callback address.
    using OnCallback = std::function<void(std::string const& address)>;

    // Binds; the error text is the operating system's.
    static Result<CallbackListener> bind(CallbackListenerOptions options);

    CallbackListener(CallbackListener&&) noexcept;
    CallbackListener& operator=(CallbackListener&&) = delete;
    ~CallbackListener();

    unsigned short port() const { return m_port; }

    // Accepts and answers connections until the socket is closed.
    void serve_forever(OnCallback const& on_callback);
    // Accepts and answers exactly one connection.
    void serve_one(OnCallback const& on_callback);

  private:
    CallbackListener(int fd, unsigned short port, std::chrono::milliseconds timeout)
        : m_fd(fd), m_port(port), m_timeout(timeout) {}

    int m_fd = -1;
    unsigned short m_port = 0;
    std::chrono::milliseconds m_timeout;
};

// The set-up step's listener: binds 127.0.0.1:19847 on a thread named
// "oauth-callback", logs the outcome, and serves for ever. A thread that
// cannot be started is fatal.
void start_callback_listener_thread(CallbackListener::OnCallback on_callback);

} // namespace pm::desktop
