#pragma once

#include <string>

namespace pm::desktop {

// Makes `<scheme>:` addresses start this program for the current user: a
// desktop entry in the user's applications folder, then `xdg-mime default`
// when that tool exists. Every failure is ignored.
void register_deep_link_scheme(std::string const& scheme);

} // namespace pm::desktop
