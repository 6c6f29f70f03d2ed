#include "view_still.h"

#include "json_bounded.h"

#include <jpeglib.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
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

// One layer reduced to the still's size while it is read: source rows are
// summed as premultiplied colour into the destination row they fall in, and
// each finished destination row becomes the area average. A 4K layer never
// exists in memory as a whole picture.
class LayerReducer {
  public:
    LayerReducer(ReducedLayer& out, Boxes const& cols, Boxes const& rows)
        : m_out(out), m_cols(cols), m_rows(rows), m_sums(cols.start.size() * 4 - 4),
          m_line(cols.start.size() * 4 - 4) {}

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
        std::uint32_t const* of = m_cols.of.data();
        std::uint64_t* sums = m_sums.data();
        // Layers are mostly empty: four transparent pixels are passed over
        // with one test of their alpha bytes.
        constexpr std::uint64_t kAlphas = 0xff000000ff000000ULL;
        std::uint32_t x = 0;
        while (x < w) {
            if (x + 4 <= w) {
                std::uint64_t a;
                std::uint64_t b;
                std::memcpy(&a, rgba + std::size_t{x} * 4, 8);
                std::memcpy(&b, rgba + std::size_t{x} * 4 + 8, 8);
                if (((a | b) & kAlphas) == 0) {
                    x += 4;
                    continue;
                }
            }
            std::uint8_t const* p = rgba + std::size_t{x} * 4;
            std::uint32_t alpha = p[3];
            if (alpha != 0) {
                std::uint64_t* s = sums + std::size_t{of[x]} * 4;
                s[0] += p[0] * alpha;
                s[1] += p[1] * alpha;
                s[2] += p[2] * alpha;
                s[3] += alpha;
                m_touched = true;
            }
            ++x;
        }
    }

    void finish() {
        if (m_pending)
            flush();
    }

    bool done_with(std::uint32_t y) const { return y + 1 >= m_rows.of.size(); }

  private:
    void flush() {
        m_pending = false;
        if (!m_touched)
            return;
        m_touched = false;
        std::size_t dw = m_cols.start.size() - 1;
        double bh = m_rows.size(m_band);
        std::size_t first = dw;
        std::size_t end = 0;
        for (std::size_t x = 0; x < dw; ++x) {
            std::uint64_t* s = m_sums.data() + x * 4;
            if (s[3] == 0)
                continue;
            std::uint8_t* dst = m_line.data() + x * 4;
            double n = bh * m_cols.size(static_cast<std::uint32_t>(x)) * 255.0;
            for (int c = 0; c < 3; ++c)
                dst[c] = static_cast<std::uint8_t>(std::min(255.0, static_cast<double>(s[c]) / n + 0.5));
            dst[3] = static_cast<std::uint8_t>(std::min(255.0, static_cast<double>(s[3]) * 255.0 / n + 0.5));
            if (dst[3] != 0) {
                first = std::min(first, x);
                end = x + 1;
            } else {
                std::memset(dst, 0, 4);
            }
            s[0] = s[1] = s[2] = s[3] = 0;
        }
        if (first >= end)
            return;
        // Only the columns that hold anything are kept: layers are mostly empty.
        m_out.first[m_band] = static_cast<std::uint32_t>(first);
        m_out.end[m_band] = static_cast<std::uint32_t>(end);
        m_out.offset[m_band] = m_out.rgba.size();
        m_out.rgba.insert(m_out.rgba.end(), m_line.begin() + static_cast<std::ptrdiff_t>(first * 4),
                          m_line.begin() + static_cast<std::ptrdiff_t>(end * 4));
        std::memset(m_line.data() + first * 4, 0, (end - first) * 4);
    }

    ReducedLayer& m_out;
    Boxes const& m_cols;
    Boxes const& m_rows;
    std::vector<std::uint64_t> m_sums;
    std::vector<std::uint8_t> m_line;
    std::uint32_t m_band = 0;
    bool m_pending = false;
    bool m_touched = false;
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

bool size_in_bounds(std::uint64_t width, std::uint64_t height) {
    return width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= static_cast<std::uint64_t>(kMaxPixels);
}

