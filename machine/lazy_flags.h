// Arithmetic flags computed only when something reads them: the last
// flag-setting ALU operation is kept and turned into flag bits on demand.
#pragma once

#include <cstdint>

namespace qln::machine {

// The ALU group order of the x86 encoding, then INC and DEC.
enum AluKind : uint8_t { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Inc, Dec };

constexpr bool parity_even(uint8_t v)
{
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return !(v & 1);
}

struct LazyFlags {
    uint8_t kind = 0;
    uint8_t size = 4;
    uint8_t carry_in = 0;
    bool valid = false;
    uint32_t op1 = 0, op2 = 0, result = 0;

    void set(AluKind k, unsigned s, bool c, uint32_t a, uint32_t b, uint32_t r)
    {
        kind = k;
        size = static_cast<uint8_t>(s);
        carry_in = c;
        op1 = a;
        op2 = b;
        result = r;
        valid = true;
    }

    uint32_t mask() const { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
    uint32_t sign() const { return 1u << (8 * size - 1); }

    bool carry() const
    {
        switch (kind) {
        case Add:
        case Adc:
            return uint64_t{op1} + op2 + carry_in > mask();
        case Sub:
        case Sbb:
        case Cmp:
            return uint64_t{op1} < uint64_t{op2} + carry_in;
        case Inc:
        case Dec:
            return carry_in;
        default:
            return false;
        }
    }

    // The six arithmetic flag bits the record defines.
    uint32_t bits() const
    {
        uint32_t f = carry() ? 0x1 : 0;
        switch (kind) {
        case Add:
        case Adc:
        case Inc:
            f |= ((result ^ op1) & (result ^ op2) & sign()) ? 0x800 : 0;
            f |= (result ^ op1 ^ op2) & 0x10;
            break;
        case Sub:
        case Sbb:
        case Cmp:
        case Dec:
            f |= ((result ^ op1) & (op1 ^ op2) & sign()) ? 0x800 : 0;
            f |= (result ^ op1 ^ op2) & 0x10;
            break;
        default:
            break;
        }
        f |= result == 0 ? 0x40 : 0;
        f |= (result & sign()) ? 0x80 : 0;
        f |= parity_even(static_cast<uint8_t>(result)) ? 0x4 : 0;
        return f;
    }
};

} // namespace qln::machine
