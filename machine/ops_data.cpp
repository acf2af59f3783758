// Data movement: MOV, XCHG, LEA, the stack (PUSH, POP, PUSHA, POPA), segment
// loads, MOVZX, MOVSX, BSWAP, CBW/CWD, XLAT.
#include "machine/ops.h"

namespace qln::machine::ops {
namespace {

// Implements the data-movement instructions as handler templates and enters them in the opcode
// tables through add_data_rows. A handler gets the Cpu and a decoded Instr and moves a value of
// width T between registers, memory, the stack and the segment registers, without setting any
// flags itself. Operand positions come from the decoded fields: reg, mod and rm, the immediate, or
// the register number in the opcode. Where an instruction both reads and changes a register, as
// the stack and exchange handlers do, the order of reads and writes decides the result and has to
// be kept.
template <typename T> void mov_E_G(Cpu& c, const Instr& i) // 88, 89
{
    c.write_rm<T>(i, c.reg<T>(i.reg));
}

template <typename T> void mov_G_E(Cpu& c, const Instr& i) // 8A, 8B
{
    c.set_reg<T>(i.reg, c.read_rm<T>(i));
}

template <typename T> void mov_E_I(Cpu& c, const Instr& i) // C6, C7
{
    c.write_rm<T>(i, static_cast<T>(i.imm));
}

// The register number comes from the opcode itself, so there is no ModRM byte. At byte width the
// numbers 4 to 7 mean AH, CH, DH and BH: B4 loads AH, not a part of ESP.
template <typename T> void mov_Z_I(Cpu& c, const Instr& i) // B0-B7 MOV Zb,Ib; B8-BF MOV Zv,Iz
{
    c.set_reg<T>(opcode_reg(i), static_cast<T>(i.imm));
}

template <typename T> void mov_A_O(Cpu& c, const Instr& i) // A0, A1: AL/eAX <- moffs
{
    c.set_reg<T>(EAX, c.read<T>(c.address(i)));
}

template <typename T> void mov_O_A(Cpu& c, const Instr& i) // A2, A3: moffs <- AL/eAX
{
    c.write<T>(c.address(i), c.reg<T>(EAX));
}

// The register form writes the full operand size, so with T at 32 bits a selector of 0x23 becomes
// 0x00000023 and the old upper half is lost.
template <typename T> void mov_E_S(Cpu& c, const Instr& i) // 8C MOV Ew,Sw
{
    // Above GS the reg field names no segment register, so this has to come before it is used as
    // an index.
    if (i.reg > GS)
        c.fail("unsupported instruction 8c");
    const uint16_t selector = c.seg[i.reg].selector;
    if (i.mod == 3)
        c.set_reg<T>(i.rm, static_cast<T>(selector));
    else
        c.write<uint16_t>(c.address(i), selector); // memory is always written as 16 bits
}

// The source is read as 16 bits whatever the operand size, so one handler serves both.
void mov_S_E(Cpu& c, const Instr& i) // 8E MOV Sw,Ew
{
    if (i.reg > GS)
        c.fail("unsupported instruction 8e");
    c.load_segment(i.reg, c.read_rm<uint16_t>(i));
}

template <typename T> void lea(Cpu& c, const Instr& i) // 8D LEA Gv,M
{
    if (i.mod == 3)
        c.fail("LEA with register operand");
    // The offset is stored without the segment base. With T at 16 bits it is cut to the low half:
    // 0x12345 becomes 0x2345.
    c.set_reg<T>(i.reg, static_cast<T>(c.offset(i)));
}

template <typename T> void xchg_E_G(Cpu& c, const Instr& i) // 86, 87
{
    const T r = c.reg<T>(i.reg);
    if (i.mod == 3) {
        const T old = c.reg<T>(i.rm);
        c.set_reg<T>(i.rm, r);
        c.set_reg<T>(i.reg, old);
    } else {
        // The address is fixed before i.reg changes, because that register may be part of it: XCHG
        // [EBX],EBX has to write through the old EBX.
        const uint32_t a = c.address(i);
        const T old = c.read<T>(a);
        c.write<T>(a, r);
        // Written after the memory access, so a write that does not complete leaves the register
        // as it was.
        c.set_reg<T>(i.reg, old);
    }
}

template <typename T> void xchg_A_Z(Cpu& c, const Instr& i) // 91-97 XCHG eAX,Zv
{
    // Saved because the next line overwrites it.
    const T a = c.reg<T>(EAX);
    c.set_reg<T>(EAX, c.reg<T>(opcode_reg(i)));
    c.set_reg<T>(opcode_reg(i), a);
}

void nop(Cpu&, const Instr&) // 90 NOP, 9B WAIT
{
}

// Widens the accumulator in place. At 16 bits AL goes to AX and the upper half of EAX stays: AL
// 0x80 gives AX 0xFF80. At 32 bits AX goes to the whole of EAX.
template <typename T> void cbw(Cpu& c, const Instr&) // 98 CBW / CWDE
{
    if constexpr (sizeof(T) == 2)
        c.set_reg<uint16_t>(EAX, static_cast<uint16_t>(sign_extend(c.reg<uint8_t>(EAX))));
    else
        c.regs[EAX] = sign_extend(c.reg<uint16_t>(EAX));
}

// Fills EDX or DX with copies of the accumulator's sign, which makes the double-width dividend
// that IDIV expects: AX 0x8000 gives DX 0xFFFF, AX 0x7FFF gives 0.
template <typename T> void cwd(Cpu& c, const Instr&) // 99 CWD / CDQ
{
    c.set_reg<T>(EDX, (c.reg<T>(EAX) & sign_bit<T>) ? static_cast<T>(~T(0)) : T(0));
}

template <typename T> void push_Z(Cpu& c, const Instr& i) // 50-57: PUSH ESP pushes the value before
{
    // The register is read as the argument, before push moves ESP.
    c.push<T>(c.reg<T>(opcode_reg(i)));
}

template <typename T> void pop_Z(Cpu& c, const Instr& i) // 58-5F: POP ESP keeps the popped value
{
    const T v = c.pop<T>();
    // Has to follow the pop: for ESP the popped value then replaces the pointer that pop has just
    // raised.
    c.set_reg<T>(opcode_reg(i), v);
}

// Narrows the immediate to T and no more, so for 6A the byte must already be sign-extended when it
// arrives in i.imm.
template <typename T> void push_I(Cpu& c, const Instr& i) // 68 PUSH Iz, 6A PUSH Ibs
{
    c.push<T>(static_cast<T>(i.imm));
}

template <typename T> void push_E(Cpu& c, const Instr& i) // FF /6
{
    // The operand is read before the push, so an ESP-based address uses the old ESP, the reverse
    // of pop_E.
    c.push<T>(c.read_rm<T>(i));
}

template <typename T> void pop_E(Cpu& c, const Instr& i) // 8F: pops first; an ESP-based address sees the new ESP
{
    const T v = c.pop<T>();
    c.write_rm<T>(i, v);
}

template <typename T, unsigned S> void push_S(Cpu& c, const Instr&) // PUSH ES/CS/SS/DS/FS/GS
{
    c.push<T>(static_cast<T>(c.seg[S].selector));
}

template <typename T, unsigned S> void pop_S(Cpu& c, const Instr&) // POP ES/SS/DS/FS/GS
{
    // The pop is T wide, so ESP moves by 4 or 2 bytes, but just the low 16 bits form the selector.
    c.load_segment(S, static_cast<uint16_t>(c.pop<T>()));
}

template <typename T> void pusha(Cpu& c, const Instr&) // 60
{
    // Taken before the loop because each push moves ESP. With 32-bit pushes from ESP 0x1000, EAX
    // lands at 0xFFC, EDI at 0xFE0, and the ESP slot holds 0x1000.
    const T sp = c.reg<T>(ESP);
    for (unsigned r = EAX; r <= EDI; ++r)
        c.push<T>(r == ESP ? sp : c.reg<T>(r));
}

template <typename T> void popa(Cpu& c, const Instr&) // 61
{
    // Runs in the reverse order of pusha. The counter is signed so that it can drop below EAX,
    // which is 0, and end the loop.
    for (int r = EDI; r >= static_cast<int>(EAX); --r) {
        const T v = c.pop<T>();
        // The saved ESP is popped but dropped; storing it would move the stack pointer in the
        // middle of the loop.
        if (r != ESP)
            c.set_reg<T>(static_cast<unsigned>(r), v);
    }
}

// LES, LDS, LSS, LFS, LGS: offset then 16-bit selector in memory.
template <typename T, unsigned S> void load_far(Cpu& c, const Instr& i)
{
    if (i.mod == 3)
        c.fail("far pointer load from a register");
    const uint32_t a = c.address(i);
    const T offset = c.read<T>(a);
    // The selector follows the offset, at a + 4 for a 32-bit offset and a + 2 for a 16-bit one.
    const uint16_t selector = c.read<uint16_t>(a + sizeof(T));
    // The segment is loaded before the register is written, so if the load fails the register
    // still has its old value.
    c.load_segment(S, selector);
    c.set_reg<T>(i.reg, offset);
}

template <typename T, typename From> void movzx(Cpu& c, const Instr& i) // 0F B6, B7
{
    c.set_reg<T>(i.reg, static_cast<T>(c.read_rm<From>(i)));
}

template <typename T, typename From> void movsx(Cpu& c, const Instr& i) // 0F BE, BF
{
    // Sign-extends to 32 bits, then cuts to T: byte 0x80 becomes 0xFFFFFF80, or 0xFF80 at 16 bits.
    c.set_reg<T>(i.reg, static_cast<T>(sign_extend(c.read_rm<From>(i))));
}

void bswap(Cpu& c, const Instr& i) // 0F C8-CF: all four bytes, whatever the operand size
{
    const uint32_t v = c.regs[opcode_reg(i)];
    // Each term moves one byte to its mirrored place: 0x12345678 becomes 0x78563412.
    c.regs[opcode_reg(i)] = v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
}

void xlat(Cpu& c, const Instr& i) // D7
{
    // With 16-bit addressing BX + AL wraps at 64 KiB.
    uint32_t offset = c.regs[EBX] + c.reg<uint8_t>(EAX);
    // The mask also drops the upper half of EBX, and it comes before the segment base is added:
    // EBX 0x1234FFFF with AL 2 gives offset 1.
    if (i.address_size == 2)
        offset &= 0xFFFF;
    c.set_reg<uint8_t>(EAX, c.read<uint8_t>(c.seg[i.segment].base + offset));
}

// Spreads the carry over AL, giving 0xFF or 0, like SBB AL,AL but without setting flags.
void salc(Cpu& c, const Instr&) // D6
{
    c.set_reg<uint8_t>(EAX, c.carry() ? 0xFF : 0);
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

// Rows go to t.one for one-byte opcodes and to t.two for those after 0F. Of two handlers the first
// is for 32-bit operands, the second for 16-bit ones. Byte opcodes name the same handler twice
// where an EipLate argument has to follow.
void add_data_rows(OpcodeTables& t)
{
    constexpr EipLate r = eip_late_in_registers;
    row<mov_E_G<uint8_t>, mov_E_G<uint8_t>, r>(t.one, 0x88, F_ModRm, "MOV Eb,Gb");
    row<mov_E_G<uint32_t>, mov_E_G<uint16_t>, r>(t.one, 0x89, F_ModRm, "MOV Ev,Gv");
    row<mov_G_E<uint8_t>, mov_G_E<uint8_t>, r>(t.one, 0x8A, F_ModRm, "MOV Gb,Eb");
    row<mov_G_E<uint32_t>, mov_G_E<uint16_t>, r>(t.one, 0x8B, F_ModRm, "MOV Gv,Ev");
    row<mov_E_S<uint32_t>, mov_E_S<uint16_t>>(t.one, 0x8C, F_ModRm, "MOV Ew,Sw");
    row<lea<uint32_t>, lea<uint16_t>, EipLate{0, true}>(t.one, 0x8D, F_ModRm, "LEA Gv,M"); // reads no memory
    row<mov_S_E>(t.one, 0x8E, F_ModRm, "MOV Sw,Ew");
    row<pop_E<uint32_t>, pop_E<uint16_t>>(t.one, 0x8F, F_ModRm, "POP Ev");
    row<xchg_E_G<uint8_t>, xchg_E_G<uint8_t>, r>(t.one, 0x86, F_ModRm, "XCHG Eb,Gb");
    row<xchg_E_G<uint32_t>, xchg_E_G<uint16_t>, r>(t.one, 0x87, F_ModRm, "XCHG Ev,Gv");
    row<nop, nop, eip_late>(t.one, 0x90, F_None, "NOP");
    // Starts at 1 because 90, which would exchange EAX with itself, is NOP.
    for (unsigned r = 1; r < 8; ++r)
        row<xchg_A_Z<uint32_t>, xchg_A_Z<uint16_t>, eip_late>(t.one, 0x90 + r, F_None, "XCHG eAX,Zv");
    row<cbw<uint32_t>, cbw<uint16_t>, eip_late>(t.one, 0x98, F_None, "CBW/CWDE");
    row<cwd<uint32_t>, cwd<uint16_t>, eip_late>(t.one, 0x99, F_None, "CWD/CDQ");
    row<nop>(t.one, 0x9B, F_None, "WAIT");
    // F_Ob describes the address operand, not the data width, so A1 and A3 use it as well.
    row<mov_A_O<uint8_t>>(t.one, 0xA0, F_Ob, "MOV AL,Ob");
    row<mov_A_O<uint32_t>, mov_A_O<uint16_t>>(t.one, 0xA1, F_Ob, "MOV eAX,Ov");
    row<mov_O_A<uint8_t>>(t.one, 0xA2, F_Ob, "MOV Ob,AL");
    row<mov_O_A<uint32_t>, mov_O_A<uint16_t>>(t.one, 0xA3, F_Ob, "MOV Ov,eAX");
    for (unsigned r = 0; r < 8; ++r) {
        row<push_Z<uint32_t>, push_Z<uint16_t>>(t.one, 0x50 + r, F_None, "PUSH Zv");
        row<pop_Z<uint32_t>, pop_Z<uint16_t>>(t.one, 0x58 + r, F_None, "POP Zv");
        row<mov_Z_I<uint8_t>, mov_Z_I<uint8_t>, eip_late>(t.one, 0xB0 + r, F_Ib, "MOV Zb,Ib");
        row<mov_Z_I<uint32_t>, mov_Z_I<uint16_t>, eip_late>(t.one, 0xB8 + r, F_Iz, "MOV Zv,Iz");
        row<bswap, bswap, eip_late>(t.two, 0xC8 + r, F_None, "BSWAP Zd");
    }
    row<push_S<uint32_t, ES>, push_S<uint16_t, ES>>(t.one, 0x06, F_None, "PUSH ES");
    row<pop_S<uint32_t, ES>, pop_S<uint16_t, ES>>(t.one, 0x07, F_None, "POP ES");
    // PUSH CS has no POP partner: 0F, where it would sit, introduces the two-byte opcodes.
    row<push_S<uint32_t, CS>, push_S<uint16_t, CS>>(t.one, 0x0E, F_None, "PUSH CS");
    row<push_S<uint32_t, SS>, push_S<uint16_t, SS>>(t.one, 0x16, F_None, "PUSH SS");
    row<pop_S<uint32_t, SS>, pop_S<uint16_t, SS>>(t.one, 0x17, F_None, "POP SS");
    row<push_S<uint32_t, DS>, push_S<uint16_t, DS>>(t.one, 0x1E, F_None, "PUSH DS");
    row<pop_S<uint32_t, DS>, pop_S<uint16_t, DS>>(t.one, 0x1F, F_None, "POP DS");
    row<push_S<uint32_t, FS>, push_S<uint16_t, FS>>(t.two, 0xA0, F_None, "PUSH FS");
    row<pop_S<uint32_t, FS>, pop_S<uint16_t, FS>>(t.two, 0xA1, F_None, "POP FS");
    row<push_S<uint32_t, GS>, push_S<uint16_t, GS>>(t.two, 0xA8, F_None, "PUSH GS");
    row<pop_S<uint32_t, GS>, pop_S<uint16_t, GS>>(t.two, 0xA9, F_None, "POP GS");
    row<pusha<uint32_t>, pusha<uint16_t>>(t.one, 0x60, F_None, "PUSHA/PUSHAD");
    row<popa<uint32_t>, popa<uint16_t>>(t.one, 0x61, F_None, "POPA/POPAD");
    row<push_I<uint32_t>, push_I<uint16_t>>(t.one, 0x68, F_Iz, "PUSH Iz");
    row<push_I<uint32_t>, push_I<uint16_t>>(t.one, 0x6A, F_Ibs, "PUSH Ibs");
    row<load_far<uint32_t, ES>, load_far<uint16_t, ES>>(t.one, 0xC4, F_ModRm, "LES Gv,Mp");
    row<load_far<uint32_t, DS>, load_far<uint16_t, DS>>(t.one, 0xC5, F_ModRm, "LDS Gv,Mp");
    row<mov_E_I<uint8_t>, mov_E_I<uint8_t>, r>(t.one, 0xC6, F_ModRm | F_Ib, "MOV Eb,Ib");
    row<mov_E_I<uint32_t>, mov_E_I<uint16_t>, r>(t.one, 0xC7, F_ModRm | F_Iz, "MOV Ev,Iz");
    row<salc>(t.one, 0xD6, F_None, "SALC");
    row<xlat>(t.one, 0xD7, F_None, "XLAT");
    row<load_far<uint32_t, SS>, load_far<uint16_t, SS>>(t.two, 0xB2, F_ModRm, "LSS Gv,Mp");
    row<load_far<uint32_t, FS>, load_far<uint16_t, FS>>(t.two, 0xB4, F_ModRm, "LFS Gv,Mp");
    row<load_far<uint32_t, GS>, load_far<uint16_t, GS>>(t.two, 0xB5, F_ModRm, "LGS Gv,Mp");
    row<movzx<uint32_t, uint8_t>, movzx<uint16_t, uint8_t>, r>(t.two, 0xB6, F_ModRm, "MOVZX Gv,Eb");
    row<movzx<uint32_t, uint16_t>, movzx<uint16_t, uint16_t>, r>(t.two, 0xB7, F_ModRm, "MOVZX Gv,Ew");
    row<movsx<uint32_t, uint8_t>, movsx<uint16_t, uint8_t>, r>(t.two, 0xBE, F_ModRm, "MOVSX Gv,Eb");
    row<movsx<uint32_t, uint16_t>, movsx<uint16_t, uint16_t>, r>(t.two, 0xBF, F_ModRm, "MOVSX Gv,Ew");
}

} // namespace qln::machine
