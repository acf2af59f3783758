// Writes 32-bit pixels (0xAARRGGBB) as an RGB PNG, uncompressed: a tool's
// output format that any viewer reads, with no library behind it. Reads
// back 8-bit RGB and RGBA PNGs (the menu's slot pictures).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qln {

bool write_png(const std::filesystem::path& file, const std::vector<uint32_t>& pixels, int width, int height);
// False for a file it cannot read or a form it does not take (palette,
// grey, 16-bit, interlaced, over 4096 pixels a side).
bool read_png(const std::filesystem::path& file, std::vector<uint32_t>& pixels, int& width, int& height);

} // namespace qln
