// The video BIOS, INT 10h, and its VESA BIOS Extension (AH = 4Fh), through
// both doors. The characters of the text functions go into the text screen
// at B8000h as a VGA's would (Quillon shows no text mode; programs write
// their titles there before their graphics).
#include "dos/dos_machine.h"
#include "dos/services.h"

#include <algorithm>

namespace qln::dos {
using namespace machine;

namespace {

constexpr unsigned columns = 80, rows = 25;
constexpr uint16_t vesa_ok = 0x004F, vesa_failed = 0x014F;

} // namespace

struct VideoBios {
    // --- text

    static uint32_t cell(DosMachine& m, unsigned row, unsigned column)
    {
        return DosMachine::text_screen + m.video_page_ * 0x1000u + (row * columns + column) * 2;
    }

    static void scroll_up(DosMachine& m, unsigned lines, uint8_t attribute, unsigned top, unsigned left, unsigned bottom,
                          unsigned right, bool down = false)
    {
        bottom = std::min(bottom, rows - 1);
        right = std::min(right, columns - 1);
        if (top > bottom || left > right)
            return;
        const unsigned height = bottom - top + 1;
        if (lines == 0 || lines > height)
            lines = height;
        for (unsigned i = 0; i < height; ++i) {
            const unsigned row = down ? bottom - i : top + i;
            const int from = down ? static_cast<int>(row) - static_cast<int>(lines) : static_cast<int>(row + lines);
            for (unsigned col = left; col <= right; ++col) {
                uint16_t value = static_cast<uint16_t>(attribute << 8 | ' ');
                if (from >= static_cast<int>(top) && from <= static_cast<int>(bottom))
                    value = m.memory.read16(cell(m, static_cast<unsigned>(from), col));
                m.memory.write16(cell(m, row, col), value);
            }
        }
    }

    static void set_mode(DosMachine& m, ServiceCall& c) // 00h: AL, bit 7 keeps video memory
    {
        m.set_mode((c.al() & 0x7F) | ((c.al() & 0x80) ? 0x8000 : 0));
        if ((c.al() & 0x7F) == 3 && !(c.al() & 0x80))
            scroll_up(m, 0, 0x07, 0, 0, rows - 1, columns - 1);
        m.cursor_.fill(0);
        m.video_page_ = 0;
    }

    static void cursor_shape(DosMachine& m, ServiceCall& c) { m.cursor_shape_ = c.x(ECX); } // 01h: CX

    static void set_cursor(DosMachine& m, ServiceCall& c) // 02h: BH page, DH row, DL column
    {
        m.cursor_[c.high(EBX) & 7] = c.x(EDX);
    }

    static void get_cursor(DosMachine& m, ServiceCall& c) // 03h: DX position, CX shape
    {
        c.set_x(EDX, m.cursor_[c.high(EBX) & 7]);
        c.set_x(ECX, m.cursor_shape_);
    }

    static void select_page(DosMachine& m, ServiceCall& c) { m.video_page_ = c.al() & 7; } // 05h

    static void scroll(DosMachine& m, ServiceCall& c) // 06h up, 07h down: AL lines (0 clears), BH attribute
    {
        scroll_up(m, c.al(), c.high(EBX), c.high(ECX), c.low(ECX), c.high(EDX), c.low(EDX), c.ah() == 0x07);
    }

    static void read_character(DosMachine& m, ServiceCall& c) // 08h: AH attribute, AL character
    {
        const uint16_t at = m.cursor_[m.video_page_];
        c.set_x(EAX, m.memory.read16(cell(m, std::min<unsigned>(at >> 8, rows - 1), std::min<unsigned>(at & 0xFF, columns - 1))));
    }

    // 09h (with attribute BL) and 0Ah (character only): AL, CX times from the cursor, which stays.
    static void write_character(DosMachine& m, ServiceCall& c)
    {
        const uint16_t at = m.cursor_[m.video_page_];
        unsigned position = std::min<unsigned>(at >> 8, rows - 1) * columns + std::min<unsigned>(at & 0xFF, columns - 1);
        for (unsigned n = c.x(ECX); n > 0 && position < rows * columns; --n, ++position) {
            const uint32_t where = cell(m, position / columns, position % columns);
            m.memory.write8(where, c.al());
            if (c.ah() == 0x09)
                m.memory.write8(where + 1, c.low(EBX));
        }
    }

