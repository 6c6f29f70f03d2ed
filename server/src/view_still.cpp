#include "view_still.h"

#include "json_bounded.h"

#include <jpeglib.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace pm {

namespace {

// Sketches are far below this; it bounds what one request may allocate
// (a layer of this size takes 256 MiB as RGBA).
constexpr long long kMaxSide = 16384;
constexpr long long kMaxPixels = 64LL * 1024 * 1024;
constexpr int kJpegQuality = 85;

bool base64_decode(std::string_view text, std::string& out) {
    static constexpr std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        char const* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        int v = table[static_cast<unsigned char>(ch)];
        if (v < 0)
            return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return bits < 6; // a lone sixth bit group is not base64
}

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// libpng's simplified reader: it validates chunks and CRCs itself; the size
// is checked before any pixel memory is taken.
bool decode_png(std::string const& bytes, Rgba& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
        static_cast<long long>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

// Source-over of straight-alpha RGBA onto opaque RGB, clipped to the canvas.
void draw_layer(std::vector<std::uint8_t>& canvas, std::uint32_t cw, std::uint32_t ch, Rgba const& layer,
                double opacity) {
    auto op = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
    if (op == 0)
        return;
    std::uint32_t w = std::min(cw, layer.width);
    std::uint32_t h = std::min(ch, layer.height);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t const* src = layer.pixels.data() + static_cast<std::size_t>(y) * layer.width * 4;
        std::uint8_t* dst = canvas.data() + static_cast<std::size_t>(y) * cw * 3;
        for (std::uint32_t x = 0; x < w; ++x, src += 4, dst += 3) {
            std::uint32_t a = (src[3] * op + 127) / 255;
            if (a == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                auto d = static_cast<int>(dst[c]);
                auto s = static_cast<int>(src[c]);
                dst[c] = static_cast<std::uint8_t>(
                    d + ((s - d) * static_cast<int>(a) + (s >= d ? 127 : -127)) / 255);
            }
        }
    }
}

// Area averaging: every source pixel lands in exactly one destination pixel.
std::vector<std::uint8_t> shrink(std::vector<std::uint8_t> const& src, std::uint32_t sw, std::uint32_t sh,
                                 std::uint32_t dw, std::uint32_t dh) {
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dw) * dh * 3);
    std::vector<std::uint32_t> col_start(dw + 1);
    for (std::uint32_t x = 0; x <= dw; ++x)
        col_start[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * sw / dw);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(dw) * 3);
    for (std::uint32_t y = 0; y < dh; ++y) {
        auto y0 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * sh / dh);
        auto y1 = std::max(y0 + 1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(y + 1) * sh / dh));
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t sy = y0; sy < y1; ++sy) {
            std::uint8_t const* row = src.data() + static_cast<std::size_t>(sy) * sw * 3;
            for (std::uint32_t x = 0; x < dw; ++x) {
                std::uint32_t x1 = std::max(col_start[x] + 1, col_start[x + 1]);
                for (std::uint32_t sx = col_start[x]; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sums[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] +=
                            row[static_cast<std::size_t>(sx) * 3 + static_cast<std::size_t>(c)];
            }
        }
        std::uint8_t* out = dst.data() + static_cast<std::size_t>(y) * dw * 3;
        for (std::uint32_t x = 0; x < dw; ++x) {
            std::uint32_t x1 = std::max(col_start[x] + 1, col_start[x + 1]);
            std::uint64_t n = static_cast<std::uint64_t>(x1 - col_start[x]) * (y1 - y0);
            for (int c = 0; c < 3; ++c)
                out[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(
                        (sums[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] + n / 2) / n);
        }
    }
    return dst;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

std::optional<std::string> encode_jpeg(std::vector<std::uint8_t> const& rgb, std::uint32_t w,
                                       std::uint32_t h) {
    jpeg_compress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &out_size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < h) {
        JSAMPROW row =
            const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(info.next_scanline) * w * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char const*>(out), out_size);
    std::free(out);
    return bytes;
}

} // namespace

std::optional<StillPicture> decode_image_data_url(std::string_view url) {
    // SVG and the like can carry script: only plain raster types are served.
    static constexpr std::array<std::string_view, 4> types = {"image/png", "image/jpeg", "image/webp",
                                                              "image/gif"};
    for (auto type : types) {
        std::string prefix = "data:" + std::string(type) + ";base64,";
        if (url.rfind(prefix, 0) != 0)
            continue;
        StillPicture picture{std::string(type), {}};
        if (!base64_decode(url.substr(prefix.size()), picture.bytes) || picture.bytes.empty())
            return std::nullopt;
        return picture;
    }
    return std::nullopt;
}

std::optional<std::string> flatten_document_jpeg(std::string_view canvas_data, long long width,
                                                 long long height, int max_side) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels ||
        max_side < 1)
        return std::nullopt;
    auto doc = parse_json_bounded(canvas_data);
    if (!doc.is_object() || !doc.contains("layers") || !doc["layers"].is_array())
        return std::nullopt;
    auto cw = static_cast<std::uint32_t>(width);
    auto ch = static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(cw) * ch * 3, 0xff);
    Rgba layer;
    std::string png;
    for (auto const& entry : doc["layers"]) {
        if (!entry.is_object())
            continue;
        auto visible = entry.find("visible");
        if (visible != entry.end() && visible->is_boolean() && !visible->get<bool>())
            continue;
        double opacity = 1.0;
        if (auto o = entry.find("opacity"); o != entry.end() && o->is_number())
            opacity = o->get<double>() / 100.0;
        if (!(opacity > 0.0))
            continue;
        auto data = entry.find("data");
        if (data == entry.end() || !data->is_string())
            continue;
        auto picture = decode_image_data_url(data->get_ref<std::string const&>());
        if (!picture || picture->content_type != "image/png")
            continue;
        png = std::move(picture->bytes);
        if (!decode_png(png, layer))
            continue;
        draw_layer(canvas, cw, ch, layer, opacity);
    }
    double factor = std::min(1.0, static_cast<double>(max_side) / static_cast<double>(std::max(cw, ch)));
    auto dw = static_cast<std::uint32_t>(std::max(1L, std::lround(cw * factor)));
    auto dh = static_cast<std::uint32_t>(std::max(1L, std::lround(ch * factor)));
    if (dw == cw && dh == ch)
        return encode_jpeg(canvas, cw, ch);
    return encode_jpeg(shrink(canvas, cw, ch, dw, dh), dw, dh);
}

std::optional<std::string> StillCache::get(std::string const& key, std::string const& version) {
    std::lock_guard lock(m_mutex);
    auto it = m_index.find(key);
    if (it == m_index.end() || it->second->version != version)
        return std::nullopt;
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->bytes;
}

void StillCache::put(std::string const& key, std::string const& version, std::string bytes) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_used -= it->second->bytes.size();
        m_order.erase(it->second);
        m_index.erase(it);
    }
    if (bytes.size() > m_budget)
        return;
    m_used += bytes.size();
    m_order.push_front(Entry{key, version, std::move(bytes)});
    m_index[key] = m_order.begin();
    while (m_used > m_budget) {
        auto& last = m_order.back();
        m_used -= last.bytes.size();
        m_index.erase(last.key);
        m_order.pop_back();
    }
}

std::size_t StillCache::bytes() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

} // namespace pm
