/*
 * Maps the document's direction names to ResizeDirection by exact, case-sensitive match over a
 * fixed table of eight entries. A name such as "north" or any unknown name gives nullopt, which
 * callers have to handle.
 */
#include "lib/window_shell.h"

#include <array>
#include <utility>

namespace pm::desktop {

std::optional<ResizeDirection> parse_resize_direction(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, ResizeDirection>, 8> names{{
        {"North", ResizeDirection::North},
        {"South", ResizeDirection::South},
        {"East", ResizeDirection::East},
        {"West", ResizeDirection::West},
        {"NorthEast", ResizeDirection::NorthEast},
        {"NorthWest", ResizeDirection::NorthWest},
        {"SouthEast", ResizeDirection::SouthEast},
        {"SouthWest", ResizeDirection::SouthWest},
    }};
    for (auto const& [text, direction] : names) {
        if (text == name)
            return direction;
    }
    return std::nullopt;
}

} // namespace pm::desktop