// Reads the PNG's rows as 8-bit straight-alpha RGBA into the reducer with
// libpng, stopping at the canvas's last row. libpng checks chunks and CRCs;
// the size is checked before any row memory is taken. A picture that breaks
// part way leaves what was read of it.
bool draw_png_rows(std::string const& bytes, LayerReducer& out) {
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
    if (!size_in_bounds(width, height))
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

std::uint32_t be32(std::uint8_t const* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Layers as the editor writes them (8-bit RGBA or RGB, not interlaced) are
// inflated whole by libdeflate, several times faster than zlib's streaming
// inflate on the long transparent runs layers are made of. False, having
// drawn nothing, for any other kind of picture or any fault: the caller then
// reads it with libpng, which also keeps the rows before a fault.
constexpr std::uint64_t kWholeInflateLimit = 96ull * 1024 * 1024;

// What one reading thread keeps from layer to layer: the inflater and the
// inflated picture's memory, which is written whole before it is read, so it
// is neither cleared nor given back between layers.
struct ReadScratch {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater{
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor};
    std::unique_ptr<std::uint8_t[]> raw;
    std::size_t raw_size = 0;
    std::string compressed;
};

bool draw_png_whole(std::string const& bytes, LayerReducer& out, ReadScratch& scratch) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto const* data = reinterpret_cast<std::uint8_t const*>(bytes.data());
    std::size_t size = bytes.size();
    if (size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0)
        return false;
    std::size_t pos = 8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 0;
    std::string& compressed = scratch.compressed;
    compressed.clear();
    bool ended = false;
    while (!ended) {
        if (size - pos < 12)
            return false;
        std::uint32_t length = be32(data + pos);
        if (length > size - pos - 12)
            return false;
        std::uint8_t const* type = data + pos + 4;
        std::uint8_t const* body = data + pos + 8;
        if (pos == 8) {
            // IHDR: 8-bit depth, colour type 2 or 6, compression, filter and interlace 0.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13 || body[8] != 8 ||
                (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return false;
            width = be32(body);
            height = be32(body + 4);
            channels = body[9] == 6 ? 4 : 3;
            if (!size_in_bounds(width, height))
                return false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed.append(reinterpret_cast<char const*>(body), length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0) {
            return false; // a transparent colour key: libpng's transforms handle it
        }
        pos += std::size_t{length} + 12;
    }
    std::size_t stride = std::size_t{width} * channels;
    std::uint64_t raw_size = std::uint64_t{height} * (stride + 1);
    if (raw_size > kWholeInflateLimit)
        return false;
    if (scratch.raw_size < raw_size) {
        scratch.raw.reset();
        scratch.raw.reset(new std::uint8_t[raw_size]);
        scratch.raw_size = static_cast<std::size_t>(raw_size);
    }
    std::uint8_t* raw = scratch.raw.get();
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(scratch.inflater.get(), compressed.data(), compressed.size(), raw,
                                   static_cast<std::size_t>(raw_size), &got) != LIBDEFLATE_SUCCESS ||
        got != raw_size)
        return false;
    // Filters are checked before anything is drawn, so a fault draws nothing.
    for (std::uint32_t y = 0; y < height; ++y)
        if (raw[std::size_t{y} * (stride + 1)] > 4)
            return false;
    std::vector<std::uint8_t> zero(stride, 0);
    std::vector<std::uint8_t> rgba(channels == 4 ? 0 : std::size_t{width} * 4);
    std::uint8_t const* prev = zero.data();
    std::size_t bpp = channels;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* line = raw + std::size_t{y} * (stride + 1);
        std::uint8_t filter = line[0];
        std::uint8_t* row = line + 1;
        switch (filter) {
        case 1:
            for (std::size_t i = bpp; i < stride; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            break;
        case 2:
            for (std::size_t i = 0; i < stride; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < stride; ++i) {
                unsigned left = i >= bpp ? row[i - bpp] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < stride; ++i) {
                int a = i >= bpp ? row[i - bpp] : 0;
                int b = prev[i];
                int c = i >= bpp ? prev[i - bpp] : 0;
                int p = a + b - c;
                int pa = std::abs(p - a);
                int pb = std::abs(p - b);
                int pc = std::abs(p - c);
                int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                row[i] = static_cast<std::uint8_t>(row[i] + pred);
            }
            break;
        default:
            break;
        }
        prev = row;
        if (channels == 4) {
            out.row(y, row, width);
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                std::memcpy(&rgba[x * 4], row + x * 3, 3);
                rgba[x * 4 + 3] = 0xff;
            }
            out.row(y, rgba.data(), width);
        }
        if (out.done_with(y))
            break;
    }
    out.finish();
    return true;
}

struct LayerJob {
    std::string const* data; // the layer's PNG data URL
    double opacity;
    std::string key;
    std::shared_ptr<ReducedLayer const> reduced;
};

std::string layer_key(std::string const& data_url, std::uint32_t cw, std::uint32_t ch, std::uint32_t dw,
                      std::uint32_t dh) {
    std::string key(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                       reinterpret_cast<unsigned char const*>(data_url.data()), data_url.size(), nullptr, 0);
    for (std::uint32_t v : {cw, ch, dw, dh})
        key.append(reinterpret_cast<char const*>(&v), sizeof v);
    return key;
}

std::shared_ptr<ReducedLayer const> reduce_layer(std::string const& data_url, Boxes const& cols,
                                                 Boxes const& rows, ReadScratch& scratch) {
    auto layer = std::make_shared<ReducedLayer>();
    layer->width = static_cast<std::uint32_t>(cols.start.size() - 1);
    layer->height = static_cast<std::uint32_t>(rows.start.size() - 1);
    layer->first.assign(layer->height, 0);
    layer->end.assign(layer->height, 0);
    layer->offset.assign(layer->height, 0);
    auto picture = decode_image_data_url(data_url);
    if (!picture || picture->content_type != "image/png")
        return layer;
    {
        LayerReducer reducer(*layer, cols, rows);
        if (draw_png_whole(picture->bytes, reducer, scratch)) {
            layer->rgba.shrink_to_fit();
            return layer;
        }
    }
    LayerReducer reducer(*layer, cols, rows);
    draw_png_rows(picture->bytes, reducer);
    layer->rgba.shrink_to_fit();
    return layer;
}

// Layers are read on a few threads at once: reading is most of a still's
// cost, and layers do not depend on each other until they are laid together.
unsigned reading_threads(std::size_t layers) {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>({layers, cores, 4}));
}

