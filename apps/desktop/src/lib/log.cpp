#include "lib/log.h"

#include <cstdio>
#include <string>

namespace pm::desktop {

void log_line(std::string_view message) {
    // Built as one buffer so lines from the listener thread never interleave
    // with the main thread's mid-line.
    std::string line = "[pennymoth] ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace pm::desktop
