/*
 * Maps a mirror mode's text name to its enum value: an empty name counts as none, and an unknown
 * name gives no value.
 */
#include "tools/Mirror.h"

namespace pm::tools {

std::optional<MirrorMode> mirrorModeFromName(std::string_view name) {
    if (name == "none" || name.empty())
        return MirrorMode::None;
    if (name == "x")
        return MirrorMode::X;
    if (name == "y")
        return MirrorMode::Y;
    if (name == "circle")
        return MirrorMode::Circle;
    return std::nullopt;
}

} // namespace pm::tools
