#include "lib/render_path.h"
#include "test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace pm::desktop {
namespace {

using testing::spit;
using testing::TempDir;

// Keeps the variable as it was around each case.
struct SavedVariable {
    std::optional<std::string> old;
    SavedVariable() {
        if (char const* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"))
            old = value;
        ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    }
    ~SavedVariable() {
        if (old)
            ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", old->c_str(), 1);
        else
            ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    }
};

TEST(RenderPath, TurnsDmabufOffOnlyWithoutARenderNode) {
    TempDir dri;
    // A plain file named like a node is no GPU.
    spit(dri.path() / "renderD128", "");
    {
        SavedVariable saved;
        EXPECT_FALSE(has_usable_render_node(dri.path()));
        EXPECT_TRUE(choose_rendering_path(dri.path()));
        EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    }
    {
        SavedVariable saved;
        EXPECT_TRUE(choose_rendering_path(dri.path() / "missing"));
    }
    {
        // The user's own choice stands, either way.
        SavedVariable saved;
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
        EXPECT_FALSE(choose_rendering_path(dri.path()));
        EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    }
}

} // namespace
} // namespace pm::desktop
