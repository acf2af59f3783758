// The BIOS's clock (INT 1Ah and the tick count at 0040:006Ch, which the
// BIOS's timer handler advances and C runtimes read for clock()), and the
// rest of what the BIOS and DOS put in memory before a program starts: their
// default handlers, tables and the program's environment.
#include "dos/dos_machine.h"
#include "dos/files/names.h"
#include "dos/services.h"

#include <cmath>
#include <cstdio>

namespace qln::dos {
using namespace machine;

namespace {

constexpr uint32_t ticks_a_day = 0x1800B0; // 65536 / 1193182 Hz of a timer at its BIOS rate, a day
constexpr double day_ms = 86400000.0;

uint8_t bcd(unsigned v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }
unsigned from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0xF); }

} // namespace

uint32_t DosMachine::bios_vector(uint8_t vector) const
{
    return vector == 0x08 ? bios_timer_handler : vector == 0x09 ? bios_keyboard_handler : default_vector;
}

void DosMachine::bios_tick()
{
    uint32_t ticks = memory.read32(bios_ticks) + 1;
    if (ticks >= ticks_a_day) {
        ticks = 0;
        memory.write8(bios_ticks + 4, 1);
    }
    memory.write32(bios_ticks, ticks);
}

void DosMachine::set_bios_ticks(double time_of_day_ms)
{
    memory.write32(bios_ticks, static_cast<uint32_t>(time_of_day_ms / day_ms * ticks_a_day) % ticks_a_day);
}

void DosMachine::install_bios()
{
    memory.map(text_screen, 0x8000);
    memory.map(video_rom, 0x8000);
    // The timer's: the hook ticks, then INT 1Ch (the program's tick hook) and IRETD.
    const uint8_t timer[] = {0xCD, 0x1C, 0xCF};
    memory.write_block(bios_timer_handler, timer, sizeof timer);
    memory.write8(bios_keyboard_handler, 0xCF); // IRETD, after the hook took the key
    cpu.add_hook(bios_timer_handler, [this](Cpu&) { bios_tick(); });
    cpu.add_hook(bios_keyboard_handler, [this](Cpu&) {
        bios_keyboard_chained_ = true;
        bios_key(key_latch_);
    });
    memory.write8(indos_flag, 0);
    install_country_tables();
    real_vectors_.fill(bios_iret);
    set_bios_ticks(std::fmod(clock_now(), day_ms));
    for (uint32_t i = 0; i < 80 * 25; ++i)
        memory.write16(text_screen + i * 2, 0x0720);
    // The environment as on a PC with a Sound Blaster 16, then (DOS 3 and
    // later) a count of 1 and the program's full name: argv[0]. BLASTER
    // says what this card is: its 16-bit transfers go over its 8-bit channel.
    char blaster[48];
    std::snprintf(blaster, sizeof blaster, "BLASTER=A%03X I%u D%u H%u T6", SoundBlaster::base, SoundBlaster::irq,
                  SoundBlaster::dma8, SoundBlaster::dma16);
    std::string block;
    for (const std::string& variable : {std::string("COMSPEC=C:\\COMMAND.COM"), std::string("PATH=C:\\"),
                                        std::string(blaster)})
        block += variable + '\0';
    block += '\0';
    block += std::string("\x01\x00", 2);
    const std::string name = config_.program.empty() ? "STTNG.OVL" : upper(utf8(config_.program.filename()));
    block += "C:\\" + name.substr(0, 64) + '\0';
    memory.write_block(environment_block, block.data(), static_cast<uint32_t>(block.size()));
    // Its selector, the table's last entry, which DPMI never hands out.
    const uint8_t d[8] = {static_cast<uint8_t>(environment_size - 1), static_cast<uint8_t>((environment_size - 1) >> 8),
                          static_cast<uint8_t>(environment_block), static_cast<uint8_t>(environment_block >> 8),
                          static_cast<uint8_t>(environment_block >> 16), 0x93, 0x40,
                          static_cast<uint8_t>(environment_block >> 24)};
    memory.write_block(descriptor_table + environment_selector, d, 8);
    memory.write16(0x2C, environment_selector);
}

