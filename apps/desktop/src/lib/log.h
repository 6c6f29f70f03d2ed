#pragma once

#include <string_view>

namespace pm::desktop {

// One diagnostic line on standard error, prefixed "[pennymoth] ".
void log_line(std::string_view message);

} // namespace pm::desktop