void reduce_all(std::vector<LayerJob*> const& jobs, Boxes const& cols, Boxes const& rows) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        ReadScratch scratch;
        if (!scratch.inflater)
            return;
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            try {
                jobs[i]->reduced = reduce_layer(*jobs[i]->data, cols, rows, scratch);
            } catch (std::bad_alloc const&) {
                // The layer is left out, as one that cannot be read.
            }
        }
    };
    unsigned threads = reading_threads(jobs.size());
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (std::system_error const&) {
            break; // fewer helpers: this thread reads the rest
        }
    }
    work();
    for (auto& t : helpers)
        t.join();
}

// Lays one row of a reduced layer source-over onto a row of the picture
// (RGB, 0–255 as floats).
void composite_row(float* line, ReducedLayer const& layer, std::uint32_t y, float opacity) {
    std::uint32_t first = layer.first[y];
    std::uint32_t end = layer.end[y];
    if (first >= end)
        return;
    float const cover_scale = opacity / 255.0f;
    std::uint8_t const* src = layer.rgba.data() + layer.offset[y];
    float* dst = line + std::size_t{first} * 3;
    for (std::uint32_t x = first; x < end; ++x, src += 4, dst += 3) {
        if (src[3] == 0)
            continue;
        float keep = 1.0f - src[3] * cover_scale;
        dst[0] = src[0] * opacity + dst[0] * keep;
        dst[1] = src[1] * opacity + dst[1] * keep;
        dst[2] = src[2] * opacity + dst[2] * keep;
    }
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// The picture is made a row at a time by `row` (w RGB pixels), straight into
// the encoder: no full-size picture is held.
std::optional<std::string> encode_jpeg(std::uint32_t w, std::uint32_t h,
                                       std::function<void(std::uint32_t y, std::uint8_t* rgb)> const& row) {
    std::vector<std::uint8_t> line(std::size_t{w} * 3);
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
        row(info.next_scanline, line.data());
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&info, rows, 1);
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
                                                 long long height, int max_side, ReducedLayerCache* cache) {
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

    std::vector<LayerJob> layers;
    for (auto const& entry : doc["layers"]) {
        if (!entry.is_object())
            continue;
        auto visible = entry.find("visible");
        if (visible != entry.end() && visible->is_boolean() && !visible->get<bool>())
            continue;
        double opacity = 1.0;
        if (auto o = entry.find("opacity"); o != entry.end() && o->is_number())
            opacity = o->get<double>() / 100.0;
        opacity = std::min(opacity, 1.0);
        if (!(opacity > 0.0))
            continue;
        auto data = entry.find("data");
        if (data == entry.end() || !data->is_string())
            continue;
        layers.push_back(LayerJob{&data->get_ref<std::string const&>(), opacity, {}, nullptr});
    }
    // A save usually changes one layer: the others come from the cache.
    std::vector<LayerJob*> to_read;
    for (auto& layer : layers) {
        if (cache) {
            layer.key = layer_key(*layer.data, cw, ch, dw, dh);
            layer.reduced = cache->get(layer.key);
        }
        if (!layer.reduced)
            to_read.push_back(&layer);
    }
    reduce_all(to_read, cols, rows);
    if (cache)
        for (auto* layer : to_read)
            if (layer->reduced)
                cache->put(layer->key, layer->reduced);

    std::vector<float> line(std::size_t{dw} * 3);
    return encode_jpeg(dw, dh, [&](std::uint32_t y, std::uint8_t* rgb) {
        std::fill(line.begin(), line.end(), 255.0f); // white under everything
        for (auto const& layer : layers)
            if (layer.reduced)
                composite_row(line.data(), *layer.reduced, y, static_cast<float>(layer.opacity));
        for (std::size_t i = 0; i < line.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>(std::clamp(line[i] + 0.5f, 0.0f, 255.0f));
    });
}

std::size_t ReducedLayer::bytes() const {
    return rgba.capacity() + (first.size() + end.size()) * sizeof(std::uint32_t) +
           offset.size() * sizeof(std::size_t) + sizeof(ReducedLayer);
}

std::shared_ptr<ReducedLayer const> ReducedLayerCache::get(std::string const& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->layer;
}

void ReducedLayerCache::put(std::string const& key, std::shared_ptr<ReducedLayer const> layer) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_used -= it->second->layer->bytes();
        m_order.erase(it->second);
        m_index.erase(it);
    }
    std::size_t size = layer->bytes();
    if (size > m_budget)
        return;
    m_used += size;
    m_order.push_front(Entry{key, std::move(layer)});
    m_index[key] = m_order.begin();
    while (m_used > m_budget) {
        auto& last = m_order.back();
        m_used -= last.layer->bytes();
        m_index.erase(last.key);
        m_order.pop_back();
    }
}

