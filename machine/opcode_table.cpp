// The one-byte and 0F two-byte opcode maps, filled by the instruction
// family files. An empty row is an instruction the processor refuses.
#include "machine/ops.h"

#include <cstdio>

namespace qln::machine {

// Unpacks the format bits once, into fields that can be read without masking.
OpcodeRow::OpcodeRow(uint16_t f, const char* name, Handler wide, Handler narrow)
    : format(f), mnemonic(name), h32(wide), h16(narrow), modrm(f & F_ModRm), prefix(f & F_Prefix),
      test_group(f & F_Test), jump(f & F_Jump), direct(f & F_Direct)
{
    // The first match wins, so a row has one kind of immediate. A byte jump distance shares Ibs
    // with the sign-extended byte.
    immediate = (f & F_Ib)             ? Immediate::Ib
                : (f & (F_Ibs | F_Jb)) ? Immediate::Ibs
                : (f & F_Iw)           ? Immediate::Iw
                : (f & F_Iz)           ? Immediate::Iz
                : (f & F_Jz)           ? Immediate::Jz
                : (f & F_Ap)           ? Immediate::Ap
                : (f & F_Ob)           ? Immediate::Ob
                : (f & F_IwIb)         ? Immediate::IwIb
                                       : Immediate::None;
}

namespace {

void unsupported_one_byte(Cpu& c, const Instr& i)
{
    char text[48];
    // Opcode 0xD6, for example, would read "unsupported instruction d6".
    std::snprintf(text, sizeof text, "unsupported instruction %02x", i.opcode);
    c.fail(text);
}

void unsupported_two_byte(Cpu& c, const Instr& i)
{
    char text[48];
    std::snprintf(text, sizeof text, "unsupported instruction 0f %02x", i.opcode);
    c.fail(text);
}

OpcodeTables build()
{
    OpcodeTables t;
    // Every row gets a handler that reports the opcode before the families fill in theirs, so one
    // that no family claims fails with a message instead of calling a null pointer.
    for (unsigned op = 0; op < 256; ++op) {
        t.one[op] = OpcodeRow(F_None, "unsupported", ops::threaded<unsupported_one_byte>, ops::threaded<unsupported_one_byte>);
        t.two[op] = OpcodeRow(F_None, "unsupported", ops::threaded<unsupported_two_byte>, ops::threaded<unsupported_two_byte>);
    }
    // The escape and the prefixes have null handlers, so these rows must never be run as
    // instructions.
    t.one[0x0F] = OpcodeRow(F_Prefix, "two-byte escape", nullptr, nullptr);
    for (unsigned prefix : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3})
        t.one[prefix] = OpcodeRow(F_Prefix, "prefix", nullptr, nullptr);
    // These calls must follow the default loop, which would overwrite their rows.
    add_alu_rows(t);
    add_data_rows(t);
    add_control_rows(t);
    add_shift_rows(t);
    add_muldiv_rows(t);
    add_string_rows(t);
    add_bcd_rows(t);
    add_bit_rows(t);
    add_system_rows(t);
    add_x87_rows(t);
    return t;
}

} // namespace

const OpcodeTables& opcode_tables()
{
    // Built on the first call and shared from then on; the language makes this initialisation
    // happen once even with several threads.
    static const OpcodeTables tables = build();
    return tables;
}

} // namespace qln::machine
