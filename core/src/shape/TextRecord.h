#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pm::shape {

// A text layer's record. The browser measures and draws the glyphs; the core keeps
// the record and the layer's pixels.
struct TextRecord {
    std::string content;
    double x = 0, y = 0; // left end of the first line's alphabetic baseline
    double fontSize = 32;
    std::string color = "rgb(0,0,0)";
    bool bold = false;
    bool italic = false;
    std::optional<std::string> userFontId;
};

// Longer content is cut here on load: a text layer is a caption, not a book, and
// every redraw measures all of it.
inline constexpr size_t MaxTextContentBytes = 64 * 1024;

// Nothing when the record is not an object; otherwise fields that are missing,
// of the wrong kind, not finite or too long are repaired (`repaired` says so).
std::optional<TextRecord> parseTextRecord(std::string_view json, bool* repaired = nullptr);
std::string textRecordToJson(TextRecord const& text);

// The layer name for a committed text: the content up to 24 characters, else its
// first 24 followed by "…" (characters, not bytes).
std::string textLayerName(std::string const& content);

} // namespace pm::shape
