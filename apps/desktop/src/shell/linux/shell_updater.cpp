/*
 * Runs the updater's commands for the document on worker threads and hands each answer back to the
 * GLib main loop. handle dispatches by command name. check and download_and_install go through
 * run_in_background, which allows one job at a time through m_busy and posts the reply with
 * g_main_context_invoke. check stores what it found in m_found under m_mutex, and
 * download_and_install installs only that stored record, so a check must come first.
 * fetch_with_soup is the downloader given to each Updater, and restart queues an exec of the
 * installed program to run after its reply has gone out.
 */
#include "shell/linux/shell_updater.h"

#include "lib/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <libsoup/soup.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pm::desktop {

namespace {

// Used as both the overall and the idle timeout of each libsoup session, in seconds.
constexpr guint kTimeoutSeconds = 60;

// Bundles a reply and its result into one heap object, because g_main_context_invoke passes a
// single pointer to its callback.
struct Answer {
    CommandReply reply;
    CommandResult result;
};

// The arguments this process was started with, for the restart.
std::vector<std::string> own_arguments() {
    // /proc/self/cmdline separates arguments with NUL bytes, so reading up to each '\0' splits
    // them back: "prog\0--automation\0" gives {"prog", "--automation"}.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0'))
        arguments.push_back(argument);
    return arguments;
}

} // namespace

Result<Unit> fetch_with_soup(std::string const& url, std::filesystem::path const& path,
                             std::uint64_t max_bytes) {
    using R = Result<Unit>;
    // Any other scheme is rejected before a session is created.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return R::error("The update address is not a web address.");
    SoupSession* session = soup_session_new_with_options("timeout", kTimeoutSeconds, "idle-timeout",
                                                         kTimeoutSeconds, "user-agent", "Pennymoth", nullptr);
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (!message) {
        g_object_unref(session);
        return R::error("The update address is not valid.");
    }
    GError* error = nullptr;
    // soup_session_send blocks until the response headers arrive; this runs on a worker thread,
    // not the window's thread.
    GInputStream* body = soup_session_send(session, message, nullptr, &error);
    std::optional<std::string> failure;
    if (!body) {
        failure = "Could not reach the update server: " + std::string(error ? error->message : "no answer");
    } else if (guint status = soup_message_get_status(message); status != 200) {
        failure = "The update server answered " + std::to_string(status) + ".";
    }
    int fd = -1;
    if (!failure) {
        // O_EXCL makes the open fail if the path already exists, so an existing file is never
        // overwritten. Mode 0600 limits the file to the user, and O_CLOEXEC keeps the descriptor
        // from passing into an exec.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            failure = "Could not save the download: " + std::string(std::strerror(errno));
    }
    std::uint64_t kept = 0;
    // A 1 MiB buffer is reused for every read.
    std::vector<char> block(1u << 20);
    while (!failure) {
        gssize got = g_input_stream_read(body, block.data(), block.size(), nullptr, &error);
        if (got < 0) {
            failure = "The download was interrupted: " + std::string(error ? error->message : "read failed");
            break;
        }
        // Stops at the end of the stream or once max_bytes have been kept; extra bytes are dropped
        // without an error. With max_bytes 1,500,000, the first read keeps 1,048,576 bytes, the
        // second keeps 451,424, and the third stops.
        if (got == 0 || kept >= max_bytes)
            break;
        auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(got), max_bytes - kept));
        // write may store fewer bytes than asked, so the loop continues until take bytes are out,
        // retrying on EINTR.
        for (std::size_t written = 0; written < take;) {
            ssize_t put = ::write(fd, block.data() + written, take - written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                failure = "Could not save the download: " + std::string(std::strerror(errno));
                break;
            }
            written += static_cast<std::size_t>(put);
        }
        kept += take;
    }
    // A close error counts only when nothing failed before it, so the first error's message is the
    // one returned.
    if (fd >= 0 && ::close(fd) != 0 && !failure)
        failure = "Could not save the download: " + std::string(std::strerror(errno));
    // error may have been set by either the send or a read; it is released once here.
    g_clear_error(&error);
    if (body)
        g_object_unref(body);
    g_object_unref(message);
    g_object_unref(session);
    if (failure)
        return R::error(*failure);
    return Unit{};
}

ShellUpdater::ShellUpdater(UpdaterConfig config, std::string current_version,
                           std::filesystem::path install_root)
    : m_settings{std::move(config.endpoint), std::move(config.public_key), std::move(current_version)},
      m_install_root(std::move(install_root)) {}

// Other names return false so the caller can try its own handlers. process_restart replies right
// away on the calling thread instead of on a worker.
bool ShellUpdater::handle(std::string const& name, nlohmann::json const& args, CommandReply const& reply) {
    if (name == "updater_check")
        run_in_background(reply, [this] { return check(); });
    else if (name == "updater_download_and_install")
        run_in_background(reply, [this, args] { return download_and_install(args); });
    else if (name == "process_restart")
        reply(restart());
    else
        return false;
    return true;
}

