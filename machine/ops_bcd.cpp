// Decimal adjustments: DAA, DAS, AAA, AAS, AAM, AAD.
#include "machine/ops.h"

namespace qln::machine::ops {
namespace {

template <bool Add> void decimal_adjust(Cpu& c, const Instr&) // 27 DAA, 2F DAS
{
    // The old flags and the old AL are kept because both tests below need the values from before
    // the adjustment.
    const uint32_t f = c.flags();
    const uint8_t a = c.reg<uint8_t>(EAX);
    const bool carry = f & flag::CF;
    uint8_t al = a;
    bool carry_out = false;
    if ((a & 0xF) > 9 || (f & flag::AF)) {
        c.set_flag(flag::AF, true);
        al = static_cast<uint8_t>(Add ? a + 6 : a - 6);
        // This catches the wrap of the low step: DAS with AL 03 and AF set gives FD and a borrow,
        // although 03 is not above 99.
        carry_out = carry || (Add ? a > 0xF9 : a < 6);
    } else {
        c.set_flag(flag::AF, false);
    }
    // The test uses the original AL. After 79 + 35 = AE, DAA makes B4 and then 14 with CF set, for
    // decimal 114.
    if (a > 0x99 || carry) {
        al = static_cast<uint8_t>(Add ? al + 0x60 : al - 0x60);
        carry_out = true;
    }
    c.set_flag(flag::CF, carry_out);
    c.set_reg<uint8_t>(EAX, al);
    c.set_szp(al);
}

template <bool Add> void ascii_adjust(Cpu& c, const Instr&) // 37 AAA, 3F AAS
{
    const uint32_t f = c.flags();
    const bool adjust = (c.reg<uint8_t>(EAX) & 0xF) > 9 || (f & flag::AF);
    // 0x106 adds 6 to AL and 1 to AH in one step: AX 000B becomes 0111, and the mask below leaves
    // 0101, the digits of 11.
    if (adjust)
        c.set_reg<uint16_t>(EAX, static_cast<uint16_t>(Add ? c.reg<uint16_t>(EAX) + 0x106 : c.reg<uint16_t>(EAX) - 0x106));
    c.set_flag(flag::AF, adjust);
    c.set_flag(flag::CF, adjust);
    c.set_reg<uint8_t>(EAX, c.reg<uint8_t>(EAX) & 0x0F);
}

void aam(Cpu& c, const Instr& i) // D4 AAM Ib
{
    const uint8_t base = static_cast<uint8_t>(i.imm);
    // The test has to come before the division, which C++ leaves undefined for zero.
    if (base == 0)
        c.fail("AAM divide by zero");
    const uint8_t al = c.reg<uint8_t>(EAX);
    c.set_reg<uint8_t>(4, al / base); // AH
    c.set_reg<uint8_t>(EAX, al % base);
    c.set_szp(c.reg<uint8_t>(EAX));
}

void aad(Cpu& c, const Instr& i) // D5 AAD Ib
{
    // This undoes AAM: 6 in AH and 3 in AL with base 10 give 63. The sum is kept modulo 256, and
    // the 16-bit store clears AH.
    const uint8_t al = static_cast<uint8_t>(c.reg<uint8_t>(4) * i.imm + c.reg<uint8_t>(EAX));
    c.set_reg<uint16_t>(EAX, al);
    c.set_szp(al);
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

void add_bcd_rows(OpcodeTables& t)
{
    row<decimal_adjust<true>>(t.one, 0x27, F_None, "DAA");
    row<decimal_adjust<false>>(t.one, 0x2F, F_None, "DAS");
    row<ascii_adjust<true>>(t.one, 0x37, F_None, "AAA");
    row<ascii_adjust<false>>(t.one, 0x3F, F_None, "AAS");
    row<aam>(t.one, 0xD4, F_Ib, "AAM Ib");
    row<aad>(t.one, 0xD5, F_Ib, "AAD Ib");
}

} // namespace qln::machine
