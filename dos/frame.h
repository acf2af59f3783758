// Video memory as 32-bit pixels (0xAARRGGBB), for a video mode.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qln::dos {

struct FrameSize {
    int width, height;
    unsigned bits;
};

// The picture of a mode: mode 0x13, a VESA mode, or 640 x 480 x 8 for any other.
FrameSize frame_size(unsigned mode);

using Palette = std::array<std::array<uint8_t, 3>, 256>;

// Converts width × height pixels of `bits` bits from bytes; the 8-bit colours
// go through the DAC palette (6 or 8 bits wide) and, when asked, to colours.
void convert_frame(const uint8_t* bytes, FrameSize size, const Palette& palette, unsigned dac_width,
                   std::vector<uint32_t>& pixels, uint32_t* colours = nullptr);

} // namespace qln::dos
