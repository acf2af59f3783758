// Control flow: jumps, calls and returns near and far, LOOP, JECXZ, ENTER,
// LEAVE, INT, IRET, HLT, SETcc, and group 5 (FF).
#include "machine/ops.h"

#include <utility>

namespace qln::machine::ops {
namespace {

// Each says whether it jumped (see fixed_jump).
template <unsigned Code> bool jcc(Cpu& c, const Instr& i) // 70-7F Jcc Jb, 0F 80-8F Jcc Jz
{
    if (!c.condition(Code))
        return false;
    c.eip += i.imm;
    return true;
}

bool jmp_rel(Cpu& c, const Instr& i) // E9 JMP Jz, EB JMP Jb
{
    c.eip += i.imm;
    return true;
}

template <typename T> bool call_rel(Cpu& c, const Instr& i) // E8 CALL Jz
{
    c.push<T>(static_cast<T>(c.eip));
    c.eip += i.imm;
    return true;
}

template <typename T> void ret(Cpu& c, const Instr& i) // C2 RET Iw, C3 RET
{
    c.eip = c.pop<T>();
    if (i.opcode == 0xC2)
        c.regs[ESP] += static_cast<uint16_t>(i.imm);
}

// RET as the table holds it (see Cpu::follow).
template <typename T> QLN_FLATTEN void ret_and_follow(Cpu& c, const Instr& i)
{
    c.eip = i.next;
    ret<T>(c, i);
    c.follow<true>(i);
}

template <typename T> void retf(Cpu& c, const Instr& i) // CA RETF Iw, CB RETF
{
    const uint32_t target = c.pop<T>();
    const uint16_t selector = static_cast<uint16_t>(c.pop<T>());
    c.load_segment(CS, selector);
    c.eip = target;
    if (i.opcode == 0xCA)
        c.regs[ESP] += static_cast<uint16_t>(i.imm);
}

template <typename T> void far_transfer(Cpu& c, uint32_t target, uint16_t selector, bool call)
{
    if (call) {
        c.push<T>(static_cast<T>(c.seg[CS].selector));
        c.push<T>(static_cast<T>(c.eip));
    }
    c.load_segment(CS, selector);
    c.eip = target;
}

template <typename T> void call_far(Cpu& c, const Instr& i) // 9A CALL Ap
{
    far_transfer<T>(c, i.imm, static_cast<uint16_t>(i.imm2), true);
}

template <typename T> void jmp_far(Cpu& c, const Instr& i) // EA JMP Ap
{
    far_transfer<T>(c, i.imm, static_cast<uint16_t>(i.imm2), false);
}

template <typename T> void iret(Cpu& c, const Instr&) // CF
{
    const uint32_t target = c.pop<T>();
    const uint16_t selector = static_cast<uint16_t>(c.pop<T>());
    const uint32_t popped = c.pop<T>();
    c.load_segment(CS, selector);
    c.eip = target;
    c.lazy.forget();
    c.eflags = (popped & 0x257FD5) | 2;
}

bool loop(Cpu& c, const Instr& i) // E0 LOOPNE, E1 LOOPE, E2 LOOP
{
    uint32_t count;
    if (i.address_size == 2) {
        count = static_cast<uint16_t>(c.regs[ECX] - 1);
        c.set_reg<uint16_t>(ECX, static_cast<uint16_t>(count));
    } else {
        count = --c.regs[ECX];
    }
    if (count == 0 || (i.opcode != 0xE2 && c.condition(4) != (i.opcode == 0xE1)))
        return false;
    c.eip += i.imm;
    return true;
}

bool jecxz(Cpu& c, const Instr& i) // E3
{
    const uint32_t count = i.address_size == 2 ? c.regs[ECX] & 0xFFFF : c.regs[ECX];
    if (count != 0)
        return false;
    c.eip += i.imm;
    return true;
}

template <typename T> void enter(Cpu& c, const Instr& i) // C8 ENTER Iw,Ib
{
    const unsigned level = i.imm2 & 0x1F;
    c.push<T>(c.reg<T>(EBP));
    const uint32_t frame = c.regs[ESP];
    for (unsigned n = 1; n < level; ++n) {
        c.regs[EBP] -= sizeof(T);
        c.push<T>(c.read<T>(c.seg[SS].base + c.regs[EBP]));
    }
    if (level >= 1)
        c.push<T>(static_cast<T>(frame));
    c.regs[EBP] = frame; // the stack is 32-bit: the whole frame pointer, whatever the operand size
    c.regs[ESP] -= static_cast<uint16_t>(i.imm);
}

template <typename T> void leave(Cpu& c, const Instr&) // C9
{
    c.regs[ESP] = c.regs[EBP];
    c.set_reg<T>(EBP, c.pop<T>());
}

void int3(Cpu& c, const Instr&) // CC
{
    c.flags();
    c.host().interrupt(c, 3);
}

void int_n(Cpu& c, const Instr& i) // CD INT Ib
{
    c.flags();
    c.host().interrupt(c, static_cast<uint8_t>(i.imm));
}

void into(Cpu& c, const Instr&) // CE
{
    if (c.flags() & flag::OF)
        c.host().interrupt(c, 4);
}

void hlt(Cpu& c, const Instr&) // F4
{
    c.halt();
}

template <unsigned Code> void setcc(Cpu& c, const Instr& i) // 0F 90-9F SETcc Eb
{
    c.write_rm<uint8_t>(i, c.condition(Code) ? 1 : 0);
}

// The rows of one condition code: the test is fixed when the handler is made.
template <unsigned Code> void add_condition_rows(OpcodeTables& t)
{
    jump_row<jcc<Code>, false>(t.one, 0x70 + Code, F_Jb, "Jcc Jb");
    jump_row<jcc<Code>, false>(t.two, 0x80 + Code, F_Jz, "Jcc Jz");
    row<setcc<Code>>(t.two, 0x90 + Code, F_ModRm, "SETcc Eb");
}

template <unsigned... Codes> void add_conditions(OpcodeTables& t, std::integer_sequence<unsigned, Codes...>)
{
    (add_condition_rows<Codes>(t), ...);
}

template <typename T> void group5(Cpu& c, const Instr& i) // FF
{
    switch (i.reg) {
    case 0: // INC Ev
        modify_rm<T>(c, i, [&](T a) { return alu<Inc>(c, a, T(1)); });
        break;
    case 1: // DEC Ev
        modify_rm<T>(c, i, [&](T a) { return alu<Dec>(c, a, T(1)); });
        break;
    case 2: { // CALL Ev
        const uint32_t target = c.read_rm<T>(i);
        c.push<T>(static_cast<T>(c.eip));
        c.eip = target;
        break;
    }
    case 4: // JMP Ev
        c.eip = c.read_rm<T>(i);
        break;
    case 3:   // CALL Mp
    case 5: { // JMP Mp
        if (i.mod == 3)
            c.fail(i.reg == 3 ? "far call through register" : "far jump through register");
        const uint32_t a = c.address(i);
        const uint32_t target = c.read<T>(a);
        const uint16_t selector = c.read<uint16_t>(a + sizeof(T));
        far_transfer<T>(c, target, selector, i.reg == 3);
        break;
    }
    case 6: // PUSH Ev
        c.push<T>(c.read_rm<T>(i));
        break;
    default:
        c.fail("unsupported instruction ff");
    }
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

void add_control_rows(OpcodeTables& t)
{
    add_conditions(t, std::make_integer_sequence<unsigned, 16>{});
    row<call_far<uint32_t>, call_far<uint16_t>>(t.one, 0x9A, F_Ap | F_Jump, "CALL Ap");
    t.one[0xC2] = OpcodeRow(F_Iw | F_Jump, "RET Iw", ret_and_follow<uint32_t>, ret_and_follow<uint16_t>);
    t.one[0xC3] = OpcodeRow(F_Jump, "RET", ret_and_follow<uint32_t>, ret_and_follow<uint16_t>);
    row<enter<uint32_t>, enter<uint16_t>>(t.one, 0xC8, F_IwIb, "ENTER Iw,Ib");
    row<leave<uint32_t>, leave<uint16_t>>(t.one, 0xC9, F_None, "LEAVE");
    row<retf<uint32_t>, retf<uint16_t>>(t.one, 0xCA, F_Iw | F_Jump, "RETF Iw");
    row<retf<uint32_t>, retf<uint16_t>>(t.one, 0xCB, F_Jump, "RETF");
    row<int3>(t.one, 0xCC, F_Jump, "INT3");
    row<int_n>(t.one, 0xCD, F_Ib | F_Jump, "INT Ib");
    row<into>(t.one, 0xCE, F_Jump, "INTO");
    row<iret<uint32_t>, iret<uint16_t>>(t.one, 0xCF, F_Jump, "IRET");
    jump_row<loop, false>(t.one, 0xE0, F_Jb | F_Jump, "LOOPNE Jb");
    jump_row<loop, false>(t.one, 0xE1, F_Jb | F_Jump, "LOOPE Jb");
    jump_row<loop, false>(t.one, 0xE2, F_Jb | F_Jump, "LOOP Jb");
    jump_row<jecxz, false>(t.one, 0xE3, F_Jb | F_Jump, "JECXZ Jb");
    jump_row<call_rel<uint32_t>, true, call_rel<uint16_t>>(t.one, 0xE8, F_Jz | F_Jump | F_Direct, "CALL Jz");
    jump_row<jmp_rel, true>(t.one, 0xE9, F_Jz | F_Jump | F_Direct, "JMP Jz");
    row<jmp_far<uint32_t>, jmp_far<uint16_t>>(t.one, 0xEA, F_Ap | F_Jump, "JMP Ap");
    jump_row<jmp_rel, true>(t.one, 0xEB, F_Jb | F_Jump | F_Direct, "JMP Jb");
    row<hlt>(t.one, 0xF4, F_Jump, "HLT");
    constexpr EipLate incdec{0x03, false};
    row<group5<uint32_t>, group5<uint16_t>, incdec>(t.one, 0xFF, F_ModRm | F_Jump | F_Group, "group5 Ev");
    t.one[0xFF].jump_regs = 1 << 2 | 1 << 3 | 1 << 4 | 1 << 5; // CALL and JMP; INC, DEC and PUSH let the run go on
    add_then_jcc_forms<group5<uint32_t>, 1, incdec>(t);          // DEC Ev before a Jcc
}

} // namespace qln::machine
