/*
 * Builds the loopback listener's two fixed HTTP answers and picks between them from the raw bytes
 * of a request. The bytes are first decoded as UTF-8 with invalid sequences replaced, then the
 * first line is cut out and split at Unicode white space, and its second word is the target. A
 * target starting with the callback prefix gets the signed-in page plus the full callback address;
 * anything else gets an empty 404.
 */
#include "oauth/callback_request.h"

#include <cstdint>

namespace pm::desktop {

std::string_view signed_in_page() {
    static constexpr std::string_view page =
        "<!doctype html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>Pennymoth</title>\n"
        "<style>body{margin:0;font-family:system-ui,sans-serif;display:flex;align-items:center;"
        "justify-content:center;min-height:100vh;background:#f5f5f5;color:#111}</style>\n"
        "</head>\n"
        "<body>\n"
        "<div style=\"text-align:center\">\n"
        "  <p style=\"font-size:18px;font-weight:600;margin:0 0 8px\">You're signed in</p>\n"
        "  <p style=\"margin:0;color:#737373\">You can close this tab and return to Pennymoth.</p>\n"
        "</div>\n"
        "</body>\n"
        "</html>\n";
    return page;
}

std::string const& signed_in_answer() {
    // Built once on first use; the Content-Length is the page's byte count, so editing the page
    // keeps the header right.
    static std::string const answer = [] {
        auto body = signed_in_page();
        std::string head = "HTTP/1.1 200 OK\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) +
                           "\r\n"
                           "Connection: close\r\n"
                           "Cache-Control: no-store\r\n"
                           "\r\n";
        return head + std::string(body);
    }();
    return answer;
}

std::string_view not_found_answer() {
    // Content-Length 0 with Connection: close tells the browser the answer ends at the blank line.
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string decode_utf8_lossy(std::span<char const> bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    auto is_continuation = [&](size_t k) { return k < bytes.size() && (byte(k) & 0xC0) == 0x80; };
    while (i < bytes.size()) {
        uint8_t lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, which rules out
        // overlong forms, surrogates and values past U+10FFFF.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so each such byte becomes
        // one replacement on its own.
        if (length == 0) {
            out.append(replacement);
            ++i;
            continue;
        }
        // A broken sequence is replaced as one unit up to the first byte
        // that does not fit; that byte starts over.
        size_t valid = 1;
        // Example: E0 80 41 has 80 below E0's low bound A0, so valid stays 1 and one replacement
        // is written. Decoding resumes at 80, which becomes a second replacement, and then 'A' is
        // copied.
        if (i + 1 < bytes.size() && byte(i + 1) >= low && byte(i + 1) <= high) {
            valid = 2;
            while (valid < length && is_continuation(i + valid))
                ++valid;
        }
        // A sequence cut short by the end of input, such as E2 82 at the very end, gives valid 2
        // of 3: one replacement is written and i moves past both bytes.
        if (valid == length)
            out.append(bytes.data() + i, length);
        else
            out.append(replacement);
        i += valid;
    }
    return out;
}

// Byte length of the Unicode white space character at `at`, or 0. The
// request line is split at any of them, not only at ASCII spaces.
static size_t white_space_length(std::string_view text, size_t at) {
    // Positions past the end read as 0, which matches no pattern, so a multi-byte form cut off at
    // the end of the line does not count as white space.
    auto byte = [&](size_t k) { return k < text.size() ? static_cast<uint8_t>(text[k]) : uint8_t{0}; };
    uint8_t b0 = byte(at);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D))
        return 1;
    uint8_t b1 = byte(at + 1), b2 = byte(at + 2);
    if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0))
        return 2;
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80)
        return 3;
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
        return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F)
        return 3;
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80)
        return 3;
    return 0;
}

std::string request_target(std::span<char const> request) {
    // Decoding first means invalid bytes reach the target as the replacement character rather than
    // raw.
    std::string text = decode_utf8_lossy(request);
    std::string_view line = text;
    if (auto end = line.find('\n'); end != std::string_view::npos)
        line = line.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);

    int piece = 0;
    size_t i = 0;
    // Each pass skips a run of white space and then reads one word; "GET /callback?code=x
    // HTTP/1.1" yields "/callback?code=x" as the second word. A line with fewer than two words, or
    // an empty request, gives "/".
    while (i < line.size()) {
        while (i < line.size()) {
            size_t space = white_space_length(line, i);
            if (space == 0)
                break;
            i += space;
        }
        if (i == line.size())
            break;
        size_t start = i;
        while (i < line.size() && white_space_length(line, i) == 0)
            ++i;
        if (++piece == 2)
            return std::string(line.substr(start, i - start));
    }
    return "/";
}

CallbackDecision decide_callback_answer(std::span<char const> request) {
    std::string target = request_target(request);
    // A plain prefix test on the target as received: the query string and anything after the
    // prefix stay whole in the returned address.
    if (target.starts_with(kCallbackPathPrefix))
        return {signed_in_answer(), std::string(kCallbackAddressBase) + target};
    return {std::string(not_found_answer()), std::nullopt};
}

} // namespace pm::desktop
