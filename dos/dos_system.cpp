// DOS's system functions, INT 21h: interrupt vectors, date and time,
// version and switches, memory, the process (exec, exit, PSP), the last
// error. The clock and calendar are the machine's own: setting them never
// changes the host's.
#include "dos/dos_machine.h"
#include "dos/services.h"

#include <cmath>

namespace qln::dos {
using namespace machine;

namespace {

constexpr double day_ms = 86400000.0;

} // namespace

struct DosSystem {
    static void set_vector(DosMachine& m, ServiceCall& c) // 25h: AL, DS:DX
    {
        if (c.real())
            m.real_vectors_[c.al()] = uint32_t{c.segment(DS)} << 16 | c.x(EDX);
        else
            m.vectors_[c.al()] = {c.get(EDX), c.segment(DS)};
    }

    static void get_vector(DosMachine& m, ServiceCall& c) // 35h: AL; ES:BX
    {
        if (c.real()) {
            const uint32_t v = m.real_vectors_[c.al()];
            c.set_segment(ES, static_cast<uint16_t>(v >> 16));
            c.set_x(EBX, v & 0xFFFF);
            return;
        }
        const auto found = m.vectors_.find(c.al());
        if (found != m.vectors_.end()) {
            c.reg(EBX) = found->second.offset;
            c.set_segment(ES, found->second.selector);
        } else {
            c.reg(EBX) = m.bios_vector(c.al());
            c.set_segment(ES, 0x0008);
        }
    }

    static void get_date(DosMachine& m, ServiceCall& c) // 2Ah: CX year, DH month, DL day, AL weekday
    {
        const int64_t day = m.today();
        const Date d = date_from_days(day);
        c.set_x(ECX, static_cast<uint32_t>(d.year));
        c.set_x(EDX, static_cast<uint32_t>(d.month << 8 | d.day));
        c.set_low(EAX, static_cast<uint32_t>(day_of_week(day)));
    }

    static void set_date(DosMachine& m, ServiceCall& c) // 2Bh: AL = 0 done, FFh not a date
    {
        const Date d{c.x(ECX), c.high(EDX), c.low(EDX)};
        const bool valid = valid_dos_date(d);
        if (valid)
            m.calendar_start_ += days_from_date(d) - m.today();
        c.set_low(EAX, valid ? 0x00 : 0xFF);
    }

    static void get_time(DosMachine& m, ServiceCall& c) // 2Ch: CH:CL hours and minutes, DH:DL seconds and 1/100
    {
        const double s = std::fmod(m.clock_now(), day_ms) / 1000;
        const auto whole = static_cast<uint32_t>(s);
        const auto hundredths = static_cast<uint32_t>((s - whole) * 100);
        c.answer(ECX, (whole / 3600 % 24) << 8 | (whole / 60 % 60));
        c.answer(EDX, (whole % 60) << 8 | hundredths);
    }

    // 2Dh: the machine's clock moves to CH:CL:DH.DL; the day stays. AL = 0
    // done, FFh not a time.
    static void set_time(DosMachine& m, ServiceCall& c)
    {
        const unsigned hours = c.high(ECX), minutes = c.low(ECX), seconds = c.high(EDX), hundredths = c.low(EDX);
        if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) {
            c.set_low(EAX, 0xFF);
            return;
        }
        const int64_t day = m.today();
        const double wanted = ((hours * 60.0 + minutes) * 60 + seconds) * 1000 + hundredths * 10;
        m.clock_offset_ += wanted - std::fmod(m.clock_now(), day_ms);
        m.calendar_start_ += day - m.today();
        c.set_low(EAX, 0);
    }

    static void set_verify(DosMachine&, ServiceCall&) {} // 2Eh: writes are never checked

    static void version(DosMachine&, ServiceCall& c) // 30h: DOS 5.0, OEM FFh (Microsoft)
    {
        c.answer(EAX, 0x0005);
        c.set_x(EBX, c.al() == 1 ? 0x0000 : 0xFF00);
        c.set_x(ECX, 0);
    }

