/*
 * Reads and writes 8-bit RGBA PNG files through libpng. Both functions open the file as a
 * unique_ptr that closes it on every exit, create libpng's struct pair, and set a setjmp point so
 * that a libpng error jumps back, frees the structs and becomes a std::runtime_error naming the
 * path. Reading has libpng turn any source format into 8-bit RGBA and decodes rows straight into
 * the returned bitmap.
 */
#include "Png.h"

#include <cstdio>
#include <memory>
#include <png.h>
#include <stdexcept>
#include <vector>

namespace pm::cli {

namespace {

// Deleter that lets the File pointer close the stream on every path, including the throws below.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open(const std::string& path, const char* mode) {
    File f(std::fopen(path.c_str(), mode));
    if (!f)
        throw std::runtime_error("cannot open " + path);
    return f;
}

} // namespace

void writePng(const std::string& path, raster::ConstBitmapView pixels) {
    File file = open(path, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // png is null when creation fails; the ternary then leaves info null as well, so one check
    // covers both failures.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("cannot encode " + path);
    }
    // libpng reports errors by longjmp back to this point; the structs are freed here before
    // throwing, and the File closes itself as the exception leaves.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot encode " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width()),
                 static_cast<png_uint_32>(pixels.height()), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < pixels.height(); ++y)
        png_write_row(png, pixels.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

raster::Bitmap readPng(const std::string& path) {
    File file = open(path, "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::runtime_error("cannot decode " + path);
    }
    raster::Bitmap out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("cannot decode " + path);
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // Palette and low-depth gray (with tRNS) expand to 8-bit, 16-bit channels strip to 8, gray
    // copies into RGB, and an opaque alpha is added after the colour, so every source arrives as 4
    // bytes per pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Must follow the transforms so that the sizes read next describe the RGBA output.
    png_read_update_info(png, info);
    int w = static_cast<int>(png_get_image_width(png, info)),
        h = static_cast<int>(png_get_image_height(png, info));
    out.resize(w, h);
    // The row pointers aim into out's own rows, so png_read_image decodes in place.
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[static_cast<std::size_t>(y)] = out.view().row(y);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

} // namespace pm::cli
