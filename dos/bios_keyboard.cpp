// The BIOS keyboard (INT 9 and INT 16h): presses go into a buffer of 15
// keys, as a PC's, which INT 16h and DOS's console read. The BIOS's handler
// runs for a program without a keyboard handler of its own, and for one
// whose handler passes the key on to it. A program that keeps the keyboard
// to itself, as the game does, takes every key from the port.
#include "dos/dos_machine.h"
#include "dos/services.h"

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

// INT 16h, through both doors. 00h/10h take the next key and wait while
// there is none, as the BIOS does; 01h/11h look at it (ZF set when there is
// none). A program that took the keyboard and passes nothing on to the
// BIOS's handler can get no key here: then nothing waits and nothing changes.
struct KeyboardBios {
    static void read(DosMachine& m, ServiceCall& c) // 00h, 10h: AX = scan code << 8 | character
    {
        if (!m.bios_keys_.empty()) {
            c.set_x(EAX, m.bios_keys_.front());
            m.bios_keys_.pop_front();
        } else if (m.keyboard_live()) {
            c.wait();
        }
    }

    static void peek(DosMachine& m, ServiceCall& c) // 01h, 11h: ZF clear and AX = the key when one waits
    {
        if (!m.keyboard_live() && m.bios_keys_.empty())
            return;
        c.set_zero(m.bios_keys_.empty());
        if (!m.bios_keys_.empty())
            c.set_x(EAX, m.bios_keys_.front());
    }

    static void shifts(DosMachine& m, ServiceCall& c) // 02h: AL; 12h: AH too (the left and right keys apart)
    {
        c.set_low(EAX, m.bios_shifts_);
        if (c.ah() == 0x12)
            c.set_high(EAX, (m.bios_shifts_ & 0x04 ? 0x01 : 0) | (m.bios_shifts_ & 0x08 ? 0x02 : 0));
    }

    static void typematic(DosMachine&, ServiceCall&) {} // 03h: the host repeats keys

    static void store(DosMachine& m, ServiceCall& c) // 05h: CX into the buffer; AL = 1 when it is full
    {
        const bool full = m.bios_keys_.size() >= buffer_size;
        if (!full)
            m.bios_keys_.push_back(c.x(ECX));
        c.set_low(EAX, full ? 1 : 0);
    }
};

std::span<const ServiceRow> keyboard_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x00, "read a key", KeyboardBios::read},              // AX; waits
        {0x01, "key waiting", KeyboardBios::peek},             // ZF, AX
        {0x02, "shift flags", KeyboardBios::shifts},           // AL
        {0x03, "repeat rate", KeyboardBios::typematic},        //
        {0x05, "put a key in the buffer", KeyboardBios::store}, // CX; AL
        {0x10, "read a key", KeyboardBios::read},              // AX; waits
        {0x11, "key waiting", KeyboardBios::peek},             // ZF, AX
        {0x12, "shift flags", KeyboardBios::shifts},           // AL, AH
    };
    return rows;
}

} // namespace qln::dos
