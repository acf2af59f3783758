// DOS's console, INT 21h 01h-0Ch: characters to the host's standard output
// and the log, keys from the BIOS's buffer. A call that waits for a key lets
// the machine's time and interrupts go on meanwhile, as DOS's wait on the
// BIOS keyboard does. Where the program took the keyboard and never passes
// keys to the BIOS, no key can come: the calls answer at once with none.
#include "dos/dos_machine.h"
#include "dos/services.h"

#include <cstdio>

namespace qln::dos {
using namespace machine;

struct DosConsole {
    // The next character, or false when none is there yet. An extended key
    // (no character) gives 0, then its scan code on the next call.
    static bool take(DosMachine& m, uint8_t& ch)
    {
        if (m.pending_scan_) {
            ch = static_cast<uint8_t>(m.pending_scan_);
            m.pending_scan_ = 0;
            return true;
        }
        if (m.bios_keys_.empty())
            return false;
        const uint16_t key = m.bios_keys_.front();
        m.bios_keys_.pop_front();
        ch = static_cast<uint8_t>(key);
        if (ch == 0 || ch == 0xE0) {
            ch = 0;
            m.pending_scan_ = static_cast<uint16_t>(0x100 | key >> 8);
        }
        return true;
    }

    // A key for 01h, 07h and 08h: AL = the character; waits while none is there.
    static bool key_or_wait(DosMachine& m, ServiceCall& c, bool echo)
    {
        uint8_t ch = 0;
        if (!take(m, ch)) {
            if (m.keyboard_live()) {
                c.wait();
                return false;
            }
            ch = 0; // nothing can come
        }
        c.set_low(EAX, ch);
        if (echo && ch) {
            const char text = static_cast<char>(ch);
            m.console_write(&text, 1);
        }
        return true;
    }

    static void read_key_echo(DosMachine& m, ServiceCall& c) { key_or_wait(m, c, true); } // 01h

    static void write_character(DosMachine& m, ServiceCall& c) // 02h: DL; AL = DL as MS-DOS leaves it
    {
        const char text = static_cast<char>(c.low(EDX));
        m.console_write(&text, 1);
        c.set_low(EAX, c.low(EDX));
    }

    static void direct_io(DosMachine& m, ServiceCall& c) // 06h: DL = FFh reads without waiting, else writes DL
    {
        if (c.low(EDX) != 0xFF) {
            write_character(m, c);
            return;
        }
        uint8_t ch = 0;
        const bool got = take(m, ch);
        c.set_zero(!got);
        c.set_low(EAX, got ? ch : 0);
    }

    static void read_key(DosMachine& m, ServiceCall& c) { key_or_wait(m, c, false); } // 07h, 08h

    static void write_string(DosMachine& m, ServiceCall& c) // 09h: DS:DX up to '$'; AL = '$'
    {
        const uint32_t at = c.pointer(DS, EDX);
        std::string text;
        for (uint32_t i = 0; i < 0x10000; ++i) {
            const char ch = static_cast<char>(m.memory.read8(at + i));
            if (ch == '$')
                break;
            text += ch;
        }
        m.console_write(text.data(), text.size());
        c.set_low(EAX, '$');
    }

    // 0Ah: DS:DX = {size, count, characters}: a line typed with echo, ended
    // by Return (kept after the characters, not counted).
    static void read_line(DosMachine& m, ServiceCall& c)
    {
        const uint32_t at = c.pointer(DS, EDX);
        const uint8_t size = m.memory.read8(at);
        if (size == 0)
            return;
        std::string line;
        if (!m.console_line(line, size - 1u)) {
            if (m.keyboard_live()) {
                c.wait();
                return;
            }
        }
        m.memory.write8(at + 1, static_cast<uint8_t>(line.size()));
        m.memory.write_block(at + 2, line.data(), static_cast<uint32_t>(line.size()));
        m.memory.write8(at + 2 + static_cast<uint32_t>(line.size()), '\r');
    }

    static void input_status(DosMachine& m, ServiceCall& c) // 0Bh: AL = FFh when a key waits
    {
        c.set_low(EAX, m.pending_scan_ || !m.bios_keys_.empty() ? 0xFF : 0x00);
    }

    static void flush_and_read(DosMachine& m, ServiceCall& c) // 0Ch: empties the buffer, then function AL
    {
        // Once: when the INT comes again after a wait, the buffer holds the key waited for.
        if (!m.console_flushed_) {
            m.bios_keys_.clear();
            m.pending_scan_ = 0;
        }
        m.console_flushed_ = false;
        switch (c.al()) {
        case 0x01: read_key_echo(m, c); break;
        case 0x06: direct_io(m, c); break;
        case 0x07: case 0x08: read_key(m, c); break;
        case 0x0A: read_line(m, c); break;
        default: c.set_low(EAX, 0); break;
        }
        m.console_flushed_ = c.waiting();
    }
};

bool DosMachine::console_line(std::string& line, size_t max)
{
    uint8_t ch = 0;
    while (DosConsole::take(*this, ch)) {
        if (ch == 0) { // an extended key: not a character of the line
            pending_scan_ = 0;
            continue;
        }
        if (ch == '\r') {
            line = std::move(line_typed_);
            line_typed_.clear();
            console_write("\r\n", 2);
            return true;
        }
        if (ch == '\b') {
            if (!line_typed_.empty()) {
                line_typed_.pop_back();
                console_write("\b \b", 3);
            }
            continue;
        }
        if (line_typed_.size() >= max)
            continue; // DOS beeps: the line is full
        line_typed_ += static_cast<char>(ch);
        console_write(reinterpret_cast<const char*>(&ch), 1);
    }
    line = line_typed_;
    return false;
}

void DosMachine::console_write(const char* text, size_t size)
{
    console_.append(text, size);
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
    // Whole lines into the log, as the program wrote them.
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\n') {
            if (config_.log && !console_log_line_.empty())
                config_.log("program: " + console_log_line_);
            console_log_line_.clear();
        } else if (text[i] != '\r' && console_log_line_.size() < 200) {
            console_log_line_ += text[i];
        }
    }
}

std::span<const ServiceRow> dos_console_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x01, "read a key with echo", DosConsole::read_key_echo},   // AL = character; waits
        {0x02, "write a character", DosConsole::write_character},    // DL; AL = DL
        {0x06, "direct console input or output", DosConsole::direct_io}, // DL = FFh: ZF set and AL = 0 when no key
        {0x07, "read a key without echo", DosConsole::read_key},     // AL = character; waits
        {0x08, "read a key without echo", DosConsole::read_key},     // AL = character; waits
        {0x09, "write a string ended by $", DosConsole::write_string}, // AL = '$'
        {0x0A, "read a typed line", DosConsole::read_line},          // the count at DS:DX + 1; waits
        {0x0B, "input status", DosConsole::input_status},            // AL = FFh a key waits, 00h none
        {0x0C, "empty the keyboard buffer, then read", DosConsole::flush_and_read}, // AL = 01h, 06h, 07h, 08h, 0Ah
    };
    return rows;
}

} // namespace qln::dos
