// Software interrupts: the dispatcher, the protected-mode video BIOS
// (INT 10h), the mouse driver (INT 33h) and the real-mode calls that come
// through DPMI function 0300h (VESA, and DOS's double-byte character table).
#include "dos/dos_machine.h"

#include <cstdio>

namespace qln::dos {
using namespace machine;

void DosMachine::interrupt(Cpu& c, uint8_t vector)
{
    ++outside_events;
    const uint32_t ax = c.regs[EAX] & 0xFFFF;
    // Noted before the dispatch, so the call is already on record if its handler never returns.
    last_vector_ = vector;
    last_ax_ = static_cast<uint16_t>(ax);
    last_eip_ = c.eip;
    // The trace leaves out INT 21h function 2Ch, which reads the DOS clock, and the mouse calls.
    if (config_.trace && !(vector == 0x21 && (ax >> 8) == 0x2C) && vector != 0x33)
        std::fprintf(stderr, "int %02x ax=%04x bx=%08x cx=%08x dx=%08x eip=%08x\n", vector, ax, c.regs[EBX],
                     c.regs[ECX], c.regs[EDX], c.eip);
    switch (vector) {
    case 0x10: video_bios(); return;
    case 0x21: dos_call(); return;
    case 0x31: dpmi_call(); return;
    case 0x33: mouse_driver(); return;
    case 0x16: keyboard_bios(); return;
    case 0x08: case 0x2F: case 0x4B: return;
    // Any other vector stops the machine with a text naming it, instead of letting the program run
    // on with registers it takes for an answer.
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "unhandled interrupt %02x (ax=%04x) at %08x", vector, ax, c.eip);
        stop(text);
        return;
    }
    }
}

// VESA calls are matched on the whole of AX first, older BIOS calls afterwards on AH alone. A VESA
// function not listed, such as 4F03h, therefore ends in the last default and stops the machine.
void DosMachine::video_bios()
{
    uint32_t* r = cpu.regs.data();
    const uint32_t ax = r[EAX] & 0xFFFF;
    switch (ax) {
    case 0x4F02:
        set_mode(r[EBX] & 0xFFFF);
        // VESA's success code: AL = 4Fh for a known function, AH = 0 for no error.
        r[EAX] = 0x004F;
        return;
    case 0x4F05:
        // BH other than 0 asks for the current bank, returned in DX with the upper half of EDX
        // kept; BH = 0 selects bank DX.
        if (((r[EBX] >> 8) & 0xFF) != 0)
            r[EDX] = (r[EDX] & 0xFFFF0000u) | bank_;
        else
            select_bank(r[EDX] & 0xFFFF);
        r[EAX] = 0x004F;
        return;
    case 0x4F06: case 0x4F07: case 0x4F09: case 0x4F0A:
        r[EAX] = 0x004F;
        return;
    case 0x4F08:
        // BL = 0 sets the palette's width: BH = 8 or more gives 8 bits, anything less 6. Set or
        // query, BH returns the width now in use.
        if ((r[EBX] & 0xFF) == 0) {
            dac_width_ = ((r[EBX] >> 8) & 0xFF) >= 8 ? 8 : 6;
            ++picture_changes_;
        }
        r[EBX] = (r[EBX] & 0xFFFF00FFu) | dac_width_ << 8;
        r[EAX] = 0x004F;
        return;
    default:
        break;
    }
    switch (ax >> 8) {
    case 0x00: // set mode AL; bit 7 keeps video memory
        // Bit 7 moves to bit 15, where VESA mode numbers carry the same flag: AL = 93h becomes
        // 8013h.
        set_mode((ax & 0x7F) | ((ax & 0x80) ? 0x8000 : 0));
        return;
    case 0x01:
    case 0x02:
        return;
    case 0x0F:
        // A fixed answer: 80 columns in AH, mode 3 in AL.
        r[EAX] = 0x5003;
        return;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "unhandled video BIOS call %04x at %08x", ax, cpu.eip);
        stop(text);
        return;
    }
    }
}