void ShellUpdater::run_in_background(CommandReply const& reply, std::function<CommandResult()> job) {
    // An empty install root replies with an error at once, without starting a thread or claiming
    // m_busy.
    if (m_install_root.empty()) {
        reply(CommandResult::error("The app data folder cannot be found, so updates cannot be installed."));
        return;
    }
    // exchange returns the previous value, so of two overlapping calls only one sees false and
    // runs; the other is told to retry.
    if (m_busy.exchange(true)) {
        reply(CommandResult::error("The updater is busy; try again in a moment."));
        return;
    }
    // The detached thread captures this, so the ShellUpdater must stay alive until every job it
    // started has finished.
    std::thread([this, reply, job = std::move(job)] {
        CommandResult result = CommandResult::error("The updater stopped unexpectedly.");
        try {
            result = job();
        } catch (std::exception const& e) {
            result = CommandResult::error(e.what());
        }
        // Cleared before the reply is posted, so a command sent from the reply's handler is not
        // refused as busy.
        m_busy = false;
        // A null context means the default main context; the reply therefore runs on the main
        // loop's thread, as handle promises.
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                // Takes ownership of the Answer allocated below, so it is freed after the reply
                // runs.
                std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
                answer->reply(answer->result);
                return G_SOURCE_REMOVE;
            },
            new Answer{reply, std::move(result)});
    }).detach();
}

CommandResult ShellUpdater::check() {
    // Each call builds a fresh Updater from the same settings and install root, with
    // fetch_with_soup as its downloader.
    Updater updater(m_settings, fetch_with_soup, ReleaseInstaller(m_install_root));
    auto found = updater.check();
    if (!found.ok())
        return CommandResult::error(found.error_text());
    std::lock_guard lock(m_mutex);
    // The record is stored even when it is empty, so a check that finds nothing clears an earlier
    // find and makes a later install refuse.
    m_found = found.value();
    if (!m_found)
        return nlohmann::ordered_json(nullptr);
    return update_record_json(*m_found);
}

CommandResult ShellUpdater::download_and_install(nlohmann::json const& args) {
    std::optional<UpdateRecord> record;
    {
        std::lock_guard lock(m_mutex);
        // The record is copied under the lock so the mutex is not held during the download.
        record = m_found;
    }
    // Only what this process's own last check found is installed.
    if (!record)
        return CommandResult::error("There is no update to install; check for one first.");
    // "version" is optional. When it is given, it must equal the stored record's version, so a
    // page still offering an older find is refused after a newer check has replaced m_found.
    if (args.is_object() && args.contains("version") && args["version"] != record->version)
        return CommandResult::error("That update is no longer the one on offer.");
    Updater updater(m_settings, fetch_with_soup, ReleaseInstaller(m_install_root));
    auto done = updater.download_and_install(*record);
    if (!done.ok()) {
        log_line("Update " + record->version + " refused: " + done.error_text());
        return CommandResult::error(done.error_text());
    }
    log_line("Update " + record->version + " installed");
    return nlohmann::ordered_json(nullptr);
}

CommandResult ShellUpdater::restart() {
    ReleaseInstaller installer(m_install_root);
    // Uses the installed release's program when the installer reports a current version; otherwise
    // it re-runs the running binary through /proc/self/exe.
    std::string program =
        installer.current_version() ? installer.current_program().string() : "/proc/self/exe";
    // Checked before answering, so an unusable program returns an error instead of a success reply
    // followed by a failed exec.
    if (::access(program.c_str(), X_OK) != 0)
        return CommandResult::error("The installed Pennymoth cannot be started: " +
                                    std::string(std::strerror(errno)));
    auto arguments = own_arguments();
    if (arguments.empty())
        arguments.emplace_back();
    // argv[0] becomes the program path; an unreadable cmdline first gets one empty slot so there
    // is something to replace.
    arguments.front() = program;
    // After the answer has gone out, so the page's call resolves first.
    auto* pending = new std::pair<std::string, std::vector<std::string>>(program, std::move(arguments));
    // The idle callback runs on the main loop only after the current dispatch returns, which lets
    // the reply reach the page before execv replaces the process.
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::pair<std::string, std::vector<std::string>>> job(
                static_cast<std::pair<std::string, std::vector<std::string>>*>(data));
            std::vector<char*> argv;
            for (auto& argument : job->second)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            // The sign-in listener's socket and the web engine's channels
            // must not leak into the new program (it binds the same port).
            ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            ::execv(job->first.c_str(), argv.data());
            // Reached only when execv returns; the process carries on after the page has already
            // received its null answer.
            log_line("Could not restart into " + job->first + ": " + std::strerror(errno));
            return G_SOURCE_REMOVE;
        },
        pending);
    return nlohmann::ordered_json(nullptr);
}

} // namespace pm::desktop
