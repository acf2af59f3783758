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

// Table filling: a byte form has one handler for both operand sizes.
inline void row(OpcodeRow* table, unsigned opcode, uint16_t format, const char* mnemonic, Handler h32,
                Handler h16 = nullptr)
{
    table[opcode] = OpcodeRow(format, mnemonic, h32, h16 ? h16 : h32);
}

} // namespace qln::machine::ops
