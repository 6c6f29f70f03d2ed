#pragma once

#include <string>

namespace pm::desktop {

// The desktop entry that makes `<scheme>:` addresses start `executable`,
// with the path quoted as the desktop-entry format requires.
std::string deep_link_desktop_entry(std::string const& executable, std::string const& scheme);

} // namespace pm::desktop
