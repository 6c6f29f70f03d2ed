/*
 * Makes user-chosen names presentable and checks text meant for HTTP headers. A hand-written UTF-8
 * decoder walks the input one code point at a time and refuses malformed sequences;
 * clean_user_name drops invisible code points, folds runs of any Unicode space into one ASCII
 * space between words, re-encodes what remains and counts it against a limit in code points.
 * utf8_length uses the same decoder, and header_value_safe works on raw bytes.
 */
#include "names.h"

#include <cstdint>
#include <limits>

namespace pm {

namespace {

// Decodes one code point at `i`, advancing it; false on malformed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The lead byte gives the sequence length and its payload bits; a stray continuation byte
    // (10xxxxxx) or a byte of 0xF8 and above falls to the final else.
    unsigned char b0 = byte(i);
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (i + len > s.size())
        return false;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, accepted; C0 80 decodes to 0, below the
    // two-byte minimum 0x80, so that overlong form is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += len;
    return true;
}

bool is_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Characters that show nothing or change how the text around them is laid
// out: a name made of them looks empty or like someone else's.
bool is_invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F ||
           c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF) || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    char32_t cp = 0;
    // n counts decoded code points; i only moves inside next_code_point, so the loop ends either
    // at the end of the text or at the first bad sequence.
    for (std::size_t i = 0; i < s.size(); ++n)
        if (!next_code_point(s, i, cp))
            return std::numeric_limits<std::size_t>::max();
    return n;
}

CleanName clean_user_name(std::string_view raw, std::size_t max_chars, bool cut) {
    CleanName out;
    // Far past any name: refused before any work is spent on it.
    if (!cut && raw.size() > 64 * max_chars + 1024) {
        out.check = NameCheck::TooLong;
        return out;
    }
    std::size_t chars = 0;
    bool pending_space = false;
    char32_t cp = 0;
    for (std::size_t i = 0; i < raw.size();) {
        if (!next_code_point(raw, i, cp)) {
            out.check = NameCheck::Invalid;
            out.value.clear();
            return out;
        }
        // Spaces are tested before invisibles, so tab and newline become word gaps rather than
        // vanishing. A gap is only marked once a character has been kept and is written just
        // before the next kept one, so leading and trailing spaces both drop.
        if (is_space(cp)) {
            pending_space = chars > 0;
            continue;
        }
        if (is_invisible(cp))
            continue;
        std::size_t needed = pending_space ? 2 : 1;
        // The gap counts as a character. With max_chars 3 and cut, "ab cd" keeps "ab": adding " c"
        // would make 4, so the gap is never written.
        if (chars + needed > max_chars) {
            if (cut)
                break;
            out.check = NameCheck::TooLong;
            out.value.clear();
            return out;
        }
        if (pending_space) {
            out.value += ' ';
            ++chars;
            pending_space = false;
        }
        append_utf8(out.value, cp);
        ++chars;
    }
    // Input of only spaces and invisibles leaves the value empty and the check Empty.
    if (out.value.empty())
        out.check = NameCheck::Empty;
    return out;
}

bool header_value_safe(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Tab is the only control byte let through; bytes 0x80 and above pass, so UTF-8 text is
        // accepted.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace pm
