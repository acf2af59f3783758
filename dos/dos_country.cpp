// DOS's country information, INT 21h 38h, 63h, 65h, 66h: the United States
// with code page 437, as MS-DOS 5 is set up out of the box. The tables a
// program is pointed at lie in conventional memory (install_bios).
#include "dos/dos_machine.h"
#include "dos/services.h"

#include <algorithm>

namespace qln::dos {
using namespace machine;

namespace {

constexpr uint16_t united_states = 1, code_page = 437;

// Code page 437's upper case of 80h-FFh as MS-DOS's COUNTRY.SYS gives it:
// a letter without a capital of its own becomes the plain capital.
constexpr uint8_t upper_437[128] = {
    0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F, // 80
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, // 90
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, // A0
};

// The characters a file name cannot hold (65h, 05h).
constexpr char not_in_names[] = ".\"/\\[]:|<>+=;,";

uint8_t upper_of(uint8_t c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(c - 'a' + 'A');
    if (c >= 0x80 && c < 0xB0)
        return upper_437[c - 0x80];
    return c;
}

// The 34 bytes of DOS's country information for the United States.
std::array<uint8_t, 34> country_information()
{
    std::array<uint8_t, 34> b{};
    b[0] = 0;      // date as month, day, year
    b[2] = '$';    // currency
    b[7] = ',';    // thousands
    b[9] = '.';    // decimals
    b[11] = '-';   // date separator
    b[13] = ':';   // time separator
    b[15] = 0;     // currency before the amount, no space
    b[16] = 2;     // digits after the decimal point
    b[17] = 0;     // 12-hour clock
    b[18] = DosMachine::case_routine & 0xF; // the case routine, a far RETF (real-mode code no one here runs)
    b[20] = static_cast<uint8_t>(DosMachine::case_routine >> 4);
    b[21] = static_cast<uint8_t>(DosMachine::case_routine >> 12);
    b[22] = ',';   // list separator
    return b;
}

} // namespace

void DosMachine::install_country_tables()
{
    memory.write8(case_routine, 0xCB);
    memory.write16(case_table, 128);
    memory.write_block(case_table + 2, upper_437, sizeof upper_437);
    for (uint32_t c = 0xB0; c < 0x100; ++c)
        memory.write8(case_table + 2 + c - 0x80, static_cast<uint8_t>(c));
    // size, then: 1, lowest and highest character, 0, the range of bad
    // characters (00h-20h), 2, the count of bad characters and them.
    const uint8_t head[] = {1, 0x00, 0xFF, 0, 0x00, 0x20, 2, static_cast<uint8_t>(sizeof not_in_names - 1)};
    memory.write16(terminator_table, static_cast<uint16_t>(sizeof head + sizeof not_in_names - 1));
    memory.write_block(terminator_table + 2, head, sizeof head);
    memory.write_block(terminator_table + 2 + sizeof head, not_in_names, sizeof not_in_names - 1);
    memory.write16(collating_table, 256);
    for (uint32_t c = 0; c < 256; ++c)
        memory.write8(collating_table + 2 + c, upper_of(static_cast<uint8_t>(c)));
    memory.write32(dbcs_table, 0); // no double-byte lead bytes: the list's size and its end
}

struct DosCountry {
    // 38h: AL = 0 (or 1, the United States) fills DS:DX with the country
    // information and BX = 1; DX = FFFFh sets the country. Any other: 2.
    static void country(DosMachine& m, ServiceCall& c)
    {
        const unsigned asked = c.al() == 0xFF ? c.x(EBX) : c.al();
        if (asked != 0 && asked != united_states) {
            m.dos_fail(c, 2);
            return;
        }
        if (c.x(EDX) != 0xFFFF) {
            const auto info = country_information();
            m.memory.write_block(c.pointer(DS, EDX), info.data(), static_cast<uint32_t>(info.size()));
        }
        c.set_x(EBX, united_states);
        c.set_x(EAX, united_states);
        c.succeed();
    }

