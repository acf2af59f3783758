// The BIOS keyboard (INT 9 and INT 16h) for a program without a keyboard
// handler of its own: presses go into a buffer of 15 keys, as a PC's, which
// INT 16h and DOS's input status (21h/0Bh) read. A program that hooks the
// keyboard itself, as the game does, takes every key from the port, and
// INT 16h changes nothing for it.
#include "dos/dos_machine.h"

namespace qln::dos {
using namespace machine;

namespace {

// The US layout's characters by set-1 scan code, without and with Shift.
constexpr char plain[] = "\x00\x1b" "1234567890-=\b\tqwertyuiop[]\r\x00" "asdfghjkl;'`\x00\\zxcvbnm,./\x00*\x00 ";
constexpr char shifted[] = "\x00\x1b" "!@#$%^&*()_+\b\tQWERTYUIOP{}\r\x00" "ASDFGHJKL:\"~\x00|ZXCVBNM<>?\x00*\x00 ";
constexpr size_t buffer_size = 15;

} // namespace

bool DosMachine::keyboard_hooked() const { return vectors_.count(9) != 0 || vectors_.count(0x109) != 0; }

void DosMachine::bios_key(uint8_t code)
{
    if (code == 0xE0) {
        bios_extended_ = true;
        return;
    }
    const bool extended = bios_extended_, released = (code & 0x80) != 0;
    bios_extended_ = false;
    const uint8_t key = code & 0x7F;
    const auto shift = [&](uint8_t bit) { bios_shifts_ = released ? bios_shifts_ & ~bit : bios_shifts_ | bit; };
    switch (key) {
    case 0x36: shift(0x01); return; // right Shift
    case 0x2A: shift(0x02); return; // left Shift
    case 0x1D: shift(0x04); return; // Ctrl
    case 0x38: shift(0x08); return; // Alt
    default: break;
    }
    if (released || bios_keys_.size() >= buffer_size)
        return; // a full buffer drops the key, as a PC's beeps
    char ascii = 0;
    if (!extended && key < sizeof plain - 1)
        ascii = (bios_shifts_ & 0x03) ? shifted[key] : plain[key];
    bios_keys_.push_back(static_cast<uint16_t>(key << 8 | (extended && !ascii ? 0xE0 : static_cast<uint8_t>(ascii))));
}

// INT 16h: 00h/10h takes the next key, 01h/11h looks at it (ZF set when
// there is none). Nothing waits: with no key, 00h changes nothing, so that
// a program that asks before it hooks the keyboard never hangs. The rest
// change nothing.
void DosMachine::keyboard_bios()
{
    if (keyboard_hooked())
        return;
    uint32_t* r = cpu.regs.data();
    switch ((r[EAX] >> 8) & 0xFF) {
    case 0x00:
    case 0x10:
        if (!bios_keys_.empty()) {
            r[EAX] = (r[EAX] & 0xFFFF0000u) | bios_keys_.front();
            bios_keys_.pop_front();
        }
        return;
    case 0x01:
    case 0x11:
        cpu.eflags = bios_keys_.empty() ? cpu.eflags | flag::ZF : cpu.eflags & ~flag::ZF;
        if (!bios_keys_.empty())
            r[EAX] = (r[EAX] & 0xFFFF0000u) | bios_keys_.front();
        return;
    default:
        return;
    }
}

} // namespace qln::dos
