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
#include <cstring>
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

// Source pixels to destination pixels along one axis: every source pixel lands
// in exactly one destination pixel (area averaging), never upscaled.
struct Boxes {
    std::vector<std::uint32_t> start; // first source index of each destination pixel, plus the end
    std::vector<std::uint32_t> of;    // destination index of each source index

    Boxes(std::uint32_t source, std::uint32_t dest) : start(dest + 1), of(source) {
        for (std::uint32_t d = 0; d <= dest; ++d)
            start[d] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(d) * source / dest);
        for (std::uint32_t d = 0; d < dest; ++d)
            for (std::uint32_t i = start[d]; i < start[d + 1]; ++i)
                of[i] = d;
    }
    std::uint32_t size(std::uint32_t d) const { return start[d + 1] - start[d]; }
};

// One layer drawn onto the (already scaled) canvas while it is read: source
// rows are summed as premultiplied colour into the destination row they fall
// in, and each finished destination row is laid source-over onto the canvas.
// A 4K layer never exists in memory as a whole picture.
class LayerCompositor {
  public:
    LayerCompositor(std::vector<std::uint8_t>& canvas, Boxes const& cols, Boxes const& rows, double opacity)
        : m_canvas(canvas), m_cols(cols), m_rows(rows), m_opacity(std::clamp(opacity, 0.0, 1.0)),
          m_sums(cols.start.size() * 4 - 4) {}

    // Canvas columns and rows past the source's are taken as transparent;
    // source pixels past the canvas are ignored.
    void row(std::uint32_t y, std::uint8_t const* rgba, std::uint32_t width) {
        if (y >= m_rows.of.size())
            return;
        std::uint32_t band = m_rows.of[y];
        if (m_pending && band != m_band)
            flush();
        m_band = band;
        m_pending = true;
        std::uint32_t w = std::min<std::uint32_t>(width, static_cast<std::uint32_t>(m_cols.of.size()));
        for (std::uint32_t x = 0; x < w; ++x, rgba += 4) {
            std::uint32_t a = rgba[3];
            if (a == 0)
                continue;
            std::uint64_t* s = m_sums.data() + static_cast<std::size_t>(m_cols.of[x]) * 4;
            s[0] += rgba[0] * a;
            s[1] += rgba[1] * a;
            s[2] += rgba[2] * a;
            s[3] += a;
        }
    }

    void finish() {
        if (m_pending)
            flush();
    }

    bool done_with(std::uint32_t y) const { return y + 1 >= m_rows.of.size(); }

  private:
    void flush() {
        std::size_t dw = m_cols.start.size() - 1;
        std::uint8_t* dst = m_canvas.data() + static_cast<std::size_t>(m_band) * dw * 3;
        double bh = m_rows.size(m_band);
        for (std::size_t x = 0; x < dw; ++x, dst += 3) {
            std::uint64_t* s = m_sums.data() + x * 4;
            if (s[3] != 0) {
                double n = bh * m_cols.size(static_cast<std::uint32_t>(x)) * 255.0;
                double cover = static_cast<double>(s[3]) / n * m_opacity;
                for (int c = 0; c < 3; ++c) {
                    double colour = static_cast<double>(s[c]) / (n * 255.0) * m_opacity;
                    double v = colour * 255.0 + dst[c] * (1.0 - cover);
                    dst[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                }
            }
            s[0] = s[1] = s[2] = s[3] = 0;
        }
        m_pending = false;
    }

    std::vector<std::uint8_t>& m_canvas;
    Boxes const& m_cols;
    Boxes const& m_rows;
    double m_opacity;
    std::vector<std::uint64_t> m_sums;
    std::uint32_t m_band = 0;
    bool m_pending = false;
};

struct PngSource {
    std::string const* bytes;
    std::size_t pos;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->bytes->size() - src->pos)
        png_error(png, "truncated");
    std::memcpy(out, src->bytes->data() + src->pos, n);
    src->pos += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Reads the PNG's rows as 8-bit straight-alpha RGBA into the compositor,
// stopping at the canvas's last row. libpng checks chunks and CRCs; the size
// is checked before any row memory is taken. A picture that breaks part way
// leaves what was drawn of it.
bool draw_png(std::string const& bytes, LayerCompositor& out) {
    PngSource src{&bytes, 0};
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (!info)
        return false;
    // Everything below that libpng may jump out of is declared above.
    if (setjmp(png_jmpbuf(png))) {
        out.finish();
        return false;
    }
    png_set_read_fn(png, &src, png_read_memory);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<long long>(width) * height > kMaxPixels)
        return false;
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    bool has_alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        has_alpha = true;
    }
    if (depth == 16)
        png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!has_alpha)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4)
        return false;
    if (passes > 1) {
        // Interlaced pictures only come whole; rare for a layer.
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * 4;
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            out.row(y, rows[y], width);
    } else {
        pixels.resize(static_cast<std::size_t>(width) * 4);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, pixels.data(), nullptr);
            out.row(y, pixels.data(), width);
            if (out.done_with(y))
                break;
        }
    }
    out.finish();
    return true;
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
    double factor = std::min(1.0, static_cast<double>(max_side) / static_cast<double>(std::max(cw, ch)));
    auto dw = static_cast<std::uint32_t>(std::max(1L, std::lround(cw * factor)));
    auto dh = static_cast<std::uint32_t>(std::max(1L, std::lround(ch * factor)));
    Boxes cols(cw, dw);
    Boxes rows(ch, dh);
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(dw) * dh * 3, 0xff);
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
        LayerCompositor layer(canvas, cols, rows, opacity);
        draw_png(png, layer);
    }
    return encode_jpeg(canvas, dw, dh);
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

StillWarmer::StillWarmer(std::size_t max_waiting, Job job)
    : m_max_waiting(max_waiting), m_job(std::move(job)) {
    m_thread = std::thread([this] { run(); });
}

StillWarmer::~StillWarmer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool StillWarmer::request(std::string const& sketch_id) {
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting_ids.count(sketch_id) != 0)
            return true; // it reads the newest version when its turn comes
        if (m_waiting.size() >= m_max_waiting)
            return false;
        m_waiting.push_back(sketch_id);
        m_waiting_ids.insert(sketch_id);
    }
    m_wake.notify_one();
    return true;
}

void StillWarmer::idle() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
}

void StillWarmer::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
        if (m_stop)
            return;
        std::string id = std::move(m_waiting.front());
        m_waiting.pop_front();
        // A save from now on queues the sketch again and a later run picks it up.
        m_waiting_ids.erase(id);
        m_busy = true;
        lock.unlock();
        try {
            m_job(id);
        } catch (...) {
            // A failed warm-up costs nothing: the first view makes the still itself.
        }
        lock.lock();
        m_busy = false;
        if (m_waiting.empty())
            m_done.notify_all();
    }
}

std::size_t StillCache::bytes() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

} // namespace pm
