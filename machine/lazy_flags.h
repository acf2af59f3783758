// Arithmetic flags computed only when something reads them: the last
// flag-setting ALU operation is kept and turned into flag bits on demand.
#pragma once

#include <cstdint>

namespace qln::machine {

// The ALU group order of the x86 encoding, then INC and DEC, then the
// shifts (op2 is the count, 1 to 31).
enum AluKind : uint8_t { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Inc, Dec, Shl, Shr, Sar };

constexpr bool parity_even(uint8_t v)
{
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return !(v & 1);
}

// Two words, so that recording an operation is two stores (one for the
// logic operations) and a handler's compiled code reads back what it
// recorded without going through memory: what the operation was and its
// result, then its operands.
class LazyFlags {
public:
    void set(AluKind k, unsigned s, bool c, uint32_t a, uint32_t b, uint32_t r)
    {
        set_logic(k, s, r, c);
        operands_ = a | uint64_t{b} << 32;
    }
    // OR, AND, XOR and TEST: their flags come from the result alone.
    void set_logic(AluKind k, unsigned s, uint32_t r, bool c = false)
    {
        head_ = k | s << 8 | uint32_t{c} << 16 | 1u << 24 | uint64_t{r} << 32;
    }
    // Nothing recorded: the flags are in EFLAGS.
    void forget() { head_ = 0; }

    bool valid() const { return (head_ >> 24) & 1; }
    AluKind kind() const { return static_cast<AluKind>(head_ & 0xFF); }
    unsigned size() const { return (head_ >> 8) & 0xFF; }
    bool carry_in() const { return (head_ >> 16) & 1; }
    uint32_t result() const { return static_cast<uint32_t>(head_ >> 32); }
    uint32_t op1() const { return static_cast<uint32_t>(operands_); }
    uint32_t op2() const { return static_cast<uint32_t>(operands_ >> 32); }

    uint32_t mask() const { return size() == 4 ? 0xFFFFFFFFu : (1u << (8 * size())) - 1; }
    uint32_t sign() const { return 1u << (8 * size() - 1); }

    bool carry() const
    {
        switch (kind()) {
        case Add:
        case Adc:
            return uint64_t{op1()} + op2() + carry_in() > mask();
        case Sub:
        case Sbb:
        case Cmp:
            return uint64_t{op1()} < uint64_t{op2()} + carry_in();
        case Inc:
        case Dec:
            return carry_in();
        case Shl: // the last bit out; none once the count passes the size
            return op2() <= 8 * size() && ((uint64_t{op1()} >> (8 * size() - op2())) & 1);
        case Shr:
            return (op1() >> (op2() - 1)) & 1;
        case Sar: {
            const unsigned out = 32 - 8 * size();
            return (static_cast<int32_t>(op1() << out) >> out >> (op2() - 1)) & 1;
        }
        default:
            return false;
        }
    }

    // The six arithmetic flag bits the record defines.
    uint32_t bits() const
    {
        const uint32_t result = this->result(), op1 = this->op1(), op2 = this->op2();
        uint32_t f = carry() ? 0x1 : 0;
        switch (kind()) {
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
        case Shl: // OF as for a count of 1 (defined only there); AF clear
            f |= ((result & sign()) != 0) != (f & 1) ? 0x800 : 0;
            break;
        case Shr:
            f |= (op1 & sign()) ? 0x800 : 0;
            break;
        default:
            break;
        }
        f |= result == 0 ? 0x40 : 0;
        f |= (result & sign()) ? 0x80 : 0;
        f |= parity_even(static_cast<uint8_t>(result)) ? 0x4 : 0;
        return f;
    }

private:
    uint64_t head_ = 0;     // kind | size << 8 | carry_in << 16 | valid << 24 | result << 32
    uint64_t operands_ = 0; // op1 | op2 << 32
};

} // namespace qln::machine
