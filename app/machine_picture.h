// The machine's picture as the window shows it: taken only when the
// machine's picture version moved, and counted as changed only when it
// differs from the one shown (a game may draw the same picture again).
#pragma once

#include "dos/dos_machine.h"

#include <cstdint>
#include <vector>

namespace qln {

class MachinePicture {
public:
    // True when the machine's picture differs from the one held.
    bool take(dos::DosMachine& machine);

    const std::vector<uint32_t>& pixels() const { return pixels_; }
    // The 8-bit frame behind the pixels (empty in other modes) and its palette.
    const std::vector<uint8_t>& indices() const { return indices_; }
    const uint32_t* palette() const { return palette_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::vector<uint32_t> pixels_ = std::vector<uint32_t>(640 * 480, 0);
    std::vector<uint8_t> indices_;
    uint32_t palette_[256] = {};
    int width_ = 640, height_ = 480;
    // The picture as last taken, to tell whether it changed.
    std::vector<uint32_t> fresh_pixels_;
    std::vector<uint8_t> fresh_indices_;
    uint32_t fresh_palette_[256] = {};
    uint64_t version_ = ~uint64_t{0};
};

} // namespace qln
