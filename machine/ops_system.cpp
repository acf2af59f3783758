// Flag instructions, port I/O, and the system and descriptor queries
// (CPUID, RDTSC, SLDT, SMSW, VERR, VERW, LAR, LSL) with their fixed answers.
#include "machine/ops.h"

namespace qln::machine::ops {
namespace {

// Executes the flag, port and system instructions and enters them in the opcode tables. The flag
// handlers first call flags(), which settles any pending lazy result into eflags, and then edit
// the bits; skipping that call would mix old and new flags. Port handlers hand the access to the
// host with its width in bytes. The descriptor queries share descriptor(), which looks up a
// selector in the guest's table, and report through ZF.
template <uint32_t Bit, int Value> void flag_op(Cpu& c, const Instr&) // CLC STC CMC CLI STI CLD STD
{
    c.flags();
    // A negative Value stands for complement, as CMC needs; 0 and 1 clear and set.
    if constexpr (Value < 0)
        c.eflags ^= Bit;
    else
        c.set_flag(Bit, Value != 0);
}

template <typename T> void pushf(Cpu& c, const Instr&) // 9C: VM and RF cleared
{
    c.push<T>(static_cast<T>(c.flags() & 0xFCFFFF));
}

template <typename T> void popf(Cpu& c, const Instr&) // 9D
{
    uint32_t v = c.pop<T>();
    // Settles the pending flags before eflags is replaced, and makes the upper half current for
    // the 16-bit form.
    c.flags();
    // A 16-bit pop supplies the low half; the upper half stays as it was.
    if constexpr (sizeof(T) == 2)
        v |= c.eflags & 0xFFFF0000u;
    // The mask lets through the bits that can be loaded; VM and RF are not among them. Bit 1 is
    // forced to one, as the processor fixes it.
    c.eflags = (v & 0x247FD5) | 2;
}

void sahf(Cpu& c, const Instr&) // 9E
{
    c.flags();
    // 0xD5 covers SF, ZF, AF, PF and CF, so OF and the flags above come through unchanged. Byte
    // register 4 is AH.
    c.eflags = (c.eflags & ~0xD5u) | (c.reg<uint8_t>(4) & 0xD5u) | 2;
}

void lahf(Cpu& c, const Instr&) // 9F
{
    c.set_reg<uint8_t>(4, static_cast<uint8_t>(c.flags()));
}

template <typename T> void in_I(Cpu& c, const Instr& i) // E4 IN AL,Ib; E5 IN eAX,Ib
{
    c.set_reg<T>(EAX, static_cast<T>(c.host().port_in(c, static_cast<uint16_t>(i.imm), sizeof(T))));
}

template <typename T> void in_DX(Cpu& c, const Instr&) // EC, ED
{
    c.set_reg<T>(EAX, static_cast<T>(c.host().port_in(c, c.reg<uint16_t>(EDX), sizeof(T))));
}

template <typename T> void out_I(Cpu& c, const Instr& i) // E6, E7
{
    c.host().port_out(c, static_cast<uint16_t>(i.imm), sizeof(T), c.reg<T>(EAX));
}

template <typename T> void out_DX(Cpu& c, const Instr&) // EE, EF
{
    c.host().port_out(c, c.reg<uint16_t>(EDX), sizeof(T), c.reg<T>(EAX));
}

void cpuid(Cpu& c, const Instr&) // 0F A2: "GenuineIntel" and no further leaves
{
    // Zero as the highest leaf says that there is nothing more to ask. The leaf requested in EAX
    // is not looked at.
    c.regs[EAX] = 0;
    // The text runs through EBX, EDX, ECX in that order, with the first character in the lowest
    // byte.
    c.regs[EBX] = 0x756E6547;
    c.regs[EDX] = 0x49656E69;
    c.regs[ECX] = 0x6C65746E;
}

void rdtsc(Cpu& c, const Instr&) // 0F 31: the instruction count at the start of this run
{
    const uint64_t count = c.run_start_instructions();
    c.regs[EAX] = static_cast<uint32_t>(count);
    c.regs[EDX] = static_cast<uint32_t>(count >> 32);
}

// A register at the operand size, memory as 16 bits.
template <typename T> void store_system_word(Cpu& c, const Instr& i, uint16_t value)
{
    if (i.mod == 3)
        c.set_reg<T>(i.rm, static_cast<T>(value));
    else
        c.write<uint16_t>(c.address(i), value);
}

// Usable stays false for a null selector, one beyond the table limit or an entry that is not
// present, so callers test it before using the two words.
struct Descriptor {
    bool usable = false;
    uint32_t low = 0, high = 0;
};

Descriptor descriptor(Cpu& c, uint16_t selector)
{
    Descriptor d;
    // The low three bits are not part of the index, so 0 to 7 all count as null. The last byte of
    // the entry has to lie within the limit: selector 0x23 needs bytes 0x20 to 0x27.
    if ((selector & 0xFFF8) == 0 || c.descriptor_limit < (selector | 7u))
        return d;
    const uint32_t a = c.descriptor_table + (selector & ~7u);
    d.low = c.read<uint32_t>(a);
    d.high = c.read<uint32_t>(a + 4);
    d.usable = (d.high & 0x8000) != 0; // present
    return d;
}

template <typename T> void group6(Cpu& c, const Instr& i) // 0F 00
{
    switch (i.reg) {
    case 0: // SLDT
        store_system_word<T>(c, i, 0);
        break;
    case 4:   // VERR
    case 5: { // VERW
        const Descriptor d = descriptor(c, c.read_rm<uint16_t>(i));
        c.flags();
        const uint32_t type = d.high >> 8;
        // Bit 0x10 marks a code or data segment; system descriptors fail both checks.
        const bool segment = d.usable && (type & 0x10);
        // VERR rejects just code without the readable bit. VERW needs the writable bit with the
        // code bit clear, since code segments cannot be written.
        const bool ok = i.reg == 4 ? segment && (type & 0x0A) != 0x08 : segment && (type & 0x0A) == 0x02;
        c.set_flag(flag::ZF, ok);
        break;
    }
    default:
        c.fail("unsupported system instruction 0f 00");
    }
}

template <typename T> void group7(Cpu& c, const Instr& i) // 0F 01
{
    if (i.reg != 4)
        c.fail("unsupported system instruction 0f 01");
    store_system_word<T>(c, i, 0x11); // SMSW: PE and ET
}

template <typename T> void lar(Cpu& c, const Instr& i) // 0F 02
{
    const Descriptor d = descriptor(c, c.read_rm<uint16_t>(i));
    c.flags();
    c.set_flag(flag::ZF, d.usable);
    // When the lookup fails, ZF is clear and the register keeps its value. The mask drops the
    // limit bits 16 to 19 that lie between the access byte and the upper flags.
    if (d.usable)
        c.set_reg<T>(i.reg, static_cast<T>(d.high & 0x00F0FF00));
}

template <typename T> void lsl(Cpu& c, const Instr& i) // 0F 03
{
    const Descriptor d = descriptor(c, c.read_rm<uint16_t>(i));
    c.flags();
    c.set_flag(flag::ZF, d.usable);
    if (!d.usable)
        return;
    // The 20-bit limit is split: its low 16 bits are in the first word, the top four in the
    // second.
    uint32_t limit = (d.high & 0xF0000) | (d.low & 0xFFFF);
    // Bit 23 means the limit counts 4 KiB pages, so the last byte of the last page is filled in:
    // 0xFFFFF becomes 0xFFFFFFFF.
    if (d.high & (1u << 23))
        limit = limit << 12 | 0xFFF;
    c.set_reg<T>(i.reg, static_cast<T>(limit));
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

// Rows with a single handler are those whose work does not depend on the operand size, such as the
// flag changes and byte-wide port access. The group6 and group7 handlers tell their instructions
// apart by the reg field themselves.
void add_system_rows(OpcodeTables& t)
{
    row<flag_op<flag::CF, -1>>(t.one, 0xF5, F_None, "CMC");
    row<flag_op<flag::CF, 0>>(t.one, 0xF8, F_None, "CLC");
    row<flag_op<flag::CF, 1>>(t.one, 0xF9, F_None, "STC");
    row<flag_op<flag::IF, 0>>(t.one, 0xFA, F_None, "CLI");
    row<flag_op<flag::IF, 1>>(t.one, 0xFB, F_None, "STI");
    row<flag_op<flag::DF, 0>>(t.one, 0xFC, F_None, "CLD");
    row<flag_op<flag::DF, 1>>(t.one, 0xFD, F_None, "STD");
    row<pushf<uint32_t>, pushf<uint16_t>>(t.one, 0x9C, F_None, "PUSHF");
    row<popf<uint32_t>, popf<uint16_t>>(t.one, 0x9D, F_None, "POPF");
    row<sahf>(t.one, 0x9E, F_None, "SAHF");
    row<lahf>(t.one, 0x9F, F_None, "LAHF");
    row<in_I<uint8_t>>(t.one, 0xE4, F_Ib, "IN AL,Ib");
    row<in_I<uint32_t>, in_I<uint16_t>>(t.one, 0xE5, F_Ib, "IN eAX,Ib");
    row<out_I<uint8_t>>(t.one, 0xE6, F_Ib, "OUT Ib,AL");
    row<out_I<uint32_t>, out_I<uint16_t>>(t.one, 0xE7, F_Ib, "OUT Ib,eAX");
    row<in_DX<uint8_t>>(t.one, 0xEC, F_None, "IN AL,DX");
    row<in_DX<uint32_t>, in_DX<uint16_t>>(t.one, 0xED, F_None, "IN eAX,DX");
    row<out_DX<uint8_t>>(t.one, 0xEE, F_None, "OUT DX,AL");
    row<out_DX<uint32_t>, out_DX<uint16_t>>(t.one, 0xEF, F_None, "OUT DX,eAX");
    row<group6<uint32_t>, group6<uint16_t>>(t.two, 0x00, F_ModRm, "group6");
    row<group7<uint32_t>, group7<uint16_t>>(t.two, 0x01, F_ModRm, "group7");
    row<lar<uint32_t>, lar<uint16_t>>(t.two, 0x02, F_ModRm, "LAR Gv,Ew");
    row<lsl<uint32_t>, lsl<uint16_t>>(t.two, 0x03, F_ModRm, "LSL Gv,Ew");
    row<rdtsc>(t.two, 0x31, F_None, "RDTSC");
    row<cpuid>(t.two, 0xA2, F_None, "CPUID");
}

} // namespace qln::machine
