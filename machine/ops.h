// Shared by the instruction family files: the operand-size traits, the ALU
// written once for every size, and helpers to fill the opcode tables.
#pragma once

#include "machine/cpu.h"

#include <type_traits>

namespace qln::machine::ops {

template <typename T> constexpr unsigned bits = 8 * sizeof(T);
template <typename T> constexpr T sign_bit = static_cast<T>(T(1) << (bits<T> - 1));
template <typename T> using Signed = std::make_signed_t<T>;

// The value at the operand size, sign-extended to 32 bits.
template <typename T> constexpr uint32_t sign_extend(T v)
{
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<Signed<T>>(v)));
}

// One ALU operation at one size; records the lazy flags.
template <AluKind K, typename T> inline T alu(Cpu& c, T a, T b)
{
    bool carry_in = false;
    T r;
    if constexpr (K == Add)
        r = static_cast<T>(a + b);
    else if constexpr (K == Or)
        r = a | b;
    else if constexpr (K == Adc) {
        carry_in = c.carry();
        r = static_cast<T>(a + b + carry_in);
    } else if constexpr (K == Sbb) {
        carry_in = c.carry();
        r = static_cast<T>(a - b - carry_in);
    } else if constexpr (K == And)
        r = a & b;
    else if constexpr (K == Sub || K == Cmp)
        r = static_cast<T>(a - b);
    else if constexpr (K == Xor)
        r = a ^ b;
    else if constexpr (K == Inc) {
        carry_in = c.carry();
        b = 1;
        r = static_cast<T>(a + 1);
    } else {
        static_assert(K == Dec);
        carry_in = c.carry();
        b = 1;
        r = static_cast<T>(a - 1);
    }
    c.record<T>(K, a, b, r, carry_in);
    return r;
}

// Read-modify-write of the r/m operand: one address computation.
template <typename T, typename F> inline void modify_rm(Cpu& c, const Instr& i, F f)
{
    if (i.mod == 3) {
        c.set_reg<T>(i.rm, f(c.reg<T>(i.rm)));
    } else {
        const uint32_t a = c.address(i);
        c.memory().write<T>(a, f(c.memory().read<T>(a)));
    }
}

// The register that opcodes such as 40-4F, 50-5F, B0-BF name in their low bits.
inline unsigned opcode_reg(const Instr& i)
{
    return i.opcode & 7;
}

// The handler made for one decoded form: whether the operand is a register,
// and for a group opcode the reg field, are known, so the compiler drops the
// paths for the other forms.
template <Handler H, bool Register, int Reg> [[gnu::flatten]] void specialised(Cpu& c, const Instr& i)
{
    if ((i.mod == 3) != Register)
        __builtin_unreachable();
    if constexpr (Reg >= 0)
        if (i.reg != Reg)
            __builtin_unreachable();
    H(c, i);
}

template <Handler H, int Size> void add_forms(OpcodeRow& r, uint16_t format)
{
    const auto add = [&]<int Reg>() {
        r.forms[OpcodeRow::form(Size, 0, Reg)] = specialised<H, false, Reg>;
        r.forms[OpcodeRow::form(Size, 3, Reg)] = specialised<H, true, Reg>;
    };
    if (format & F_Group) {
        add.template operator()<0>();
        add.template operator()<1>();
        add.template operator()<2>();
        add.template operator()<3>();
        add.template operator()<4>();
        add.template operator()<5>();
        add.template operator()<6>();
        add.template operator()<7>();
    } else {
        for (unsigned reg = 0; reg < 8; ++reg) {
            r.forms[OpcodeRow::form(Size, 0, reg)] = specialised<H, false, -1>;
            r.forms[OpcodeRow::form(Size, 3, reg)] = specialised<H, true, -1>;
        }
    }
}

// Table filling: a byte form has one handler for both operand sizes.
template <Handler H32, Handler H16 = H32>
void row(OpcodeRow* table, unsigned opcode, uint16_t format, const char* mnemonic)
{
    OpcodeRow& r = table[opcode] = OpcodeRow(format, mnemonic, H32, H16);
    if (format & F_ModRm) {
        add_forms<H32, 4>(r, format);
        add_forms<H16, 2>(r, format);
    }
}

} // namespace qln::machine::ops
