#pragma once

#include "raster/Bitmap.h"
#include <string>

namespace pm::cli {

// 8-bit RGBA PNG files; both throw std::runtime_error with the path on failure.
void writePng(const std::string& path, raster::ConstBitmapView pixels);
raster::Bitmap readPng(const std::string& path);

} // namespace pm::cli