struct ClockBios {
    static void get_ticks(DosMachine& m, ServiceCall& c) // 00h: CX:DX ticks, AL = midnight passed (then cleared)
    {
        const uint32_t ticks = m.memory.read32(DosMachine::bios_ticks);
        c.set_x(ECX, ticks >> 16);
        c.set_x(EDX, ticks & 0xFFFF);
        c.set_low(EAX, m.memory.read8(DosMachine::bios_ticks + 4));
        m.memory.write8(DosMachine::bios_ticks + 4, 0);
    }

    static void set_ticks(DosMachine& m, ServiceCall& c) // 01h: CX:DX
    {
        m.memory.write32(DosMachine::bios_ticks, (uint32_t{c.x(ECX)} << 16 | c.x(EDX)) % ticks_a_day);
        m.memory.write8(DosMachine::bios_ticks + 4, 0);
    }

    static void get_time(DosMachine& m, ServiceCall& c) // 02h: CH hours, CL minutes, DH seconds in BCD, DL = 0
    {
        const auto s = static_cast<uint32_t>(std::fmod(m.clock_now(), day_ms) / 1000);
        c.set_x(ECX, uint32_t{bcd(s / 3600)} << 8 | bcd(s / 60 % 60));
        c.set_x(EDX, uint32_t{bcd(s % 60)} << 8);
        c.succeed();
    }

    static void set_time(DosMachine& m, ServiceCall& c) // 03h: CH, CL, DH in BCD
    {
        const unsigned hours = from_bcd(c.high(ECX)), minutes = from_bcd(c.low(ECX)), seconds = from_bcd(c.high(EDX));
        if (hours > 23 || minutes > 59 || seconds > 59)
            return;
        const int64_t day = m.today();
        m.clock_offset_ += ((hours * 60.0 + minutes) * 60 + seconds) * 1000 - std::fmod(m.clock_now(), day_ms);
        m.calendar_start_ += day - m.today();
        c.succeed();
    }

    static void get_date(DosMachine& m, ServiceCall& c) // 04h: CH century, CL year, DH month, DL day in BCD
    {
        const Date d = date_from_days(m.today());
        c.set_x(ECX, uint32_t{bcd(static_cast<unsigned>(d.year / 100))} << 8 | bcd(static_cast<unsigned>(d.year % 100)));
        c.set_x(EDX, uint32_t{bcd(static_cast<unsigned>(d.month))} << 8 | bcd(static_cast<unsigned>(d.day)));
        c.succeed();
    }

    static void set_date(DosMachine& m, ServiceCall& c) // 05h: as 04h gives it
    {
        const Date d{static_cast<int>(from_bcd(c.high(ECX)) * 100 + from_bcd(c.low(ECX))),
                     static_cast<int>(from_bcd(c.high(EDX))), static_cast<int>(from_bcd(c.low(EDX)))};
        if (!valid_dos_date(d))
            return;
        m.calendar_start_ += days_from_date(d) - m.today();
        c.succeed();
    }
};

std::span<const ServiceRow> clock_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x00, "read the tick count", ClockBios::get_ticks}, // CX:DX, AL midnight
        {0x01, "set the tick count", ClockBios::set_ticks},  // CX:DX
        {0x02, "read the clock", ClockBios::get_time},       // CH, CL, DH (BCD), DL = 0
        {0x03, "set the clock", ClockBios::set_time},        // the machine's clock only
        {0x04, "read the date", ClockBios::get_date},        // CH, CL, DH, DL (BCD)
        {0x05, "set the date", ClockBios::set_date},         // the machine's calendar only
    };
    return rows;
}

} // namespace qln::dos