    static void teletype(DosMachine& m, ServiceCall& c) // 0Eh: AL, moving the cursor; bell, backspace, CR, LF
    {
        uint16_t& at = m.cursor_[m.video_page_];
        unsigned row = std::min<unsigned>(at >> 8, rows - 1), column = std::min<unsigned>(at & 0xFF, columns - 1);
        switch (c.al()) {
        case 0x07: return;
        case 0x08: column = column ? column - 1 : 0; break;
        case 0x0A: ++row; break;
        case 0x0D: column = 0; break;
        default:
            m.memory.write8(cell(m, row, column), c.al());
            if (++column == columns) {
                column = 0;
                ++row;
            }
        }
        if (row == rows) {
            scroll_up(m, 1, m.memory.read8(cell(m, rows - 1, columns - 1) + 1), 0, 0, rows - 1, columns - 1);
            row = rows - 1;
        }
        at = static_cast<uint16_t>(row << 8 | column);
    }

    static void get_mode(DosMachine& m, ServiceCall& c) // 0Fh: AL mode, AH columns, BH page
    {
        if (m.video_mode_ == 0x13)
            c.set_x(EAX, 0x2813);
        else
            c.answer(EAX, 0x5003);
        c.set_high(EBX, m.video_page_);
    }

    // --- the DAC and the attribute controller (10h)

    static uint8_t component(DosMachine& m, uint32_t v) { return static_cast<uint8_t>(m.dac_width_ == 6 ? v & 0x3F : v); }

    static void palette(DosMachine& m, ServiceCall& c)
    {
        auto& p = m.palette_;
        switch (c.al()) {
        case 0x00: case 0x01: case 0x02: case 0x03: case 0x13: // the attribute controller: a 256-colour DAC reads none of it
            return;
        case 0x07: // read a palette register: the identity, as the BIOS sets it
            c.set_high(EBX, c.low(EBX) & 0x0F);
            return;
        case 0x08: // overscan
            c.set_high(EBX, 0);
            return;
        case 0x09: { // all palette registers and the overscan into ES:DX
            const uint32_t at = c.pointer(ES, EDX);
            for (uint32_t i = 0; i < 16; ++i)
                m.memory.write8(at + i, static_cast<uint8_t>(i));
            m.memory.write8(at + 16, 0);
            return;
        }
        case 0x10: { // one DAC register BX: DH red, CH green, CL blue
            p[c.low(EBX)] = {component(m, c.high(EDX)), component(m, c.high(ECX)), component(m, c.low(ECX))};
            ++m.picture_changes_;
            return;
        }
        case 0x12: // CX registers from BX, three bytes each at ES:DX
        case 0x17: { // the same read back
            const uint32_t at = c.pointer(ES, EDX);
            for (uint32_t i = 0; i < c.x(ECX) && c.x(EBX) + i < 256; ++i)
                for (uint32_t k = 0; k < 3; ++k) {
                    uint8_t& v = p[c.x(EBX) + i][k];
                    if (c.al() == 0x12)
                        v = component(m, m.memory.read8(at + i * 3 + k));
                    else
                        m.memory.write8(at + i * 3 + k, v);
                }
            if (c.al() == 0x12)
                ++m.picture_changes_;
            return;
        }
        case 0x15: { // one DAC register read back
            const auto& v = p[c.low(EBX)];
            c.set_high(EDX, v[0]);
            c.set_high(ECX, v[1]);
            c.set_low(ECX, v[2]);
            return;
        }
        case 0x18: m.pel_mask_ = c.low(EBX); return;
        case 0x19: c.set_low(EBX, m.pel_mask_); return;
        case 0x1A: c.set_x(EBX, 0); return; // colour paging off, page 0
        case 0x1B: // CX registers from BX summed to grey: 30 % red, 59 % green, 11 % blue
            for (uint32_t i = 0; i < c.x(ECX) && c.x(EBX) + i < 256; ++i) {
                auto& v = p[c.x(EBX) + i];
                const auto grey = static_cast<uint8_t>((v[0] * 77 + v[1] * 151 + v[2] * 28 + 128) >> 8);
                v = {grey, grey, grey};
            }
            ++m.picture_changes_;
            return;
        default:
            m.not_provided(0x10, c);
            return;
        }
    }