void DosMachine::mouse_driver()
{
    uint32_t* r = cpu.regs.data();
    switch (r[EAX] & 0xFFFF) {
    case 0:
        // FFFFh says a mouse driver is present, and BX gives it two buttons.
        r[EAX] = 0xFFFF;
        r[EBX] = 2;
        return;
    case 3:
        r[EBX] = mouse_buttons_;
        r[ECX] = static_cast<uint32_t>(mouse_x_);
        r[EDX] = static_cast<uint32_t>(mouse_y_);
        return;
    case 4:
        mouse_x_ = static_cast<int>(r[ECX] & 0xFFFF);
        mouse_y_ = static_cast<int>(r[EDX] & 0xFFFF);
        return;
    case 5:
    case 6: {
        // A reference, so that clearing the count below changes the stored record. BX must be read
        // here, before the count replaces it.
        ButtonRecord& b = button_records_[r[EBX] & 1];
        // Decided now because the next line overwrites the function number in EAX.
        const bool presses = (r[EAX] & 0xFFFF) == 5;
        // Only the count asked for is cleared afterwards: an immediate second call returns 0 with
        // the same position.
        r[EAX] = mouse_buttons_;
        r[EBX] = presses ? b.presses : b.releases;
        r[ECX] = static_cast<uint32_t>(presses ? b.press_x : b.release_x);
        r[EDX] = static_cast<uint32_t>(presses ? b.press_y : b.release_y);
        (presses ? b.presses : b.releases) = 0;
        return;
    }
    case 7:
        mouse_x_max_ = static_cast<int>(r[EDX] & 0xFFFF);
        return;
    case 8:
        mouse_y_max_ = static_cast<int>(r[EDX] & 0xFFFF);
        return;
    case 12:
        // The program's handler is kept as a far address, ES with a 32-bit offset, beside its
        // event mask; nothing is called here.
        handler_offset_ = r[EDX];
        handler_selector_ = cpu.seg[ES].selector;
        handler_mask_ = r[ECX] & 0xFFFF;
        return;
    default:
        return;
    }
}

