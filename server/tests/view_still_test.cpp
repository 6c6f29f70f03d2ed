/*
 * Tests the sketch-still renderer: flatten_document_jpeg composites a document's layers over white
 * at their opacity, scales the result so its longer side fits a limit and encodes a JPEG,
 * optionally reusing reduced layers from a ReducedLayerCache. Helpers build PNG data URLs with
 * libpng and read the JPEG back with libjpeg so pixels can be compared within a tolerance. Further
 * tests cover StillWarmer's queue and timing, data URL decoding, and StillCache's version match
 * and byte budget.
 */
#include "view_still.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using pm::decode_image_data_url;
using pm::flatten_document_jpeg;

// Standard padded base64: each three bytes become four characters; one leftover byte gives two
// characters and "==", two give three and "=".
std::string base64(std::string const& bytes) {
    static char const* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                 (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += alphabet[(n >> k) & 63];
    }
    if (i + 1 == bytes.size()) {
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        auto n =
            (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// A PNG data URL filled with one straight-alpha colour.
std::string png_url(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a) {
    std::vector<std::uint8_t> px;
    // Straight (not premultiplied) RGBA, four bytes per pixel, row after row.
    for (std::uint32_t i = 0; i < w * h; ++i)
        px.insert(px.end(), {r, g, b, a});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // libpng's simplified API is called twice: with a null buffer it reports the size needed, then
    // it writes into a buffer of that size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, px.data(), 0, nullptr));
    bytes.resize(size);
    return "data:image/png;base64," + base64(bytes);
}

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // Rows are packed RGB, so pixel (x, y) starts at (y × width + x) × 3.
    std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
        auto i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Decoded decode_jpeg(std::string const& bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    // Output is forced to RGB so the three-byte layout of Decoded holds whatever colour space the
    // JPEG uses.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Decoded d{info.output_width, info.output_height, {}};
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = d.rgb.data() + static_cast<std::size_t>(info.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return d;
}

std::string doc(nlohmann::json layers) {
    return nlohmann::json{{"__v", 1}, {"layers", std::move(layers)}}.dump();
}

// A tolerance of 4 per channel leaves room for JPEG loss on flat colour.
void expect_near(std::array<int, 3> got, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 4) << "channel " << c;
}

TEST(ViewStill, FlattensVisibleLayersOverWhiteAtTheirOpacity) {
    auto red = png_url(16, 16, 255, 0, 0, 255);
    auto blue_half_alpha = png_url(8, 16, 0, 0, 255, 128); // narrower than the canvas: clipped, not stretched
    // Layer c's broken data is skipped rather than failing the whole picture.
    auto text = doc({
        {{"id", "a"}, {"visible", true}, {"opacity", 50}, {"data", red}},
        {{"id", "b"}, {"visible", false}, {"opacity", 100}, {"data", png_url(16, 16, 0, 255, 0, 255)}},
        {{"id", "c"}, {"visible", true}, {"opacity", 100}, {"data", "data:image/png;base64,broken"}},
        {{"id", "d"}, {"visible", true}, {"opacity", 100}, {"data", blue_half_alpha}},
    });
    auto jpeg = flatten_document_jpeg(text, 16, 16);
    ASSERT_TRUE(jpeg);
    auto d = decode_jpeg(*jpeg);
    ASSERT_EQ(d.width, 16u);
    ASSERT_EQ(d.height, 16u);
    expect_near(d.at(13, 8), {255, 128, 128}); // half red over white; the hidden green never shows
    // Blue at alpha 128 is about half: red 255 × 0.5 ≈ 127, green 128 × 0.5 ≈ 64, blue 128 × 0.5 +
    // 255 × 0.5 ≈ 191.
    expect_near(d.at(2, 8), {127, 64, 191});   // then half-transparent blue over that
}

TEST(ViewStill, ScalesTheLongerSideDownToTheLimit) {
    struct Case {
        long long w, h;
        std::uint32_t want_w, want_h;
    } const cases[] = {{3840, 2160, 1920, 1080}, {1000, 1000, 1000, 1000}, {5000, 3, 1920, 1}};
    // With no fourth argument the longer side is brought to 1920 keeping the aspect: 3840 × 2160
    // halves, 1000 × 1000 is untouched, and 5000 × 3 gives a height of 1.15, so 1.
    for (auto const& c : cases) {
        auto jpeg = flatten_document_jpeg(doc(nlohmann::json::array()), c.w, c.h);
        ASSERT_TRUE(jpeg) << c.w << "x" << c.h;
        auto d = decode_jpeg(*jpeg);
        EXPECT_EQ(d.width, c.want_w);
        EXPECT_EQ(d.height, c.want_h);
    }
    // Averaging keeps a half-covered area at the mean colour.
    auto black_left = png_url(2, 1, 0, 0, 0, 255);
    // The fourth argument is the limit: 4 × 1 shrinks to 1 × 1, averaging two black and two white
    // pixels to about 128.
    auto jpeg =
        flatten_document_jpeg(doc({{{"opacity", 100}, {"visible", true}, {"data", black_left}}}), 4, 1, 1);
    ASSERT_TRUE(jpeg);
    expect_near(decode_jpeg(*jpeg).at(0, 0), {128, 128, 128});
}

TEST(ViewStill, ScalingWhileDrawingKeepsLayerOrderAndPartialCover) {
    // Red on every other column, then half-transparent blue over all: each
    // output pixel is the mean of a red-then-blue and a white-then-blue pixel.
    std::vector<std::uint8_t> px;
    // Alpha 255 on even pixels and 0 on odd ones puts red in columns 0 and 2 of each four-wide
    // row.
    for (int i = 0; i < 8; ++i)
        px.insert(px.end(), {255, 0, 0, static_cast<std::uint8_t>(i % 2 == 0 ? 255 : 0)});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
    std::string bytes(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, px.data(), 0, nullptr));
    bytes.resize(size);
    auto striped = "data:image/png;base64," + base64(bytes);
    // Neither layer sets "visible" and both are still drawn; limit 2 turns 4 × 2 into 2 × 1, each
    // output pixel the mean of a 2 × 2 block.
    auto jpeg = flatten_document_jpeg(doc({{{"opacity", 100}, {"data", striped}},
                                           {{"opacity", 100}, {"data", png_url(4, 2, 0, 0, 255, 128)}}}),
                                      4, 2, 2);
    ASSERT_TRUE(jpeg);
    auto d = decode_jpeg(*jpeg);
    ASSERT_EQ(d.width, 2u);
    ASSERT_EQ(d.height, 1u);
    // Red then blue gives (127, 0, 128), white then blue (127, 127, 255); their mean is (127, 64,
    // 191).
    expect_near(d.at(0, 0), {127, 64, 191});
    expect_near(d.at(1, 0), {127, 64, 191});
}

TEST(ViewStill, WarmerRunsOneJobPerSketchWithinItsQueue) {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> ran;
    // Capacity 2 with no quiet time or longest wait; the job records its id and then blocks until
    // open is set, keeping "a" running while the requests below arrive.
    pm::StillWarmer warmer(2, std::chrono::seconds(0), std::chrono::seconds(0), [&](std::string const& id) {
        std::unique_lock lock(m);
        ran.push_back(id);
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    });
    ASSERT_TRUE(warmer.request("a"));
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !ran.empty(); });
    }
    // "a" is running: a save now must run it again for the newer version.
    EXPECT_TRUE(warmer.request("a"));
    EXPECT_TRUE(warmer.request("b"));
    EXPECT_TRUE(warmer.request("b"));  // already waiting: the one job reads the newest version
    EXPECT_FALSE(warmer.request("c")); // the queue is full
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    // idle returns once the queue is empty and no job is running.
    warmer.idle();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "a", "b"}));
}

