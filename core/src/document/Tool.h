#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pm {

// The editor's selected tool. Names from outside are read once, where they enter the
// core (`toolFromName`); everything inside compares these values.
enum class Tool { Select, Pen, Pencil, Eraser, Fill, Brush, Text, Shape };

inline constexpr std::array<std::pair<Tool, std::string_view>, 8> ToolNames{{
    {Tool::Select, "select"},
    {Tool::Pen, "pen"},
    {Tool::Pencil, "pencil"},
    {Tool::Eraser, "eraser"},
    {Tool::Fill, "fill"},
    {Tool::Brush, "brush"},
    {Tool::Text, "text"},
    {Tool::Shape, "shape"},
}};

constexpr std::optional<Tool> toolFromName(std::string_view name) {
    for (auto const& [tool, text] : ToolNames)
        if (text == name)
            return tool;
    return std::nullopt;
}

constexpr std::string_view toolName(Tool tool) {
    for (auto const& [t, text] : ToolNames)
        if (t == tool)
            return text;
    return "select";
}

// The tools whose pointer drags draw a stroke onto the active layer.
constexpr bool isStrokeTool(Tool tool) {
    return tool == Tool::Pen || tool == Tool::Pencil || tool == Tool::Eraser || tool == Tool::Brush;
}

// The largest brush size the toolbar offers for a tool.
constexpr double toolMaxSize(Tool tool) {
    return tool == Tool::Pencil ? 50 : 150;
}

} // namespace pm
