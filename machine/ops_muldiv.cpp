// Group 3 (F6, F7: TEST, NOT, NEG, MUL, IMUL, DIV, IDIV) and the two- and
// three-operand IMUL forms.
#include "machine/ops.h"

#include <limits>

namespace qln::machine::ops {
namespace {

// CF and OF together, then SZP of the stored value.
template <typename T> void set_product_flags(Cpu& c, bool overflow, T stored)
{
    // Called for its effect: it settles flags still pending from an earlier operation into eflags,
    // so the bits set below stay and the others are current.
    c.flags();
    c.set_flag(flag::CF, overflow);
    c.set_flag(flag::OF, overflow);
    c.set_szp(stored);
}

// Multiplies the accumulator by value into a double-width product, which fits 64 bits for each T.
// Value arrives already read, so overwriting EAX and EDX cannot disturb it, even if it came from
// one of them.
template <typename T> void mul(Cpu& c, T value, bool is_signed)
{
    constexpr unsigned w = bits<T>;
    uint64_t product;
    bool overflow;
    if (is_signed) {
        const int64_t p = int64_t{static_cast<Signed<T>>(c.reg<T>(EAX))} * static_cast<Signed<T>>(value);
        product = static_cast<uint64_t>(p);
        // Overflow means that the low half, sign-extended, no longer gives the product: for bytes
        // 64 * 2 = 128 is stored as 0x80, which reads back as -128.
        overflow = p != static_cast<Signed<T>>(static_cast<T>(p));
    } else {
        product = uint64_t{c.reg<T>(EAX)} * value;
        // Unsigned overflow is any bit in the upper half: for bytes 0x10 * 0x10 = 0x100.
        overflow = (product >> w) != 0;
    }
    const T low = static_cast<T>(product);
    const T high = static_cast<T>(product >> w);
    if constexpr (sizeof(T) == 1) {
        // The byte form puts the whole product in AX and leaves EDX alone.
        c.set_reg<uint16_t>(EAX, static_cast<uint16_t>(product));
    } else {
        c.set_reg<T>(EAX, low);
        c.set_reg<T>(EDX, high);
    }
    set_product_flags(c, overflow, low);
}

template <typename T> void div(Cpu& c, T value, bool is_signed)
{
    constexpr unsigned w = bits<T>;
    // The divisions below rely on fail not returning.
    if (value == 0)
        c.fail("divide by zero");
    // The byte form divides AX; the wider ones divide the pair EDX:EAX or DX:AX.
    const uint64_t dividend = sizeof(T) == 1 ? c.reg<uint16_t>(EAX)
                                             : (uint64_t{c.reg<T>(EDX)} << w) | c.reg<T>(EAX);
    T quotient, remainder;
    if (is_signed) {
        // Sign-extend the double-width dividend.
        const int64_t n = static_cast<int64_t>(dividend << (64 - 2 * w)) >> (64 - 2 * w);
        const int64_t d = static_cast<Signed<T>>(value);
        // This quotient does not fit int64_t, so C++ leaves the division undefined and it has to
        // be caught first. It can arise just at 32 bits, where the dividend fills all 64.
        if (n == INT64_MIN && d == -1)
            c.fail("divide overflow");
        const int64_t q = n / d;
        // The quotient has to fit T as a signed number: AX 256 divided by 2 gives 128, which fails
        // here for bytes but passes the unsigned check.
        if (q < std::numeric_limits<Signed<T>>::min() || q > std::numeric_limits<Signed<T>>::max())
            c.fail("divide overflow");
        quotient = static_cast<T>(q);
        // C++ rounds toward zero as IDIV does, so the remainder takes the dividend's sign: -7 / 2
        // gives -3 and -1.
        remainder = static_cast<T>(n % d);
    } else {
        const uint64_t q = dividend / value;
        if (q > std::numeric_limits<T>::max())
            c.fail("divide overflow");
        quotient = static_cast<T>(q);
        remainder = static_cast<T>(dividend % value);
    }
    // Registers change after all checks have passed, so a failed divide leaves the dividend in
    // place.
    if constexpr (sizeof(T) == 1) {
        c.set_reg<uint8_t>(EAX, quotient);      // AL
        c.set_reg<uint8_t>(4, remainder);       // AH
    } else {
        c.set_reg<T>(EAX, quotient);
        c.set_reg<T>(EDX, remainder);
    }
}

template <typename T> void group3(Cpu& c, const Instr& i) // F6, F7
{
    switch (i.reg) {
    // Reg value 1 acts the same as 0. The AND is done for its flags and its result is dropped.
    case 0:
    case 1: // TEST Eb,Ib / Ev,Iz
        alu<And>(c, c.read_rm<T>(i), static_cast<T>(i.imm));
        break;
    // Goes around alu because NOT leaves the flags alone.
    case 2: // NOT
        modify_rm<T>(c, i, [](T v) { return static_cast<T>(~v); });
        break;
    // Subtracting from zero gives NEG its flags: CF is set unless the operand is 0.
    case 3: // NEG
        modify_rm<T>(c, i, [&](T v) { return alu<Sub>(c, T(0), v); });
        break;
    case 4: mul<T>(c, c.read_rm<T>(i), false); break;
    case 5: mul<T>(c, c.read_rm<T>(i), true); break;
    case 6: div<T>(c, c.read_rm<T>(i), false); break;
    default: div<T>(c, c.read_rm<T>(i), true); break;
    }
}

// Keeps the low half in i.reg and leaves EDX alone; CF and OF tell that the upper part was lost.
// At 16 bits 300 * 300 = 90000 is stored as 24464 with both set.
template <typename T> void imul_with(Cpu& c, const Instr& i, T a, T b)
{
    const int64_t p = int64_t{static_cast<Signed<T>>(a)} * static_cast<Signed<T>>(b);
    const T stored = static_cast<T>(p);
    c.set_reg<T>(i.reg, stored);
    set_product_flags(c, p != static_cast<Signed<T>>(stored), stored);
}

template <typename T> void imul_G_E_I(Cpu& c, const Instr& i) // 69 IMUL Gv,Ev,Iz; 6B IMUL Gv,Ev,Ibs
{
    imul_with<T>(c, i, c.read_rm<T>(i), static_cast<T>(i.imm));
}

template <typename T> void imul_G_E(Cpu& c, const Instr& i) // 0F AF IMUL Gv,Ev
{
    imul_with<T>(c, i, c.reg<T>(i.reg), c.read_rm<T>(i));
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

void add_muldiv_rows(OpcodeTables& t)
{
    // 0x3F has bits 0 to 5 set, the reg values from TEST to IMUL; DIV and IDIV are 6 and 7 and
    // stay out.
    constexpr EipLate no_divide{0x3F, false}; // a divide error reports the instruction
    row<group3<uint8_t>, group3<uint8_t>, no_divide>(t.one, 0xF6, F_ModRm | F_Test | F_Ib | F_Group, "group3 Eb");
    row<group3<uint32_t>, group3<uint16_t>, no_divide>(t.one, 0xF7, F_ModRm | F_Test | F_Iz | F_Group, "group3 Ev");
    add_then_jcc_forms<group3<uint8_t>, 0, no_divide>(t); // TEST Eb,Ib before a Jcc
    add_then_jcc_forms<group3<uint32_t>, 0, no_divide>(t);
    constexpr EipLate r = eip_late_in_registers;
    row<imul_G_E_I<uint32_t>, imul_G_E_I<uint16_t>, r>(t.one, 0x69, F_ModRm | F_Iz, "IMUL Gv,Ev,Iz");
    row<imul_G_E_I<uint32_t>, imul_G_E_I<uint16_t>, r>(t.one, 0x6B, F_ModRm | F_Ibs, "IMUL Gv,Ev,Ibs");
    row<imul_G_E<uint32_t>, imul_G_E<uint16_t>, r>(t.two, 0xAF, F_ModRm, "IMUL Gv,Ev");
}

} // namespace qln::machine