TEST(ViewStill, WarmerWaitsForSavesToSettle) {
    using namespace std::chrono_literals;
    std::mutex m;
    std::vector<std::string> ran;
    auto job = [&](std::string const& id) {
        std::lock_guard lock(m);
        ran.push_back(id);
    };
    {
        // A burst of saves makes one still, a quiet second after the last.
        pm::StillWarmer warmer(4, 1s, 60s, job);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(warmer.request("a"));
        warmer.idle();
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    }
    {
        // Saves that never pause still get a still once the longest wait is over.
        ran.clear();
        // Quiet time 60 s but longest wait 300 ms: requests every 50 ms never leave a quiet gap,
        // yet a run comes once 300 ms have passed; the 20 s bound only ends the loop if none does.
        pm::StillWarmer warmer(4, 60s, 300ms, job);
        auto start = std::chrono::steady_clock::now();
        bool made = false;
        while (!made && std::chrono::steady_clock::now() - start < 20s) {
            warmer.request("b");
            std::this_thread::sleep_for(50ms);
            std::lock_guard lock(m);
            made = !ran.empty();
        }
        EXPECT_TRUE(made);
    }
}

// A picture with a different colour at every pixel, so the row filters an
// encoder chooses (sub, up, average, Paeth) all matter.
std::string gradient_png(std::uint32_t w, std::uint32_t h, bool alpha) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // For 32 × 32 the channels stay within a byte: x × 8 and y × 8 reach 248, and 255 − x
            // × 4 falls no lower than 131.
            px.insert(px.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                                 static_cast<std::uint8_t>(255 - x * 4)});
            if (alpha)
                px.push_back(255);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, px.data(), 0, nullptr));
    bytes.resize(size);
    return "data:image/png;base64," + base64(bytes);
}

