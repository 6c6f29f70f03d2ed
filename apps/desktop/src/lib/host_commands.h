#pragma once

#include "lib/result.h"
#include "lib/window_shell.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace pm::desktop {

using CommandResult = Result<nlohmann::ordered_json>;
using CommandReply = std::function<void(CommandResult)>;

// The commands the document calls by name with one JSON object of
// arguments. Every command answers through `reply`, once; all but the save
// dialog answer before `invoke` returns.
class HostCommands {
  public:
    explicit HostCommands(WindowShell& shell);

    void invoke(std::string const& name, nlohmann::json const& args, CommandReply const& reply);

    // Paths the user picked in a save dialog. `save_file` writes nowhere
    // else, so a page that goes astray cannot overwrite arbitrary files.
    void allow_save_path(std::filesystem::path const& path);

  private:
    WindowShell& m_shell;
    std::set<std::filesystem::path> m_save_paths;
};

} // namespace pm::desktop
