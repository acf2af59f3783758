// Shifts and rotates (C0, C1, D0-D3) and the double shifts SHLD, SHRD.
#include "machine/ops.h"

namespace qln::machine::ops {
namespace {

// Executes the shifts and rotates by computing a new operand value and its flags, then entering
// the handlers in the opcode tables. The shift_E handlers supply the count from the immediate, the
// constant 1 or CL; group2 passes it to shift inside a read-modify-write of the operand. The
// enumerators follow the reg field of the instruction, which is used directly as the kind, so
// their order is fixed. SHLD and SHRD take their own path through double_shift. In both paths a
// masked count of zero changes neither operand nor flags.
enum ShiftKind { Rol, Ror, Rcl, Rcr, Shl, Shr, Sal, Sar };

template <typename T> T shift(Cpu& c, unsigned kind, T value, unsigned count)
{
    // The count is cut to five bits at each width, so a byte can still be shifted by up to 31.
    const unsigned n = count & 0x1F;
    if (n == 0)
        return value;
    constexpr unsigned w = bits<T>;
    constexpr T msb = sign_bit<T>;
    // The shifts set their flags from the operation, kept as for the ALU.
    switch (kind) {
    case Shl:
    case Sal: {
        // Widened to 64 bits so that each count up to 31 is defined for narrow types too: a byte
        // shifted by 9 gives 0.
        const T r = static_cast<T>(uint64_t{value} << n);
        c.record<T>(AluKind::Shl, value, static_cast<T>(n), r);
        return r;
    }
    case Shr: {
        const T r = static_cast<T>(value >> n);
        c.record<T>(AluKind::Shr, value, static_cast<T>(n), r);
        return r;
    }
    case Sar: {
        // The signed widening feeds in copies of the sign bit: byte 0x80 shifted by 9 gives 0xFF.
        const T r = static_cast<T>(static_cast<int64_t>(static_cast<Signed<T>>(value)) >> n);
        c.record<T>(AluKind::Sar, value, static_cast<T>(n), r);
        return r;
    }
    default:
        break;
    }
    // The rotates change CF and OF only.
    const uint32_t f = c.flags();
    bool cf = f & flag::CF;
    T r;
    switch (kind) {
    case Rol: {
        const unsigned k = n % w;
        // A full turn, such as a byte rotated by 8, gives k = 0. It is handled apart because
        // shifting a 32-bit value by w is undefined; CF is still taken from the result.
        r = k ? static_cast<T>(value << k | value >> (w - k)) : value;
        cf = r & 1;
        c.set_flag(flag::OF, ((r & msb) != 0) != cf);
        break;
    }
    case Ror: {
        const unsigned k = n % w;
        r = k ? static_cast<T>(value >> k | value << (w - k)) : value;
        cf = (r & msb) != 0;
        // OF is set when the two top bits of the result differ.
        c.set_flag(flag::OF, cf != ((r & (msb >> 1)) != 0));
        break;
    }
    case Rcl: {
        // The carry takes part, so the ring has w + 1 bits: 9 for a byte, 17 for a word. At 32
        // bits it has 33, which a count of at most 31 never completes.
        const unsigned k = w == 32 ? n : n % (w + 1);
        r = value;
        for (unsigned s = 0; s < k; ++s) {
            const bool out = (r & msb) != 0;
            // The old carry enters at the bottom while the top bit leaves: 0x80 with CF clear
            // becomes 0 with CF set.
            r = static_cast<T>(r << 1 | (cf ? 1 : 0));
            cf = out;
        }
        c.set_flag(flag::OF, cf != ((r & msb) != 0));
        break;
    }
    default: { // Rcr
        const unsigned k = w == 32 ? n : n % (w + 1);
        // Taken before the loop, from the original top bit and the incoming carry; the loop
        // changes cf.
        c.set_flag(flag::OF, ((value & msb) != 0) != cf);
        r = value;
        for (unsigned s = 0; s < k; ++s) {
            const bool out = r & 1;
            r = static_cast<T>((cf ? msb : 0) | r >> 1);
            cf = out;
        }
        break;
    }
    }
    c.set_flag(flag::CF, cf);
    return r;
}

template <typename T> void group2(Cpu& c, const Instr& i, unsigned count)
{
    if ((count & 0x1F) == 0)
        return; // nothing written, no flags
    modify_rm<T>(c, i, [&](T v) { return shift<T>(c, i.reg, v, count); });
}

template <typename T> void shift_E_I(Cpu& c, const Instr& i) // C0, C1
{
    group2<T>(c, i, i.imm);
}

template <typename T> void shift_E_1(Cpu& c, const Instr& i) // D0, D1
{
    group2<T>(c, i, 1);
}

template <typename T> void shift_E_CL(Cpu& c, const Instr& i) // D2, D3
{
    group2<T>(c, i, c.reg<uint8_t>(ECX));
}

template <typename T, bool Left> void double_shift(Cpu& c, const Instr& i, unsigned count)
{
    const unsigned n = count & 0x1F;
    if (n == 0)
        return;
    constexpr unsigned w = bits<T>;
    const uint64_t s = c.reg<T>(i.reg);
    modify_rm<T>(c, i, [&](T d) {
        T r;
        bool cf;
        if constexpr (Left) {
            // Joins d above s, shifts, and keeps the upper half: at 16 bits d 0x1234, s 0xABCD and
            // n 4 give 0x234A.
            r = static_cast<T>(((uint64_t{d} << w | s) << n) >> w);
            // CF is the last bit shifted out, here bit 12 of 0x1234, which is 1. Past w, possible
            // at 16 bits, that bit comes from s.
            cf = n <= w ? ((uint64_t{d} >> (w - n)) & 1) != 0 : ((s >> (2 * w - n)) & 1) != 0;
        } else {
            // Here s sits above d, so its low bits enter at the top: the same operands give
            // 0xD123.
            r = static_cast<T>((uint64_t{d} | s << w) >> n);
            cf = (uint64_t{d} >> (n - 1)) & 1;
        }
        // Settles pending flags before single bits are set, so those not touched here keep their
        // value.
        c.flags();
        c.set_flag(flag::CF, cf);
        c.set_flag(flag::OF, ((d ^ r) & sign_bit<T>) != 0);
        c.set_szp(r);
        return r;
    });
}

template <typename T> void shld_I(Cpu& c, const Instr& i) { double_shift<T, true>(c, i, i.imm); }   // 0F A4
template <typename T> void shld_CL(Cpu& c, const Instr& i) { double_shift<T, true>(c, i, c.reg<uint8_t>(ECX)); } // 0F A5
template <typename T> void shrd_I(Cpu& c, const Instr& i) { double_shift<T, false>(c, i, i.imm); }  // 0F AC
template <typename T> void shrd_CL(Cpu& c, const Instr& i) { double_shift<T, false>(c, i, c.reg<uint8_t>(ECX)); } // 0F AD

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

void add_shift_rows(OpcodeTables& t)
{
    constexpr EipLate r = eip_late_in_registers;
    row<shift_E_I<uint8_t>, shift_E_I<uint8_t>, r>(t.one, 0xC0, F_ModRm | F_Ib | F_Group, "group2 Eb,Ib");
    row<shift_E_I<uint32_t>, shift_E_I<uint16_t>, r>(t.one, 0xC1, F_ModRm | F_Ib | F_Group, "group2 Ev,Ib");
    row<shift_E_1<uint8_t>, shift_E_1<uint8_t>, r>(t.one, 0xD0, F_ModRm | F_Group, "group2 Eb,1");
    row<shift_E_1<uint32_t>, shift_E_1<uint16_t>, r>(t.one, 0xD1, F_ModRm | F_Group, "group2 Ev,1");
    row<shift_E_CL<uint8_t>, shift_E_CL<uint8_t>, r>(t.one, 0xD2, F_ModRm | F_Group, "group2 Eb,CL");
    row<shift_E_CL<uint32_t>, shift_E_CL<uint16_t>, r>(t.one, 0xD3, F_ModRm | F_Group, "group2 Ev,CL");
    row<shld_I<uint32_t>, shld_I<uint16_t>>(t.two, 0xA4, F_ModRm | F_Ib, "SHLD Ev,Gv,Ib");
    row<shld_CL<uint32_t>, shld_CL<uint16_t>>(t.two, 0xA5, F_ModRm, "SHLD Ev,Gv,CL");
    row<shrd_I<uint32_t>, shrd_I<uint16_t>>(t.two, 0xAC, F_ModRm | F_Ib, "SHRD Ev,Gv,Ib");
    row<shrd_CL<uint32_t>, shrd_CL<uint16_t>>(t.two, 0xAD, F_ModRm, "SHRD Ev,Gv,CL");
}

} // namespace qln::machine