    static void switches(DosMachine& m, ServiceCall& c) // 33h: Ctrl-Break, boot drive, true version
    {
        switch (c.al()) {
        case 0x00: c.set_low(EDX, 0); return;         // Ctrl-Break checking off
        case 0x01: return;
        case 0x02: c.set_low(EDX, 0); return;
        case 0x05: c.set_low(EDX, 3); return;         // booted from C:
        case 0x06: c.set_x(EBX, 0x0005); c.set_x(EDX, 0); return; // 5.0, revision 0, in low memory
        default: c.set_low(EAX, 0xFF); (void)m; return;
        }
    }

    static void busy_flag(DosMachine&, ServiceCall& c) { c.point(ES, EBX, DosMachine::indos_flag); } // 34h

    static void switch_character(DosMachine&, ServiceCall& c) // 37h: AL = 0 gets DL = '/'
    {
        if (c.al() == 0)
            c.set_low(EDX, '/');
        c.set_low(EAX, c.al() <= 1 ? 0 : 0xFF);
    }

    // 48h: BX paragraphs of conventional memory; AX = its segment (from
    // protected mode: a selector for it, as a DOS extender gives).
    static void allocate(DosMachine& m, ServiceCall& c)
    {
        uint32_t address;
        const uint32_t bytes = uint32_t{c.x(EBX)} * 16;
        if (!m.allocate_dos(bytes, address)) {
            m.dos_fail(c, 8);
            c.set_x(EBX, m.largest_dos_block() / 16);
            return;
        }
        c.answer(EAX, c.real() ? static_cast<uint16_t>(address >> 4)
                               : m.new_descriptor(address, std::max<uint32_t>(bytes, 1) - 1));
        c.succeed();
    }

    // The block ES names: a segment, or a selector whose base is one.
    static std::map<uint32_t, uint32_t>::iterator block_of(DosMachine& m, const ServiceCall& c)
    {
        return m.dos_blocks_.find(c.real() ? uint32_t{c.segment(ES)} << 4 : m.descriptor_base(c.segment(ES)));
    }

    static void release(DosMachine& m, ServiceCall& c) // 49h: ES; 9 not a block
    {
        const auto block = block_of(m, c);
        if (block == m.dos_blocks_.end()) {
            m.dos_fail(c, 9);
            return;
        }
        m.dos_blocks_.erase(block);
        c.succeed();
    }

    // 4Ah: ES's block to BX paragraphs, in place; 8 with BX = the most it
    // can have. A block DOS did not give (the program's own) is left as it is.
    static void resize(DosMachine& m, ServiceCall& c)
    {
        const auto block = block_of(m, c);
        if (block == m.dos_blocks_.end()) {
            c.succeed();
            return;
        }
        uint32_t room;
        if (!m.resize_dos(block, uint32_t{c.x(EBX)} * 16, room)) {
            m.dos_fail(c, 8);
            c.set_x(EBX, room / 16);
            return;
        }
        c.succeed();
    }

    // 4Bh: no other program can run here: DOS answers as for one it cannot find.
    static void exec(DosMachine& m, ServiceCall& c)
    {
        m.dos_fail(c, c.al() == 0 || c.al() == 1 || c.al() == 3 ? 2 : 1);
    }

    static void exit(DosMachine& m, ServiceCall& c) // 4Ch: AL = the exit code
    {
        m.exit_code_ = c.al();
        m.stop("the game ended (exit code " + std::to_string(c.al()) + ")");
    }

    static void child_code(DosMachine&, ServiceCall& c) { c.set_x(EAX, 0); } // 4Dh: no child ever ran

    static void set_psp(DosMachine& m, ServiceCall& c) // 50h: BX
    {
        if (!c.real())
            m.psp_ = c.x(EBX);
    }

    static void get_psp(DosMachine& m, ServiceCall& c) // 51h, 62h: BX; the PSP lies at address 0
    {
        c.set_x(EBX, c.real() ? 0 : m.psp_);
    }

    static void verify_flag(DosMachine&, ServiceCall& c) { c.set_low(EAX, 0); } // 54h: off