    // 11h: only 1130h, the font information: ES:BP the font BH asks for,
    // CX its bytes a character, DL the screen's rows less one. The ROM's
    // fonts lie at C000h and are blank: Quillon has no text mode to draw.
    static void font(DosMachine& m, ServiceCall& c)
    {
        if (c.al() != 0x30) {
            m.not_provided(0x10, c);
            return;
        }
        static constexpr uint16_t height[8] = {16, 8, 14, 8, 8, 14, 16, 16};
        const unsigned which = c.high(EBX) & 7;
        c.point(ES, EBP, DosMachine::video_rom + which * 0x1000);
        c.set_x(ECX, height[which]);
        c.set_low(EDX, rows - 1);
    }

    static void configuration(DosMachine&, ServiceCall& c) // 12h: BL = 10h: a colour VGA with 256 KiB
    {
        if (c.low(EBX) == 0x10) {
            c.set_x(EBX, 0x0003);
            c.set_x(ECX, 0x0009);
        } else if (c.low(EBX) >= 0x30 && c.low(EBX) <= 0x36) {
            c.set_low(EAX, 0x12); // done
        }
    }

    static void display_combination(DosMachine&, ServiceCall& c) // 1Ah: AL = 1Ah, BL = 08h (VGA, colour)
    {
        if (c.al() == 0x00)
            c.set_x(EBX, 0x0008);
        if (c.al() <= 0x01)
            c.set_low(EAX, 0x1A);
    }

    // 1Bh, BX = 0: the 64-byte state into ES:DI; AL = 1Bh.
    static void state(DosMachine& m, ServiceCall& c)
    {
        if (c.x(EBX) != 0)
            return;
        uint8_t b[64] = {};
        const uint32_t table = DosMachine::video_rom + 0x7F00; // functionality: modes 0-13h
        b[0] = static_cast<uint8_t>(table & 0xF);
        b[2] = static_cast<uint8_t>(table >> 4);
        b[3] = static_cast<uint8_t>(table >> 12);
        const bool graphics = m.video_mode_ == 0x13;
        b[4] = graphics ? 0x13 : 0x03;
        b[5] = graphics ? 40 : 80;
        b[7] = graphics ? 0x00 : 0x10; // the screen's bytes: 64000 or 4000 (rounded to 4096)
        b[8] = graphics ? 0xFA : 0x10;
        for (unsigned i = 0; i < 8; ++i) {
            b[11 + i * 2] = static_cast<uint8_t>(m.cursor_[i]);
            b[12 + i * 2] = static_cast<uint8_t>(m.cursor_[i] >> 8);
        }
        b[0x1B] = static_cast<uint8_t>(m.cursor_shape_);
        b[0x1C] = static_cast<uint8_t>(m.cursor_shape_ >> 8);
        b[0x1D] = m.video_page_;
        b[0x1E] = 0xD4;
        b[0x1F] = 0x03;
        b[0x22] = rows;
        b[0x23] = graphics ? 8 : 16;
        b[0x25] = 0x08;
        b[0x27] = graphics ? 0x00 : 16; // colours: 256 or 16
        b[0x28] = graphics ? 0x01 : 0;
        b[0x29] = graphics ? 1 : 8;
        b[0x2A] = 2;                     // 400 scan lines
        b[0x31] = 3;                     // 256 KiB
        m.memory.write_block(c.pointer(ES, EDI), b, sizeof b);
        c.set_low(EAX, 0x1B);
    }

    // --- VESA (4Fh, by AL)

