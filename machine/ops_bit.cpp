// Bit tests (BT, BTS, BTR, BTC) and bit scans (BSF, BSR).
#include "machine/ops.h"

namespace qln::machine::ops {
namespace {

// The order is that of reg values 4 to 7 in group8, which subtracts 4 to get the kind.
enum BitKind { Bt, Bts, Btr, Btc };

template <typename T> void bit_test(Cpu& c, const Instr& i, unsigned kind, uint32_t offset, bool moves_address)
{
    const unsigned bit = offset & (bits<T> - 1);
    const T mask = static_cast<T>(T(1) << bit);
    // The result is dropped: the call is there to settle pending flags before CF alone is changed.
    c.flags();
    const auto apply = [&](T v) {
        c.set_flag(flag::CF, (v & mask) != 0);
        switch (kind) {
        case Bts: return static_cast<T>(v | mask);
        case Btr: return static_cast<T>(v & ~mask);
        case Btc: return static_cast<T>(v ^ mask);
        default: return v;
        }
    };
    if (i.mod == 3) {
        const T v = apply(c.reg<T>(i.rm));
        if (kind != Bt)
            c.set_reg<T>(i.rm, v);
        return;
    }
    uint32_t a = c.address(i);
    if (moves_address) {
        // Register offsets reach bit strings beyond the operand.
        const int32_t words = static_cast<int32_t>(offset) >> (sizeof(T) == 4 ? 5 : 4);
        // The shift rounds down, so negative offsets work: with 32-bit operands, offset -1 moves
        // back 4 bytes and tests bit 31, and offset 35 moves on 4 bytes and tests bit 3.
        a += static_cast<uint32_t>(words) * sizeof(T);
    }
    const T v = apply(c.read<T>(a));
    if (kind != Bt)
        c.write<T>(a, v);
}

template <typename T, BitKind K> void bt_E_G(Cpu& c, const Instr& i) // 0F A3, AB, B3, BB
{
    // A 16-bit offset is signed too: FFFF means -1, the top bit of the word below.
    bit_test<T>(c, i, K, sign_extend(c.reg<T>(i.reg)), true);
}

template <typename T> void group8(Cpu& c, const Instr& i) // 0F BA: BT/BTS/BTR/BTC Ev,Ib
{
    if (i.reg < 4)
        c.fail("bad BT group");
    // An immediate offset stays within the operand, so 35 tests bit 3 of the addressed doubleword
    // itself.
    bit_test<T>(c, i, i.reg - 4, i.imm, false);
}

template <typename T, bool Forward> void bit_scan(Cpu& c, const Instr& i) // 0F BC BSF, 0F BD BSR
{
    const T v = c.read_rm<T>(i);
    c.flags();
    // Zero must leave here, as neither loop below would find a set bit to stop at. The destination
    // register keeps its value.
    if (v == 0) {
        c.set_flag(flag::ZF, true);
        return;
    }
    c.set_flag(flag::ZF, false);
    unsigned n;
    // For 0x50, with bits 4 and 6 set, the upward search gives 4 and the downward one 6.
    if constexpr (Forward) {
        n = 0;
        while (!((v >> n) & 1))
            ++n;
    } else {
        n = bits<T> - 1;
        while (!((v >> n) & 1))
            --n;
    }
    c.set_reg<T>(i.reg, static_cast<T>(n));
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

void add_bit_rows(OpcodeTables& t)
{
    row<bt_E_G<uint32_t, Bt>, bt_E_G<uint16_t, Bt>>(t.two, 0xA3, F_ModRm, "BT Ev,Gv");
    row<bt_E_G<uint32_t, Bts>, bt_E_G<uint16_t, Bts>>(t.two, 0xAB, F_ModRm, "BTS Ev,Gv");
    row<bt_E_G<uint32_t, Btr>, bt_E_G<uint16_t, Btr>>(t.two, 0xB3, F_ModRm, "BTR Ev,Gv");
    row<bt_E_G<uint32_t, Btc>, bt_E_G<uint16_t, Btc>>(t.two, 0xBB, F_ModRm, "BTC Ev,Gv");
    row<group8<uint32_t>, group8<uint16_t>>(t.two, 0xBA, F_ModRm | F_Ib | F_Group, "group8 Ev,Ib");
    row<bit_scan<uint32_t, true>, bit_scan<uint16_t, true>>(t.two, 0xBC, F_ModRm, "BSF Gv,Ev");
    row<bit_scan<uint32_t, false>, bit_scan<uint16_t, false>>(t.two, 0xBD, F_ModRm, "BSR Gv,Ev");
}

} // namespace qln::machine
