#include "view_still.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string base64(std::string_view bytes) {
    static char const* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0)
        out += alphabet[(acc << (6 - bits)) & 63];
    while (out.size() % 4)
        out += '=';
    return out;
}

} // namespace

// The first byte chooses what the rest is: a stored sketch document, or the
// bytes of one layer's PNG (so the picture decoder sees hostile files too).
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2)
        return 0;
    std::string_view rest(reinterpret_cast<char const*>(data) + 1, size - 1);
    long long side = 1 + data[0] % 64;
    if (data[0] & 0x80) {
        (void)pm::flatten_document_jpeg(rest, side, side, 16);
    } else {
        std::string url = "data:image/png;base64," + base64(rest);
        (void)pm::decode_image_data_url(url);
        nlohmann::json doc{{"__v", 1}, {"layers", {{{"visible", true}, {"opacity", 60}, {"data", url}}}}};
        (void)pm::flatten_document_jpeg(doc.dump(), side, side + 3, 16);
    }
    return 0;
}
