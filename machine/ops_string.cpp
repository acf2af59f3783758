// String instructions: INS, OUTS, MOVS, CMPS, STOS, LODS, SCAS, with REP
// prefixes running the whole repetition as one instruction.
#include "machine/ops.h"

namespace qln::machine::ops {
namespace {

// Runs the string instructions, with or without a repeat prefix, through one template, string_op,
// chosen by StringKind and element width. Its inner step handles one element and moves the index
// registers; the surrounding loop counts ECX down and, for CMPS and SCAS, tests the comparison
// just made. StringRegs hides the address size, so the same code runs on ESI, EDI and ECX or on
// their low halves. add_string_rows enters a byte and a wider form for each kind.
enum StringKind { Ins, Outs, Movs, Cmps, Stos, Lods, Scas };

// The index and count registers at the address size.
struct StringRegs {
    Cpu& c;
    bool wide; // 32-bit addressing

    uint32_t get(unsigned r) const { return wide ? c.regs[r] : c.regs[r] & 0xFFFF; }
    // With 16-bit addressing the low half wraps and the upper half stays: SI 0xFFFF plus 1 gives
    // 0.
    void advance(unsigned r, int32_t step)
    {
        if (wide)
            c.regs[r] += static_cast<uint32_t>(step);
        else
            c.set_reg<uint16_t>(r, static_cast<uint16_t>(c.regs[r] + static_cast<uint32_t>(step)));
    }
};

template <StringKind K, typename T> void string_op(Cpu& c, const Instr& i)
{
    StringRegs r{c, i.address_size == 4};
    const int32_t step = (c.eflags & flag::DF) ? -static_cast<int32_t>(sizeof(T)) : static_cast<int32_t>(sizeof(T));
    // The source uses the instruction's segment; the destination stays in ES.
    const uint32_t source_base = c.seg[i.segment].base;
    const uint32_t destination_base = c.seg[ES].base;
    Memory& m = c.memory();
    // Index registers move after the element's access, so an access that does not complete leaves
    // them, and ECX, at that element.
    const auto one = [&] {
        if constexpr (K == Ins) {
            m.write<T>(destination_base + r.get(EDI), static_cast<T>(c.host().port_in(c, c.reg<uint16_t>(EDX), sizeof(T))));
            r.advance(EDI, step);
        } else if constexpr (K == Outs) {
            c.host().port_out(c, c.reg<uint16_t>(EDX), sizeof(T), m.read<T>(source_base + r.get(ESI)));
            r.advance(ESI, step);
        } else if constexpr (K == Movs) {
            m.write<T>(destination_base + r.get(EDI), m.read<T>(source_base + r.get(ESI)));
            r.advance(ESI, step);
            r.advance(EDI, step);
        } else if constexpr (K == Cmps) {
            const T a = m.read<T>(source_base + r.get(ESI));
            alu<Cmp>(c, a, m.read<T>(destination_base + r.get(EDI)));
            r.advance(ESI, step);
            r.advance(EDI, step);
        } else if constexpr (K == Stos) {
            m.write<T>(destination_base + r.get(EDI), c.reg<T>(EAX));
            r.advance(EDI, step);
        } else if constexpr (K == Lods) {
            c.set_reg<T>(EAX, m.read<T>(source_base + r.get(ESI)));
            r.advance(ESI, step);
        } else {
            alu<Cmp>(c, c.reg<T>(EAX), m.read<T>(destination_base + r.get(EDI)));
            r.advance(EDI, step);
        }
    };
    // Without a prefix ECX is neither tested nor changed.
    if (i.repeat == 0) {
        one();
        return;
    }
    // Tested first, so a zero count does nothing and keeps the flags.
    while (r.get(ECX) != 0) {
        one();
        r.advance(ECX, -1);
        if constexpr (K == Cmps || K == Scas) {
            const bool zero = c.lazy.result() == 0; // the CMP just recorded
            // Value 3 stops at the first mismatch, 2 at the first match. The count is already
            // lowered: REPNE SCASB with ECX 5 and a match on the third byte leaves ECX 2 and EDI
            // one step past the match.
            if ((i.repeat == 3 && !zero) || (i.repeat == 2 && zero))
                break;
        }
    }
}

// The byte form sits at the given opcode and the word and doubleword form right after it.
template <StringKind K> void add(OpcodeTables& t, unsigned opcode, const char* byte_name, const char* name)
{
    row<string_op<K, uint8_t>>(t.one, opcode, F_None, byte_name);
    row<string_op<K, uint32_t>, string_op<K, uint16_t>>(t.one, opcode + 1, F_None, name);
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

void add_string_rows(OpcodeTables& t)
{
    add<Ins>(t, 0x6C, "INSB", "INSW/INSD");
    add<Outs>(t, 0x6E, "OUTSB", "OUTSW/OUTSD");
    add<Movs>(t, 0xA4, "MOVSB", "MOVSW/MOVSD");
    add<Cmps>(t, 0xA6, "CMPSB", "CMPSW/CMPSD");
    add<Stos>(t, 0xAA, "STOSB", "STOSW/STOSD");
    add<Lods>(t, 0xAC, "LODSB", "LODSW/LODSD");
    add<Scas>(t, 0xAE, "SCASB", "SCASW/SCASD");
}

} // namespace qln::machine
