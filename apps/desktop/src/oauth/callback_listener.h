#pragma once

#include "lib/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace pm::desktop {

struct CallbackListenerOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 19847; // 0 picks a free port (tests)
    // How long a connection may take to send its request, and then to take
    // the answer. Connections are served side by side, so an idle one only
    // holds its own slot.
    std::chrono::milliseconds io_timeout{5000};
    // Connections open at once; a new one beyond this closes the oldest, so
    // idle clients cannot keep the real callback out.
    std::size_t max_connections = 32;
};

// The loopback listener for the browser's return from sign-in. Serves its
// connections concurrently on one thread, for the life of the process.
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

    unsigned short port() const;

    // Accepts and answers connections until stop() is called.
    void serve_forever(OnCallback on_callback);
    // Safe from any thread: ends serve_forever, dropping open connections.
    void stop();

    struct State;

  private:
    explicit CallbackListener(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The set-up step's listener: binds 127.0.0.1:19847 on a thread named
// "oauth-callback", logs the outcome, and serves for ever. A thread that
// cannot be started is fatal.
void start_callback_listener_thread(CallbackListener::OnCallback on_callback);

} // namespace pm::desktop
