// 32-bit pixels (0xAARRGGBB) as a compressed RGB (or RGBA) PNG, by stb_image_write;
// and back from 8-bit RGB and RGBA PNGs (the menu's slot pictures), by a
// small bounds-checked reader of our own.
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
// False for a file it cannot read or a form it does not take (palette,
// grey, 16-bit, interlaced, over 4096 pixels a side).
bool read_png(const std::filesystem::path& file, std::vector<uint32_t>& pixels, int& width, int& height);

} // namespace qln
