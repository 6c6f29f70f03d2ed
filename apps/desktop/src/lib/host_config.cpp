/*
 * Builds the fixed start-up configuration from the identity constants and the build-time macros
 * above. It also offers a variant that runs the same build on a dedicated thread with an 8 MiB
 * stack. The result travels back through a ConfigJob that lives on the caller's stack, and the
 * caller joins the thread before reading it, so no locking is needed. Exceptions are caught on the
 * thread and carried back as text, so the caller can print them before exiting.
 */
#include "lib/host_config.h"

#include "lib/identity.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>

// Build settings (apps/desktop/CMakeLists.txt); the defaults keep a bare
// compile working.
#ifndef PM_APP_VERSION
#define PM_APP_VERSION "0.1.5"
#endif
#ifndef PM_UPDATE_ENDPOINT
#define PM_UPDATE_ENDPOINT "http://127.0.0.1:54321/desktop/update.json"
#endif
#ifndef PM_UPDATE_PUBLIC_KEY
#define PM_UPDATE_PUBLIC_KEY ""
#endif

namespace pm::desktop {

HostConfig build_host_config() {
    HostConfig config;
    config.product_name = kProductName;
    config.version = PM_APP_VERSION;
    config.identifier = kIdentifier;
    // The window opens at 1440 by 900 and cannot be made smaller than 960 by 600. With decorations
    // off, the platform draws no title bar or border.
    config.window = WindowConfig{
        .label = std::string(kMainWindowLabel),
        .title = std::string(kProductName),
        .entry = "index.html",
        .width = 1440,
        .height = 900,
        .min_width = 960,
        .min_height = 600,
        .decorations = false,
        .resizable = true,
    };
    config.deep_link_scheme = kDeepLinkScheme;
    config.updater = UpdaterConfig{.endpoint = PM_UPDATE_ENDPOINT, .public_key = PM_UPDATE_PUBLIC_KEY};
    return config;
}

namespace {

// Carries the outcome out of the worker thread. An empty error means config holds a finished
// build.
struct ConfigJob {
    HostConfig config;
    std::string error;
};

void* build_on_thread(void* raw) {
    auto* job = static_cast<ConfigJob*>(raw);
    try {
        job->config = build_host_config();
    } catch (std::exception const& e) {
        job->error = e.what();
    }
    return nullptr;
}

} // namespace

HostConfig build_host_config_on_large_stack() {
    ConfigJob job;
    pthread_attr_t attributes;
    pthread_t thread;
    // 8u << 20 is 8 MiB. The && chain stops at the first call that does not return 0, so a thread
    // is only created once the stack size has been accepted.
    bool created = pthread_attr_init(&attributes) == 0 &&
                   pthread_attr_setstacksize(&attributes, 8u << 20) == 0 &&
                   pthread_create(&thread, &attributes, build_on_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    // Joining before touching job is what makes the worker's writes visible here, and it keeps
    // job, which lives on this stack, alive for the whole time the thread runs.
    pthread_join(thread, nullptr);
    if (!job.error.empty()) {
        std::fprintf(stderr, "[pennymoth] could not build the configuration: %s\n", job.error.c_str());
        std::exit(101);
    }
    return job.config;
}

} // namespace pm::desktop
