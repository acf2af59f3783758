// The one-byte and 0F two-byte opcode maps, filled by the instruction
// family files. An empty row is an instruction the processor refuses.
#include "machine/ops.h"

namespace qln::machine {

namespace {

OpcodeTables build()
{
    OpcodeTables t;
    for (unsigned prefix : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3})
        t.one[prefix] = {F_Prefix, "prefix", nullptr, nullptr};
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
    static const OpcodeTables tables = build();
    return tables;
}

} // namespace qln::machine
