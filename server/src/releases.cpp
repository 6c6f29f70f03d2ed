/*
 * Serves the desktop update manifest and release files from the configured releases folder, for
 * GET and HEAD only. The manifest is read with a 64 KiB cap and parsed only to check that it is a
 * JSON object; its text is then sent unchanged with caching off, and the page handler answers when
 * the folder or file is absent. A release file's name is checked by plain_file_name, then the
 * whole file is read into memory by read_release_file. Reads happen under the g_downloads counter,
 * which lets only kMaxConcurrentDownloads of them run at once.
 */
#include "releases.h"

#include "pages.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm {

namespace {

// Largest release file that is read: 1 << 30 bytes, that is 1 GiB.
constexpr off_t kMaxReleaseBytes = off_t{1} << 30;
// Each answer holds its file in memory, so only a few may be in flight.
constexpr int kMaxConcurrentDownloads = 2;
std::atomic<int> g_downloads{0};

// Allows 1 to 128 letters, digits, '.', '-' or '_', not starting with '.'. No '/' can get through,
// so a name never leaves the folder, and "..", "../x" and hidden files fail on the leading dot;
// "app-1.2.zip" passes.
bool plain_file_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// Closes the descriptor on every return path of read_release_file; the -1 of a failed open is
// skipped.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Only a regular file in the folder itself: no link is followed and nothing
// that could block a reader (a named pipe) is opened for long.
std::optional<std::string> read_release_file(std::string const& path, off_t limit) {
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    // fstat runs on the descriptor already opened, so the checked file is the one read. The loop
    // below reads exactly the st_size bytes found here.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes (the file is now shorter than fstat said) or an error gives no answer
        // rather than a partial file.
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

Response not_found() {
    return json_response(404, {{"message", "Not found"}});
}

} // namespace

Response handle_releases(App& app, Request const& req) {
    std::string const& folder = app.config.releases_dir;
    if (req.method != "GET" && req.method != "HEAD")
        return json_response(405, {{"message", "Use GET"}});
    bool head = req.method == "HEAD";

    if (req.path == "/desktop/update.json") {
        auto text = folder.empty() ? std::nullopt : read_release_file(folder + "/update.json", 64 * 1024);
        if (!text)
            return handle_page(app, req);
        // Parsing with no callback and no exceptions turns bad JSON into a discarded value, which
        // fails is_object and gives the 503.
        auto manifest = nlohmann::json::parse(*text, nullptr, false);
        if (!manifest.is_object())
            return json_response(503, {{"message", "update manifest unavailable"}});
        Response r = text_response(200, "application/json", std::move(*text));
        r.set("Cache-Control", "no-store");
        r.head_only = head;
        return r;
    }

    // Everything after "/desktop/releases/" is the file name, checked before it reaches the file
    // system.
    std::string name = req.path.substr(std::string_view("/desktop/releases/").size());
    if (folder.empty() || !plain_file_name(name))
        return not_found();
    // fetch_add returns the count from before. With 2 reads running, a third sees 2, takes its
    // increment back and gets 503 with Retry-After. The slot is freed as soon as the read ends.
    if (g_downloads.fetch_add(1) >= kMaxConcurrentDownloads) {
        g_downloads.fetch_sub(1);
        Response busy = json_response(503, {{"message", "Too many downloads at once; try again shortly"}});
        busy.set("Retry-After", "5");
        return busy;
    }
    auto bytes = read_release_file(folder + "/" + name, kMaxReleaseBytes);
    g_downloads.fetch_sub(1);
    if (!bytes)
        return not_found();
    Response r = text_response(200, "application/octet-stream", std::move(*bytes));
    r.head_only = head;
    return r;
}

} // namespace pm
