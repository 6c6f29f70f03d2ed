/*
 * Probes the DRI directory for a render node that actually opens. Only when none does, and the
 * user has not set the variable, does it set the WebKit variable that turns off DMA-BUF rendering.
 */
#include "lib/render_path.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm::desktop {

bool has_usable_render_node(std::filesystem::path const& dri) {
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(dri, error)) {
        if (!entry.path().filename().string().starts_with("renderD"))
            continue;
        // O_NONBLOCK keeps the probe from stalling on the device. The descriptor is closed right
        // after fstat, whatever the result.
        int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        bool device = ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
        ::close(fd);
        if (device)
            return true;
    }
    return false;
}

bool choose_rendering_path(std::filesystem::path const& dri) {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr || has_usable_render_node(dri))
        return false;
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    return true;
}

} // namespace pm::desktop