// Here s is the address of DPMI's real-mode register block: DI at 0, SI at 4, BX at 16, CX at 24,
// AX at 28, flags at 32, ES at 34, DS at 36. Results for the caller go into that block. Unhandled
// calls return without reaching success().
void DosMachine::simulate_real_mode(uint32_t s)
{
    const unsigned interrupt = cpu.regs[EBX] & 0xFF;
    const uint32_t ax = memory.read16(s + 28);
    const auto unhandled = [&] {
        char text[64];
        std::snprintf(text, sizeof text, "unhandled real-mode interrupt %02x ax=%04x", interrupt, ax);
        stop(text);
    };
    if (interrupt == 0x21 && ax == 0x6300) {
        // The double-byte character set's lead bytes, which C runtimes ask for
        // at start-up: DOS 5 with none, an empty table in conventional memory.
        memory.write16(dbcs_table, 0);
        // The address is split into segment and offset, which DS * 16 + SI joins again: 12345h
        // would give SI = 5 and DS = 1234h.
        memory.write16(s + 4, dbcs_table & 0xF);   // SI
        memory.write16(s + 36, dbcs_table >> 4);   // DS
        memory.write8(s + 28, 0);                  // AL = 0
        // A clear carry flag tells the caller the DOS call worked; the other flags stay.
        memory.write16(s + 32, static_cast<uint16_t>(memory.read16(s + 32) & ~machine::flag::CF));
        success();
        return;
    }
    if (interrupt != 0x10) {
        unhandled();
        return;
    }
    // The caller's ES:DI as a linear address: ES = 2000h and DI = 0010h give 20010h.
    const uint32_t buffer = static_cast<uint32_t>(memory.read16(s + 34)) * 16 + memory.read16(s + 0);
    switch (ax) {
    case 0x4F00: {
        uint8_t block[256] = {};
        block[0] = 'V';
        block[1] = 'E';
        block[2] = 'S';
        block[3] = 'A';
        block[5] = 0x02; // version 2.0
        block[10] = 1;   // DAC width switchable
        const uint32_t list = buffer + 128;
        const uint16_t di = memory.read16(s + 0);
        // The far pointer to the mode list. DI's low four bits serve as its offset because ES * 16
        // and 128 are both multiples of 16. With the buffer at 20010h the list is at 20090h:
        // offset 0, segment 2009h.
        block[14] = static_cast<uint8_t>(di & 0xF);
        block[16] = static_cast<uint8_t>(list >> 4);
        block[17] = static_cast<uint8_t>(list >> 12);
        // Video memory in units of 64 KB: 4 MB.
        block[18] = 64;
        memory.write_block(buffer, block, 256);
        // The list lies inside the 256 bytes just written, so it has to follow them or the block's
        // zeros would wipe it.
        uint32_t at = list;
        for (const VideoMode& m : vesa_modes) {
            memory.write16(at, m.number);
            at += 2;
        }
        memory.write16(at, 0xFFFF);
        memory.write16(s + 28, 0x004F);
        break;
    }
    case 0x4F01: {
        // Drops the flag bits above the mode number: 4101h looks up 101h.
        const uint32_t number = memory.read16(s + 24) & 0x1FF;
        const VideoMode* mode = nullptr;
        for (const VideoMode& m : vesa_modes)
            if (m.number == number)
                mode = &m;
        if (!mode) {
            // VESA's failure code. The buffer stays untouched, yet the DPMI call itself still
            // succeeds below.
            memory.write16(s + 28, 0x014F);
            break;
        }
        uint8_t block[256] = {};
        const auto put16 = [&block](unsigned at, unsigned v) {
            block[at] = static_cast<uint8_t>(v);
            block[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(0, 0x009B);
        block[2] = 7;
        block[3] = 7;
        // Bank step and window size are both 64 KB, so bank 2 starts 128 KB into video memory.
        put16(4, 64);
        put16(6, 64);
        put16(8, 0xA000);
        put16(14, 0xA000);
        // Bytes per line, with bits rounded up to whole bytes: 15 bits take 2, so 640 pixels take
        // 1280.
        put16(16, mode->width * ((mode->bits + 7) / 8));
        put16(18, mode->width);
        put16(20, mode->height);
        block[22] = 8;
        block[23] = 16;
        block[24] = 1;
        block[25] = static_cast<uint8_t>(mode->bits);
        block[26] = 1;
        // Memory model: 4 is packed palette pixels, 6 direct colour.
        block[27] = mode->bits == 8 ? 4 : 6;
        block[29] = 1;
        // Size and position of red, green and blue in turn. At 16 bits red has 5 bits from bit 11,
        // green 6 from bit 5 and blue 5 from bit 0, the zero already in byte 36.
        if (mode->bits == 15) {
            block[31] = 5, block[32] = 10, block[33] = 5, block[34] = 5, block[35] = 5;
        } else if (mode->bits == 16) {
            block[31] = 5, block[32] = 11, block[33] = 6, block[34] = 5, block[35] = 5;
        } else if (mode->bits == 24) {
            block[31] = 8, block[32] = 16, block[33] = 8, block[34] = 8, block[35] = 8;
        }
        put16(40, 0x0000);
        put16(42, 0xE000); // physical base 0xE0000000
        memory.write_block(buffer, block, 256);
        memory.write16(s + 28, 0x004F);
        break;
    }
    case 0x4F02:
        set_mode(memory.read16(s + 16));
        memory.write16(s + 28, 0x004F);
        break;
    default:
        if ((ax >> 8) == 0x00) {
            set_mode((ax & 0x7F) | ((ax & 0x80) ? 0x8000 : 0));
            break;
        }
        unhandled();
        return;
    }
    // Clears all flags, carry included, for each video call that got this far.
    memory.write16(s + 32, 0);
    success();
}

} // namespace qln::dos
