// 32-bit pixels (0xAARRGGBB) as a compressed RGB (or RGBA) PNG, by
// stb_image_write; and back from any PNG (paletted, grey, 16-bit,
// interlaced, with or without alpha), by stb_image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qln {

// The file's bytes; empty when the size does not match the pixels. With
// alpha the PNG keeps each pixel's top byte as its opacity.
std::vector<uint8_t> encode_png(const std::vector<uint32_t>& pixels, int width, int height, bool alpha = false);
// Written whole or not at all; returns why not, empty on success.
std::string write_png(const std::filesystem::path& file, const std::vector<uint32_t>& pixels, int width, int height,
                      bool alpha = false);
constexpr int max_png_side = 4096;
constexpr long long max_png_bytes = 256ll << 20;
// False, and why in a few words, for a file that cannot be read, is no PNG,
// or is over 4096 pixels a side or 256 MiB.
bool read_png(const std::filesystem::path& file, std::vector<uint32_t>& pixels, int& width, int& height,
              std::string* why = nullptr);

} // namespace qln