    // 4F00h: the 256-byte information block at ES:DI, its mode list after
    // it at +128 (from protected mode, where the block may lie above the
    // first megabyte, the list the BIOS keeps in conventional memory).
    static void vesa_information(DosMachine& m, ServiceCall& c)
    {
        const uint32_t buffer = c.pointer(ES, EDI);
        uint8_t block[256] = {};
        block[0] = 'V';
        block[1] = 'E';
        block[2] = 'S';
        block[3] = 'A';
        block[5] = 0x02; // version 2.0
        block[10] = 1;   // DAC width switchable
        const uint32_t list = c.real() ? buffer + 128 : DosMachine::vesa_mode_list;
        block[14] = static_cast<uint8_t>(c.real() ? c.offset(EDI) & 0xF : list & 0xF);
        block[16] = static_cast<uint8_t>(list >> 4);
        block[17] = static_cast<uint8_t>(list >> 12);
        block[18] = 64; // 64 x 64 KiB
        m.memory.write_block(buffer, block, 256);
        uint32_t at = list;
        for (const DosMachine::VideoMode& mode : DosMachine::vesa_modes) {
            m.memory.write16(at, mode.number);
            at += 2;
        }
        m.memory.write16(at, 0xFFFF);
        c.answer(EAX, vesa_ok);
    }

