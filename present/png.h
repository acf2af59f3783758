// Writes 32-bit pixels (0xAARRGGBB) as an RGB PNG, uncompressed: a tool's
// output format that any viewer reads, with no library behind it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qln {

bool write_png(const std::filesystem::path& file, const std::vector<uint32_t>& pixels, int width, int height);

} // namespace qln
