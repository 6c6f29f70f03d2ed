#include "lib/desktop_entry.h"

#include "lib/identity.h"

namespace pm::desktop {

std::string deep_link_desktop_entry(std::string const& executable, std::string const& scheme) {
    // Exec quoting: a double-quoted argument escapes " ` $ \ with a
    // backslash, and a literal % is written %%.
    std::string quoted = "\"";
    for (char c : executable) {
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        // The quoting's backslash and the escaped backslash are each doubled
        // again by the format's string escapes.
        if (c == '\\')
            quoted += "\\\\\\";
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += "\"";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(kProductName) + "\nComment=" + std::string(kDescription) + "\nExec=" + quoted +
           " %u\n"
           "Terminal=false\n"
           "Categories=Graphics;\n"
           "MimeType=x-scheme-handler/" +
           scheme + ";\n";
}

} // namespace pm::desktop