    static void vesa_mode_information(DosMachine& m, ServiceCall& c) // 4F01h: CX mode, ES:DI
    {
        const uint32_t number = c.x(ECX) & 0x1FF;
        const DosMachine::VideoMode* mode = nullptr;
        for (const DosMachine::VideoMode& v : DosMachine::vesa_modes)
            if (v.number == number)
                mode = &v;
        if (!mode) {
            c.answer(EAX, vesa_failed);
            return;
        }
        uint8_t block[256] = {};
        const auto put16 = [&block](unsigned at, unsigned v) {
            block[at] = static_cast<uint8_t>(v);
            block[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(0, 0x009B);
        block[2] = 7;
        block[3] = 7;
        put16(4, 64);
        put16(6, 64);
        put16(8, 0xA000);
        put16(14, 0xA000);
        put16(16, mode->width * ((mode->bits + 7) / 8));
        put16(18, mode->width);
        put16(20, mode->height);
        block[22] = 8;
        block[23] = 16;
        block[24] = 1;
        block[25] = static_cast<uint8_t>(mode->bits);
        block[26] = 1;
        block[27] = mode->bits == 8 ? 4 : 6;
        block[29] = 1;
        if (mode->bits == 15) {
            block[31] = 5, block[32] = 10, block[33] = 5, block[34] = 5, block[35] = 5;
        } else if (mode->bits == 16) {
            block[31] = 5, block[32] = 11, block[33] = 6, block[34] = 5, block[35] = 5;
        } else if (mode->bits == 24) {
            block[31] = 8, block[32] = 16, block[33] = 8, block[34] = 8, block[35] = 8;
        }
        put16(42, 0xE000); // physical base 0xE0000000
        m.memory.write_block(c.pointer(ES, EDI), block, 256);
        c.answer(EAX, vesa_ok);
    }

    static void vesa_set_mode(DosMachine& m, ServiceCall& c) // 4F02h: BX; an unknown number changes nothing
    {
        m.set_mode(c.x(EBX));
        c.answer(EAX, vesa_ok);
    }

    static void vesa_current_mode(DosMachine& m, ServiceCall& c) // 4F03h: BX
    {
        c.set_x(EBX, m.video_mode_);
        c.answer(EAX, vesa_ok);
    }

    static void vesa_save_state(DosMachine&, ServiceCall& c) // 4F04h: DL 0 the size (BX blocks), 1 save, 2 restore
    {
        if (c.low(EDX) > 2) {
            c.answer(EAX, vesa_failed);
            return;
        }
        if (c.low(EDX) == 0)
            c.set_x(EBX, 1);
        c.answer(EAX, vesa_ok);
    }

    static void vesa_window(DosMachine& m, ServiceCall& c) // 4F05h: BH 0 sets bank DX, 1 gets it
    {
        if (c.high(EBX) != 0)
            c.set_x(EDX, m.bank_);
        else
            m.select_bank(c.x(EDX));
        c.answer(EAX, vesa_ok);
    }

    // 4F06h, 4F07h, 4F0Ah: logical line length, display start and the
    // protected-mode interface, which this card does not have.
    static void vesa_unsupported(DosMachine&, ServiceCall& c) { c.answer(EAX, vesa_failed); }

    static void vesa_dac_width(DosMachine& m, ServiceCall& c) // 4F08h: BL 0 sets BH bits (6 or 8); BH = width
    {
        if (c.low(EBX) == 0) {
            m.dac_width_ = c.high(EBX) >= 8 ? 8 : 6;
            ++m.picture_changes_;
        } else if (c.low(EBX) != 1) {
            c.answer(EAX, vesa_failed);
            return;
        }
        c.set_high(EBX, m.dac_width_);
        c.answer(EAX, vesa_ok);
    }

    // 4F09h: BL 00h/80h sets CX entries from DX, 01h reads them; ES:DI holds
    // four bytes an entry: blue, green, red, 0.
    static void vesa_palette(DosMachine& m, ServiceCall& c)
    {
        const unsigned how = c.low(EBX);
        if (how != 0x00 && how != 0x80 && how != 0x01) {
            c.answer(EAX, vesa_failed);
            return;
        }
        const uint32_t at = c.pointer(ES, EDI), first = c.x(EDX), count = c.x(ECX);
        if (first + count > 256) {
            c.answer(EAX, vesa_failed);
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            auto& v = m.palette_[first + i];
            if (how == 0x01) {
                const uint8_t entry[4] = {v[2], v[1], v[0], 0};
                m.memory.write_block(at + i * 4, entry, 4);
            } else {
                v = {component(m, m.memory.read8(at + i * 4 + 2)), component(m, m.memory.read8(at + i * 4 + 1)),
                     component(m, m.memory.read8(at + i * 4))};
            }
        }
        if (how != 0x01)
            ++m.picture_changes_;
        c.answer(EAX, vesa_ok);
    }
};

std::span<const ServiceRow> video_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x00, "set the video mode", VideoBios::set_mode},             // AL: 3, 13h
        {0x01, "cursor shape", VideoBios::cursor_shape},               // CX
        {0x02, "set the cursor", VideoBios::set_cursor},               // BH page, DX
        {0x03, "get the cursor", VideoBios::get_cursor},               // DX position, CX shape
        {0x05, "select the page", VideoBios::select_page},             // AL
        {0x06, "scroll up", VideoBios::scroll},                        // AL lines, BH attribute, CX to DX
        {0x07, "scroll down", VideoBios::scroll},                      // AL lines, BH attribute, CX to DX
        {0x08, "read character and attribute", VideoBios::read_character}, // AH attribute, AL character
        {0x09, "write character and attribute", VideoBios::write_character}, // AL, BL, CX times
        {0x0A, "write character", VideoBios::write_character},         // AL, CX times
        {0x0E, "write as a teletype", VideoBios::teletype},            // AL
        {0x0F, "get the video mode", VideoBios::get_mode},             // AL mode, AH columns, BH page
        {0x10, "palette", VideoBios::palette},                         // 00h-03h, 07h-09h, 10h, 12h, 13h, 15h, 17h-1Bh
        {0x11, "font information", VideoBios::font},                   // 30h: ES:BP, CX, DL
        {0x12, "configuration", VideoBios::configuration},             // BL = 10h: BH 0, BL 3, CX 9
        {0x1A, "display combination", VideoBios::display_combination}, // AL = 1Ah, BL = 08h
        {0x1B, "state information", VideoBios::state},                 // ES:DI, AL = 1Bh
    };
    return rows;
}

std::span<const ServiceRow> vesa_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x00, "VESA information", VideoBios::vesa_information},          // ES:DI, AX = 004Fh
        {0x01, "VESA mode information", VideoBios::vesa_mode_information}, // ES:DI; 014Fh unknown mode
        {0x02, "set a VESA mode", VideoBios::vesa_set_mode},              // BX
        {0x03, "current VESA mode", VideoBios::vesa_current_mode},        // BX
        {0x04, "save or restore the state", VideoBios::vesa_save_state},  // DL 0: BX blocks
        {0x05, "window control", VideoBios::vesa_window},                 // BH, DX bank
        {0x06, "logical line length", VideoBios::vesa_unsupported},       // 014Fh
        {0x07, "display start", VideoBios::vesa_unsupported},             // 014Fh
        {0x08, "DAC width", VideoBios::vesa_dac_width},                   // BH = bits
        {0x09, "palette data", VideoBios::vesa_palette},                  // ES:DI, CX from DX
        {0x0A, "protected-mode interface", VideoBios::vesa_unsupported},  // 014Fh
    };
    return rows;
}

} // namespace qln::dos
