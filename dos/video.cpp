// Video modes, the bank window at 0xA0000 and the picture as 32-bit pixels.
#include "dos/dos_machine.h"
#include "dos/frame.h"

#include <cstring>

namespace qln::dos {
using namespace machine;

// set_mode accepts these numbers and frame_size looks up their sizes. Depth 15 and 16 both take
// two bytes a pixel but split them differently.
const std::array<DosMachine::VideoMode, 10> DosMachine::vesa_modes = {{
    {0x100, 640, 400, 8},
    {0x101, 640, 480, 8},
    {0x103, 800, 600, 8},
    {0x105, 1024, 768, 8},
    {0x10D, 320, 200, 15},
    {0x10E, 320, 200, 16},
    {0x10F, 320, 200, 24},
    {0x110, 640, 480, 15},
    {0x111, 640, 480, 16},
    {0x112, 640, 480, 24},
}};

// Makes the 16 pages at 0xA0000 share the host pages of one 64 KB bank, so a write through the
// window lands in video memory without copying. The number wraps at 64: 0x41 selects bank 1, which
// starts 16 pages into video memory.
void DosMachine::select_bank(unsigned bank)
{
    bank_ = bank & 0x3F;
    uint8_t* const* table = memory.page_table();
    const uint32_t first = (video_memory + bank_ * 0x10000) >> 12;
    for (uint32_t i = 0; i < 16; ++i) {
        if (!table[first + i])
            throw PageFault{(first + i) << 12, false};
        memory.set_page((0xA0000 >> 12) + i, table[first + i]);
    }
}

// The low 9 bits name the mode and bit 15 asks to keep the picture: 0x8101 selects 0x101 without
// clearing. An unknown number changes nothing.
void DosMachine::set_mode(uint32_t request)
{
    const unsigned number = request & 0x1FF;
    bool known = number == 3 || number == 0x13;
    for (const VideoMode& m : vesa_modes)
        known |= m.number == number;
    if (!known)
        return;
    video_mode_ = number;
    ++picture_changes_;
    if (!(request & 0x8000)) {
        static const uint8_t zeros[0x10000] = {};
        for (uint32_t at = video_memory; at < video_memory + 0x200000; at += 0x10000)
            memory.write_block(at, zeros, 0x10000);
    }
    // Done last, so every mode set starts with the window on bank 0.
    select_bank(0);
}

FrameSize frame_size(unsigned mode)
{
    if (mode == 0x13)
        return {320, 200, 8};
    for (const DosMachine::VideoMode& m : DosMachine::vesa_modes)
        if (m.number == mode)
            return {m.width, m.height, m.bits};
    // Modes outside the table, such as text mode 3, get this size.
    return {640, 480, 8};
}

// Turns raw video memory into 0xFFRRGGBB pixels. The caller must supply width * height pixels of
// 1, 2 or 3 bytes each; colours_out, if not null, needs room for 256 entries and is filled for
// 8-bit modes only.
void convert_frame(const uint8_t* bytes, FrameSize size, const Palette& palette, unsigned dac_width,
                   std::vector<uint32_t>& pixels, uint32_t* colours_out)
{
    const size_t count = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    pixels.resize(count);
    if (size.bits == 8) {
        uint32_t colours[256];
        // The palette is converted once, so each pixel costs a single lookup. A 6-bit 63 becomes
        // 252 | 3 = 255, and 32 becomes 128 | 2 = 130.
        for (unsigned i = 0; i < 256; ++i) {
            uint32_t c = 0xFF000000;
            for (unsigned k = 0; k < 3; ++k) {
                const uint8_t v = palette[i][k];
                // 6-bit components widen by repeating their top bits.
                const uint32_t full = dac_width == 8 ? v : static_cast<uint32_t>((v << 2) | (v >> 4)) & 0xFF;
                c |= full << (16 - 8 * k);
            }
            colours[i] = c;
        }
        for (size_t i = 0; i < count; ++i)
            pixels[i] = colours[bytes[i]];
        if (colours_out)
            std::memcpy(colours_out, colours, sizeof colours);
        return;
    }
    // Repeats the top bits so that full scale stays full: 31 gives 248 | 7 = 255.
    const auto five = [](uint32_t v) { return (v << 3) | (v >> 2); };
    for (size_t i = 0; i < count; ++i) {
        uint32_t r, g, b;
        if (size.bits == 24) {
            b = bytes[3 * i];
            g = bytes[3 * i + 1];
            r = bytes[3 * i + 2];
        } else {
            const uint32_t w = bytes[2 * i] | bytes[2 * i + 1] << 8;
            b = five(w & 0x1F);
            if (size.bits == 15) {
                g = five((w >> 5) & 0x1F);
                r = five((w >> 10) & 0x1F);
            } else {
                // In 16-bit modes green has six bits, which moves red up to bit 11.
                const uint32_t six = (w >> 5) & 0x3F;
                g = (six << 2) | (six >> 4);
                r = five((w >> 11) & 0x1F);
            }
        }
        pixels[i] = 0xFF000000 | r << 16 | g << 8 | b;
    }
}

void DosMachine::frame(std::vector<uint32_t>& pixels, int& width, int& height, std::vector<uint8_t>* indices,
                       uint32_t* palette_out)
{
    const FrameSize size = frame_size(video_mode_);
    width = size.width;
    height = size.height;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Rounds bits up to whole bytes, so 15 gives (15 + 7) / 8 = 2.
    std::vector<uint8_t> bytes(count * ((size.bits + 7) / 8));
    memory.read_block(video_memory, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The next write to what was just read, directly or through the bank window, changes picture_version.
    const uint32_t pages = (static_cast<uint32_t>(bytes.size()) + 0xFFF) >> 12;
    // The page count is rounded up: a 320x200 8-bit frame of 64000 bytes covers 16 pages. The
    // window is watched as well, being a second address for the same memory.
    memory.notice_writes(video_memory >> 12, pages);
    memory.notice_writes(0xA0000 >> 12, 0x10);
    convert_frame(bytes.data(), size, palette_, dac_width_, pixels, size.bits == 8 ? palette_out : nullptr);
    // The move comes after convert_frame, which still needed the bytes.
    if (size.bits == 8 && indices)
        *indices = std::move(bytes);
    else if (indices)
        indices->clear(); // no palette indices behind this frame
}

} // namespace qln::dos