TEST(ViewStill, ReadsFilteredRowsOfEveryPictureKind) {
    // The editor's RGBA and a plain RGB picture, each with the row filters
    // libpng's encoder chose, read back as written.
    for (bool alpha : {true, false}) {
        // A limit of 32 equals the size, so pixels are compared unscaled.
        auto jpeg = flatten_document_jpeg(doc({{{"opacity", 100}, {"data", gradient_png(32, 32, alpha)}}}),
                                          32, 32, 32);
        ASSERT_TRUE(jpeg);
        auto d = decode_jpeg(*jpeg);
        // JPEG's colour subsampling blurs a steep gradient a little; a wrongly
        // unfiltered row is off by far more.
        for (std::uint32_t y : {0u, 5u, 17u, 31u})
            for (std::uint32_t x : {0u, 9u, 22u, 31u}) {
                auto got = d.at(x, y);
                std::array<int, 3> want{static_cast<int>(x * 8), static_cast<int>(y * 8),
                                        static_cast<int>(255 - x * 4)};
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[c], want[c], 12) << x << "," << y << " channel " << c;
            }
    }
}

TEST(ViewStill, LayerCacheReadsOnlyChangedLayersAndGivesTheSamePicture) {
    pm::ReducedLayerCache cache(64u * 1024 * 1024);
    auto red = png_url(40, 20, 255, 0, 0, 200);
    auto blue = png_url(40, 20, 0, 0, 255, 100);
    auto green = png_url(40, 20, 0, 255, 0, 100);
    auto first = doc({{{"opacity", 100}, {"data", red}}, {{"opacity", 70}, {"data", blue}}});
    auto second = doc({{{"opacity", 100}, {"data", red}}, {{"opacity", 70}, {"data", green}}});
    // Cached and uncached renders must give identical bytes.
    ASSERT_EQ(flatten_document_jpeg(first, 40, 20, 10, &cache), flatten_document_jpeg(first, 40, 20, 10));
    auto after_first = cache.bytes();
    auto cached = flatten_document_jpeg(second, 40, 20, 10, &cache);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached, flatten_document_jpeg(second, 40, 20, 10));
    // Both documents share the red layer and all layers reduce to the same size, so adding green
    // takes the cache from two equal entries to three, one half more.
    EXPECT_EQ(cache.bytes(), after_first / 2 * 3) << "only the green layer was added";
    // The same layers reduced to another size are other entries.
    auto small = flatten_document_jpeg(second, 40, 20, 5, &cache);
    ASSERT_TRUE(small);
    EXPECT_EQ(decode_jpeg(*small).width, 5u);
}

TEST(ViewStill, RefusesWhatIsNotASketchOrTooLarge) {
    // Refused in turn: text that is not JSON, layers that are not an array, nesting 200 deep, a
    // zero width and a 100000 × 100000 canvas.
    EXPECT_FALSE(flatten_document_jpeg("not json", 10, 10));
    EXPECT_FALSE(flatten_document_jpeg("{\"layers\": 3}", 10, 10));
    EXPECT_FALSE(flatten_document_jpeg(std::string(200, '[') + std::string(200, ']'), 10, 10));
    EXPECT_FALSE(flatten_document_jpeg(doc(nlohmann::json::array()), 0, 10));
    EXPECT_FALSE(flatten_document_jpeg(doc(nlohmann::json::array()), 100000, 100000));
}

TEST(ViewStill, DataUrlsOfRasterTypesOnly) {
    auto png = decode_image_data_url("data:image/png;base64,iVBORw0KGgo=");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->content_type, "image/png");
    EXPECT_EQ(png->bytes, std::string("\x89PNG\r\n\x1a\n", 8));
    // Only raster types decode: SVG and HTML are refused, as are an empty or invalid base64 body
    // and a data URL without ";base64".
    for (char const* bad : {"data:image/svg+xml;base64,PHN2Zz4=", "data:text/html;base64,PGI+",
                            "data:image/png;base64,", "data:image/png;base64,***", "data:image/png,raw"})
        EXPECT_FALSE(decode_image_data_url(bad)) << bad;
}

TEST(ViewStill, CacheServesOnlyTheSameVersionWithinItsBudget) {
    // A budget of 10 bytes; entries are keyed by id and version, so asking for another version
    // misses.
    pm::StillCache cache(10);
    cache.put("a", "v1", "12345");
    EXPECT_EQ(cache.get("a", "v1"), "12345");
    EXPECT_FALSE(cache.get("a", "v2"));
    cache.put("b", "v1", "6789");
    // 5 + 4 = 9 bytes fit; reading "a" makes it the most recent, so adding 2 more bytes evicts
    // "b", leaving 7.
    EXPECT_TRUE(cache.get("a", "v1")); // now the most recent
    cache.put("c", "v1", "xy");
    EXPECT_FALSE(cache.get("b", "v1")); // the least recent went
    EXPECT_TRUE(cache.get("a", "v1"));
    EXPECT_LE(cache.bytes(), 10u);
    // 11 bytes exceed the whole budget, so the entry is not kept.
    cache.put("d", "v1", std::string(11, 'z'));
    EXPECT_FALSE(cache.get("d", "v1"));
}

} // namespace