std::size_t ReducedLayerCache::bytes() const {
    std::lock_guard lock(m_mutex);
    return m_used;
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

StillWarmer::StillWarmer(std::size_t max_waiting, Clock::duration quiet, Clock::duration longest, Job job)
    : m_max_waiting(max_waiting), m_quiet(quiet), m_longest(longest), m_job(std::move(job)) {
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

StillWarmer::Clock::time_point StillWarmer::due(Waiting const& w) const {
    return std::min(w.last + m_quiet, w.first + m_longest);
}

bool StillWarmer::request(std::string const& sketch_id) {
    auto now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_waiting.find(sketch_id); it != m_waiting.end()) {
            it->second.last = now; // it reads the newest version when its turn comes
        } else {
            if (m_waiting.size() >= m_max_waiting)
                return false;
            m_waiting.emplace(sketch_id, Waiting{now, now});
        }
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
        if (m_stop)
            return;
        if (m_waiting.empty()) {
            m_wake.wait(lock);
            continue;
        }
        // The sketch due first; few wait at once, so a scan is enough.
        auto next = m_waiting.begin();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
            if (due(it->second) < due(next->second))
                next = it;
        auto when = due(next->second);
        if (Clock::now() < when) {
            // A save, a new sketch or the stop wakes this early; all is looked at again.
            m_wake.wait_until(lock, when);
            continue;
        }
        std::string id = next->first;
        // A save from now on queues the sketch again and a later run picks it up.
        m_waiting.erase(next);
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
