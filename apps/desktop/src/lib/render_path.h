#pragma once

#include <filesystem>

namespace pm::desktop {

// WebKitGTK draws through DMA-BUF buffers shared with its web process. With
// no GPU render node (a virtual display, a machine without a GPU driver) it
// still takes that path with software buffers, and a frame of the editor
// costs 100 ms and more; its shared-memory path is several times faster
// there. So, before WebKit starts: when no render node under `dri` can be
// opened, WEBKIT_DISABLE_DMABUF_RENDERER=1 is set. A machine with a working
// GPU keeps the DMA-BUF path, and a value the user set is left alone.
// Returns true when it turned the DMA-BUF path off.
bool choose_rendering_path(std::filesystem::path const& dri = "/dev/dri");

// True when some renderD* character device in `dri` opens for reading and writing.
bool has_usable_render_node(std::filesystem::path const& dri);

} // namespace pm::desktop