    static void double_byte(DosMachine& m, ServiceCall& c) // 63h: 00h DS:SI = the lead-byte table; 02h DL = 0
    {
        switch (c.al()) {
        case 0x00:
            c.point(DS, ESI, DosMachine::dbcs_table);
            c.set_low(EAX, 0);
            c.succeed();
            return;
        case 0x01:
            c.set_low(EAX, 0);
            return;
        case 0x02:
            c.set_low(EDX, 0);
            c.set_low(EAX, 0);
            return;
        default:
            m.not_provided(0x21, c);
            return;
        }
    }

    // 65h: AL 01h the extended information, 02h/04h/05h/06h/07h a table's
    // far pointer, all into ES:DI (CX bytes at most, CX = bytes given);
    // 20h-22h upper case of DL, of CX bytes at DS:DX, of a string there;
    // 23h DL yes (AX = 1) or no (0).
    static void extended(DosMachine& m, ServiceCall& c)
    {
        const unsigned function = c.al();
        if (function >= 0x01 && function <= 0x07) {
            if ((c.x(EBX) != 0xFFFF && c.x(EBX) != code_page) || (c.x(EDX) != 0xFFFF && c.x(EDX) != united_states)) {
                m.dos_fail(c, 2);
                return;
            }
            std::vector<uint8_t> answer;
            const auto table = [&answer, function](uint32_t linear) {
                answer = {static_cast<uint8_t>(function), static_cast<uint8_t>(linear & 0xF), 0,
                          static_cast<uint8_t>(linear >> 4), static_cast<uint8_t>(linear >> 12)};
            };
            switch (function) {
            case 0x01: {
                const auto info = country_information();
                answer = {1, 38, 0, united_states, 0, code_page & 0xFF, code_page >> 8};
                answer.insert(answer.end(), info.begin(), info.end());
                break;
            }
            case 0x02: case 0x04: table(DosMachine::case_table); break;
            case 0x05: table(DosMachine::terminator_table); break;
            case 0x06: table(DosMachine::collating_table); break;
            case 0x07: table(DosMachine::dbcs_table); break;
            default: m.dos_fail(c, 1); return;
            }
            if (c.x(ECX) < 5) {
                m.dos_fail(c, 1);
                return;
            }
            const auto size = std::min<uint32_t>(c.x(ECX), static_cast<uint32_t>(answer.size()));
            m.memory.write_block(c.pointer(ES, EDI), answer.data(), size);
            c.set_x(ECX, size);
            c.succeed();
            return;
        }
        switch (function) {
        case 0x20:
            c.set_low(EDX, upper_of(c.low(EDX)));
            c.succeed();
            return;
        case 0x21:
        case 0x22: {
            const uint32_t at = c.pointer(DS, EDX);
            const uint32_t count = function == 0x21 ? c.x(ECX) : 0x10000;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t ch = m.memory.read8(at + i);
                if (function == 0x22 && ch == 0)
                    break;
                m.memory.write8(at + i, upper_of(ch));
            }
            c.succeed();
            return;
        }
        case 0x23: {
            const uint8_t ch = upper_of(c.low(EDX));
            c.set_x(EAX, ch == 'Y' ? 1 : ch == 'N' ? 0 : 2);
            c.succeed();
            return;
        }
        default:
            m.dos_fail(c, 1);
            return;
        }
    }

    static void code_pages(DosMachine& m, ServiceCall& c) // 66h: 01h BX = DX = 437; 02h sets 437 only
    {
        switch (c.al()) {
        case 0x01:
            c.set_x(EBX, code_page);
            c.set_x(EDX, code_page);
            c.succeed();
            return;
        case 0x02:
            if (c.x(EBX) != code_page) {
                m.dos_fail(c, 2);
                return;
            }
            c.succeed();
            return;
        default:
            m.dos_fail(c, 1);
            return;
        }
    }
};

std::span<const ServiceRow> dos_country_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x38, "country information", DosCountry::country},          // DS:DX, BX = 1; 2
        {0x63, "double-byte characters", DosCountry::double_byte},   // DS:SI = empty table
        {0x65, "extended country information", DosCountry::extended}, // ES:DI, CX; 1, 2
        {0x66, "code page", DosCountry::code_pages},                 // BX = DX = 437; 1, 2
    };
    return rows;
}

} // namespace qln::dos