    static void strategy(DosMachine& m, ServiceCall& c) // 58h: first fit, no upper memory
    {
        switch (c.al()) {
        case 0x00: c.set_x(EAX, 0); c.succeed(); return;
        case 0x02: c.set_low(EAX, 0); c.succeed(); return;
        case 0x01: case 0x03: c.succeed(); return;
        default: m.dos_fail(c, 1); return;
        }
    }

    // 59h: the last failure: AX its code, BH class, BL suggested action, CH where.
    static void extended_error(DosMachine& m, ServiceCall& c)
    {
        struct Kind {
            uint16_t code;
            uint8_t error_class, action, locus;
        };
        static constexpr Kind kinds[] = {
            {0x01, 7, 4, 1}, {0x02, 8, 3, 2}, {0x03, 8, 3, 2}, {0x04, 1, 4, 1}, {0x05, 3, 3, 2}, {0x06, 7, 4, 1},
            {0x08, 1, 4, 5}, {0x09, 7, 4, 5}, {0x0C, 7, 4, 1}, {0x0F, 8, 3, 2}, {0x12, 8, 3, 2}, {0x21, 10, 2, 2},
            {0x50, 12, 3, 2},
        };
        Kind k{m.last_error_, 0, 0, 0};
        for (const Kind& kind : kinds)
            if (kind.code == m.last_error_)
                k = kind;
        c.set_x(EAX, k.code);
        c.set_x(EBX, uint32_t{k.error_class} << 8 | k.action);
        c.set_high(ECX, k.locus);
    }

    static void handle_count(DosMachine& m, ServiceCall& c) // 67h: BX handles; up to 255 are always there
    {
        if (c.x(EBX) > 0xFFFE) {
            m.dos_fail(c, 8);
            return;
        }
        c.succeed();
    }
};

std::span<const ServiceRow> dos_system_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x25, "set an interrupt vector", DosSystem::set_vector},  // protected-mode vector; real-mode from real mode
        {0x2A, "get the date", DosSystem::get_date},               // CX, DH, DL, AL weekday
        {0x2B, "set the date", DosSystem::set_date},               // AL = 0 or FFh
        {0x2C, "get the time", DosSystem::get_time},               // CH, CL, DH, DL
        {0x2D, "set the time", DosSystem::set_time},               // AL = 0 or FFh
        {0x2E, "set the verify flag", DosSystem::set_verify},      // nothing
        {0x30, "DOS version", DosSystem::version},                 // AX = 0005h, BH = FFh
        {0x33, "Ctrl-Break, boot drive, true version", DosSystem::switches}, // AL = FFh for others
        {0x34, "the InDOS flag", DosSystem::busy_flag},            // ES:BX, always 0
        {0x35, "get an interrupt vector", DosSystem::get_vector},  // ES:BX
        {0x37, "switch character", DosSystem::switch_character},   // DL = '/'
        {0x48, "allocate memory", DosSystem::allocate},            // AX = segment (selector); 8, BX = largest
        {0x49, "free memory", DosSystem::release},                 // 9
        {0x4A, "resize memory", DosSystem::resize},                // 8, BX = largest
        {0x4B, "run a program", DosSystem::exec},                  // 2: no program can be run
        {0x4C, "exit", DosSystem::exit},                           // the program ends
        {0x4D, "a child's exit code", DosSystem::child_code},      // AX = 0
        {0x50, "set the PSP", DosSystem::set_psp},                 // nothing answered
        {0x51, "get the PSP", DosSystem::get_psp},                 // BX
        {0x54, "get the verify flag", DosSystem::verify_flag},     // AL = 0
        {0x58, "memory strategy", DosSystem::strategy},            // AX = 0 (first fit); 1
        {0x59, "extended error", DosSystem::extended_error},       // AX, BH, BL, CH
        {0x62, "get the PSP", DosSystem::get_psp},                 // BX
        {0x67, "set the handle count", DosSystem::handle_count},   // 8
    };
    return rows;
}

} // namespace qln::dos
