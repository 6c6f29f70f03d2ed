#pragma once

#include "lib/host_commands.h"
#include "lib/host_config.h"
#include "updater/updater.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace pm::desktop {

// The updater's commands for the document, run off the window's thread so
// the window keeps drawing while a release downloads:
//   updater_check                      -> the update record, or null
//   updater_download_and_install       -> null, once the release is live
//   process_restart                    -> starts the installed program in place of this one
class ShellUpdater {
  public:
    ShellUpdater(UpdaterConfig config, std::string current_version, std::filesystem::path install_root);

    // True when `name` is one of the updater's commands; `reply` is then
    // called once, on the main thread.
    bool handle(std::string const& name, nlohmann::json const& args, CommandReply const& reply);

  private:
    void run_in_background(CommandReply const& reply, std::function<CommandResult()> job);
    CommandResult check();
    CommandResult download_and_install(nlohmann::json const& args);
    CommandResult restart();

    UpdaterSettings m_settings;
    std::filesystem::path m_install_root;
    std::mutex m_mutex; // guards m_found
    std::optional<UpdateRecord> m_found;
    std::atomic<bool> m_busy{false};
};

// Downloads with libsoup; only http and https.
Result<Unit> fetch_with_soup(std::string const& url, std::filesystem::path const& path,
                             std::uint64_t max_bytes);

} // namespace pm::desktop
