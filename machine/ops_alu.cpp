// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP in all their forms; INC, DEC, TEST;
// XADD and CMPXCHG.
#include "machine/ops.h"

#include <cstdio>

namespace qln::machine::ops {
namespace {

// R: whether the flags are recorded (see flags_unseen in ops.h).
template <AluKind K, typename T, bool R = true> void alu_E_G(Cpu& c, const Instr& i) // ADD Eb,Gb / ADD Ev,Gv
{
    // The register is the right-hand operand, and modify_rm puts the result back where the left
    // one came from. CMP takes the other branch because its difference is dropped: modify_rm would
    // store it over the operand.
    const T b = c.reg<T>(i.reg);
    if constexpr (K == Cmp)
        alu<K, T, R>(c, c.read_rm<T>(i), b);
    else
        modify_rm<T>(c, i, [&](T a) { return alu<K, T, R>(c, a, b); });
}

// With the direction turned round the register is the left operand: SUB with 7 in the register and
// 2 in memory leaves 5 in the register. Memory is only read, so add_kind_rows passes true for
// ReadsOnly whatever K is.
template <AluKind K, typename T, bool R = true> void alu_G_E(Cpu& c, const Instr& i) // ADD Gb,Eb / ADD Gv,Ev
{
    const T r = alu<K, T, R>(c, c.reg<T>(i.reg), c.read_rm<T>(i));
    if constexpr (K != Cmp)
        c.set_reg<T>(i.reg, r);
}

template <AluKind K, typename T, bool R = true> void alu_A_I(Cpu& c, const Instr& i) // ADD AL,Ib / ADD eAX,Iz
{
    const T r = alu<K, T, R>(c, c.reg<T>(EAX), static_cast<T>(i.imm));
    if constexpr (K != Cmp)
        c.set_reg<T>(EAX, r);
}

template <AluKind K, typename T, bool R> void alu_E_I(Cpu& c, const Instr& i)
{
    // The cast cuts the immediate to the operand size, so a sign-extended FFFFFFFF is used as FFFF
    // by the 16-bit form.
    const T b = static_cast<T>(i.imm);
    if constexpr (K == Cmp)
        alu<K, T, R>(c, c.read_rm<T>(i), b);
    else
        modify_rm<T>(c, i, [&](T a) { return alu<K, T, R>(c, a, b); });
}

template <typename T, bool R = true> void group1(Cpu& c, const Instr& i) // 80, 81, 82, 83: kind in the reg field
{
    // The reg field is the index, so the order of the entries is part of the encoding: reg 5 must
    // find SUB and reg 7 CMP. The fused forms in add_alu_rows rely on the same numbers.
    static constexpr Handler kinds[8] = {alu_E_I<Add, T, R>, alu_E_I<Or, T, R>,  alu_E_I<Adc, T, R>,
                                         alu_E_I<Sbb, T, R>, alu_E_I<And, T, R>, alu_E_I<Sub, T, R>,
                                         alu_E_I<Xor, T, R>, alu_E_I<Cmp, T, R>};
    kinds[i.reg](c, i);
}

// The register number comes from the opcode, since these one-byte forms have no ModRM byte.
template <AluKind K, typename T, bool R = true> void incdec_reg(Cpu& c, const Instr& i) // INC/DEC Zv
{
    c.set_reg<T>(opcode_reg(i), alu<K, T, R>(c, c.reg<T>(opcode_reg(i)), T(1)));
}

template <typename T, bool R = true> void test_E_G(Cpu& c, const Instr& i)
{
    // TEST is an AND done for its flags; the result is dropped, so neither operand changes.
    alu<And, T, R>(c, c.read_rm<T>(i), c.reg<T>(i.reg));
}

template <typename T, bool R = true> void test_A_I(Cpu& c, const Instr& i)
{
    alu<And, T, R>(c, c.reg<T>(EAX), static_cast<T>(i.imm));
}

void group4(Cpu& c, const Instr& i) // FE: INC/DEC Eb
{
    if (i.reg == 0)
        modify_rm<uint8_t>(c, i, [&](uint8_t a) { return alu<Inc>(c, a, uint8_t(1)); });
    else if (i.reg == 1)
        modify_rm<uint8_t>(c, i, [&](uint8_t a) { return alu<Dec>(c, a, uint8_t(1)); });
    else
        c.fail("unsupported instruction fe");
}

template <typename T> void xadd(Cpu& c, const Instr& i) // XADD Eb,Gb / Ev,Gv
{
    // The old source is kept here because i.reg is overwritten before the exchange is complete.
    const T s = c.reg<T>(i.reg);
    if (i.mod == 3) {
        const T d = c.reg<T>(i.rm);
        const T sum = alu<Add>(c, d, s);
        // The old destination goes in first and the sum last, so that the sum wins when both
        // fields name one register: XADD EAX,EAX with 5 leaves 10, where the other order would
        // leave 5.
        c.set_reg<T>(i.reg, d);
        c.set_reg<T>(i.rm, sum);
    } else {
        // The address is worked out before the register changes, since that register may be part
        // of it, as in XADD [EAX],EAX.
        const uint32_t a = c.address(i);
        const T d = c.read<T>(a);
        const T sum = alu<Add>(c, d, s);
        c.set_reg<T>(i.reg, d);
        c.write<T>(a, sum);
    }
}

template <typename T> void cmpxchg(Cpu& c, const Instr& i) // CMPXCHG Eb,Gb / Ev,Gv
{
    // The register form has no address; the 0 is a filler that is not used when mod is 3.
    const uint32_t a = i.mod == 3 ? 0 : c.address(i);
    const T d = i.mod == 3 ? c.reg<T>(i.rm) : c.read<T>(a);
    // The accumulator is the left operand. With 5 in both EAX and the destination, ZF is set and
    // the source register is stored; with 7 in the destination, ZF is clear and EAX becomes 7.
    alu<Cmp>(c, c.reg<T>(EAX), d);
    if (c.flags() & flag::ZF) {
        if (i.mod == 3)
            c.set_reg<T>(i.rm, c.reg<T>(i.reg));
        else
            c.write<T>(a, c.reg<T>(i.reg));
    } else {
        // Handing back the value found lets a retry loop in the guest go on without a separate
        // load.
        c.set_reg<T>(EAX, d);
    }
}

// The forms of a row whose flags may go unseen (ReadsOnly: H writes no
// memory), and those after which they do (SetsAll: the register form of an
// operation that sets all six flags and reads none; it cannot fault).
template <template <typename, bool> class H, int Reg, bool ReadsOnly, bool SetsAll> void add_unseen(OpcodeTables& t)
{
    constexpr EipLate r = eip_late_in_registers;
    // Each call ties a recording handler to its twin with R false. Both must have the same
    // operation and size, since the twin may differ in nothing but the flags.
    add_flags_unseen<H<uint8_t, true>::run, H<uint8_t, false>::run, Reg, r, ReadsOnly>(t);
    add_flags_unseen<H<uint32_t, true>::run, H<uint32_t, false>::run, Reg, r, ReadsOnly>(t);
    add_flags_unseen<H<uint16_t, true>::run, H<uint16_t, false>::run, Reg, r, ReadsOnly>(t);
    if constexpr (SetsAll) {
        // Reg and r must be the values the forms were made with: other template arguments name
        // another instantiation, and a lookup by handler would miss it.
        t.sets_all_flags.insert(made_for<H<uint8_t, true>::run, RegisterForm, Reg, r>);
        t.sets_all_flags.insert(made_for<H<uint32_t, true>::run, RegisterForm, Reg, r>);
        t.sets_all_flags.insert(made_for<H<uint16_t, true>::run, RegisterForm, Reg, r>);
    }
}
template <template <typename, bool> class H, bool SetsAll> void add_unseen_plain(OpcodeTables& t)
{
    // These handlers have no ModRM operand, so there is no reg value or register form to single
    // out.
    add_flags_unseen_plain<H<uint8_t, true>::run, H<uint8_t, false>::run, eip_late>(t);
    add_flags_unseen_plain<H<uint32_t, true>::run, H<uint32_t, false>::run, eip_late>(t);
    add_flags_unseen_plain<H<uint16_t, true>::run, H<uint16_t, false>::run, eip_late>(t);
    if constexpr (SetsAll) {
        t.sets_all_flags.insert(threaded<H<uint8_t, true>::run, true>);
        t.sets_all_flags.insert(threaded<H<uint32_t, true>::run, true>);
        t.sets_all_flags.insert(threaded<H<uint16_t, true>::run, true>);
    }
}

// The handler templates above as class templates over size and recording.
template <AluKind K> struct AluEG {
    // K is fixed by the outer struct, which leaves Of with just the two parameters that H has in
    // add_unseen. A function template cannot be passed as a template argument, hence the wrapping.
    template <typename T, bool R> struct Of {
        static constexpr Handler run = alu_E_G<K, T, R>;
    };
};
template <AluKind K> struct AluGE {
    template <typename T, bool R> struct Of {
        static constexpr Handler run = alu_G_E<K, T, R>;
    };
};
template <AluKind K> struct AluAI {
    template <typename T, bool R> struct Of {
        static constexpr Handler run = alu_A_I<K, T, R>;
    };
};
template <typename T, bool R> struct Group1 {
    static constexpr Handler run = group1<T, R>;
};
template <typename T, bool R> struct TestEG {
    static constexpr Handler run = test_E_G<T, R>;
};
template <typename T, bool R> struct TestAI {
    static constexpr Handler run = test_A_I<T, R>;
};

template <AluKind K> void add_kind_rows(OpcodeTables& t, const char* name)
{
    // Each operation owns a block of eight opcodes, of which the first six are filled here. SUB is
    // number 5, so its base is 0x28 and SUB AL,Ib lands on 0x2C.
    const unsigned base = K << 3;
    // Each K has its own static buffers, as each instantiation is a separate function. The texts
    // outlive the call, so a row can keep the pointer.
    static char names[6][24];
    const char* forms[6] = {"Eb,Gb", "Ev,Gv", "Gb,Eb", "Gv,Ev", "AL,Ib", "eAX,Iz"};
    for (int f = 0; f < 6; ++f)
        std::snprintf(names[f], sizeof names[f], "%s %s", name, forms[f]);
    constexpr EipLate r = eip_late_in_registers;
    // The 32-bit handler comes first and the 16-bit one second. Byte opcodes give the same handler
    // twice, because the operand size prefix does not affect them.
    row<alu_E_G<K, uint8_t>, alu_E_G<K, uint8_t>, r>(t.one, base + 0, F_ModRm, names[0]);
    row<alu_E_G<K, uint32_t>, alu_E_G<K, uint16_t>, r>(t.one, base + 1, F_ModRm, names[1]);
    row<alu_G_E<K, uint8_t>, alu_G_E<K, uint8_t>, r>(t.one, base + 2, F_ModRm, names[2]);
    row<alu_G_E<K, uint32_t>, alu_G_E<K, uint16_t>, r>(t.one, base + 3, F_ModRm, names[3]);
    row<alu_A_I<K, uint8_t>, alu_A_I<K, uint8_t>, eip_late>(t.one, base + 4, F_Ib, names[4]);
    row<alu_A_I<K, uint32_t>, alu_A_I<K, uint16_t>, eip_late>(t.one, base + 5, F_Iz, names[5]);
    // ADC and SBB read CF: the flags before them are seen.
    constexpr bool sets_all = K != Adc && K != Sbb;
    // The reg field is an operand here and not a choice of operation, hence -1. This form writes
    // its memory operand except for CMP.
    add_unseen<AluEG<K>::template Of, -1, K == Cmp, sets_all>(t);
    add_unseen<AluGE<K>::template Of, -1, true, sets_all>(t);
    add_unseen_plain<AluAI<K>::template Of, sets_all>(t);
}

// One group1 handler serves eight operations, so their properties are given for each reg value: 7
// (CMP) only reads memory, while 2 and 3 (ADC, SBB) depend on the incoming CF.
template <int... Regs> void add_group1_unseen(OpcodeTables& t, std::integer_sequence<int, Regs...>)
{
    (add_unseen<Group1, Regs, Regs == 7, Regs != 2 && Regs != 3>(t), ...);
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {
using namespace ops;

// The closing loop looks up each key of then_jcc in sets_all_flags, so it has to stay after the
// calls that fill the two; a form added below it would be passed over.
void add_alu_rows(OpcodeTables& t)
{
    add_kind_rows<Add>(t, "ADD");
    add_kind_rows<Or>(t, "OR");
    add_kind_rows<Adc>(t, "ADC");
    add_kind_rows<Sbb>(t, "SBB");
    add_kind_rows<And>(t, "AND");
    add_kind_rows<Sub>(t, "SUB");
    add_kind_rows<Xor>(t, "XOR");
    add_kind_rows<Cmp>(t, "CMP");
    for (unsigned r = 0; r < 8; ++r) {
        // The low three bits of the opcode are the register number: 0x43 is INC EBX and 0x4B is
        // DEC EBX, both register 3.
        row<incdec_reg<Inc, uint32_t>, incdec_reg<Inc, uint16_t>, eip_late>(t.one, 0x40 + r, F_None, "INC Zv");
        row<incdec_reg<Dec, uint32_t>, incdec_reg<Dec, uint16_t>, eip_late>(t.one, 0x48 + r, F_None, "DEC Zv");
    }
    constexpr EipLate r = eip_late_in_registers;
    row<group1<uint8_t>, group1<uint8_t>, r>(t.one, 0x80, F_ModRm | F_Ib | F_Group, "group1 Eb,Ib");
    row<group1<uint32_t>, group1<uint16_t>, r>(t.one, 0x81, F_ModRm | F_Iz | F_Group, "group1 Ev,Iz");
    row<group1<uint8_t>, group1<uint8_t>, r>(t.one, 0x82, F_ModRm | F_Ib | F_Group, "group1 Eb,Ib");
    // 83 has a byte immediate but a full-size operand, so the byte is sign-extended: FF adds -1,
    // not 255.
    row<group1<uint32_t>, group1<uint16_t>, r>(t.one, 0x83, F_ModRm | F_Ibs | F_Group, "group1 Ev,Ibs");
    row<test_E_G<uint8_t>, test_E_G<uint8_t>, r>(t.one, 0x84, F_ModRm, "TEST Eb,Gb");
    row<test_E_G<uint32_t>, test_E_G<uint16_t>, r>(t.one, 0x85, F_ModRm, "TEST Ev,Gv");
    row<test_A_I<uint8_t>, test_A_I<uint8_t>, eip_late>(t.one, 0xA8, F_Ib, "TEST AL,Ib");
    row<test_A_I<uint32_t>, test_A_I<uint16_t>, eip_late>(t.one, 0xA9, F_Iz, "TEST eAX,Iz");
    row<group4, group4, EipLate{0x03, false}>(t.one, 0xFE, F_ModRm | F_Group, "group4 Eb"); // INC, DEC
    row<cmpxchg<uint8_t>, cmpxchg<uint8_t>, r>(t.two, 0xB0, F_ModRm, "CMPXCHG Eb,Gb");
    row<cmpxchg<uint32_t>, cmpxchg<uint16_t>, r>(t.two, 0xB1, F_ModRm, "CMPXCHG Ev,Gv");
    row<xadd<uint8_t>, xadd<uint8_t>, r>(t.two, 0xC0, F_ModRm, "XADD Eb,Gb");
    row<xadd<uint32_t>, xadd<uint16_t>, r>(t.two, 0xC1, F_ModRm, "XADD Ev,Gv");

    // Compares, tests and counting down, as compiled code puts them before a Jcc.
    add_then_jcc_forms<alu_E_G<Cmp, uint8_t>, -1, r>(t);
    add_then_jcc_forms<alu_E_G<Cmp, uint32_t>, -1, r>(t);
    add_then_jcc_forms<alu_G_E<Cmp, uint8_t>, -1, r>(t);
    add_then_jcc_forms<alu_G_E<Cmp, uint32_t>, -1, r>(t);
    add_then_jcc_plain<alu_A_I<Cmp, uint8_t>, eip_late>(t);
    add_then_jcc_plain<alu_A_I<Cmp, uint32_t>, eip_late>(t);
    // For group1 the reg value has to be named: 7 is CMP, and 5 below is SUB, which stores its
    // result as well.
    add_then_jcc_forms<group1<uint8_t>, 7, r>(t);
    add_then_jcc_forms<group1<uint32_t>, 7, r>(t);
    add_then_jcc_forms<group1<uint32_t>, 5, r>(t);
    add_then_jcc_forms<test_E_G<uint8_t>, -1, r>(t);
    add_then_jcc_forms<test_E_G<uint32_t>, -1, r>(t);
    add_then_jcc_plain<test_A_I<uint8_t>, eip_late>(t);
    add_then_jcc_plain<test_A_I<uint32_t>, eip_late>(t);
    add_then_jcc_plain<incdec_reg<Dec, uint32_t>, eip_late>(t);

    add_group1_unseen(t, std::make_integer_sequence<int, 8>());
    add_unseen<TestEG, -1, true, true>(t);
    add_unseen_plain<TestAI, true>(t);
    // INC and DEC leave CF as it was, so they are not put into sets_all_flags: an earlier CF can
    // still be seen after them.
    add_flags_unseen_plain<incdec_reg<Inc, uint32_t>, incdec_reg<Inc, uint32_t, false>, eip_late>(t);
    add_flags_unseen_plain<incdec_reg<Dec, uint32_t>, incdec_reg<Dec, uint32_t, false>, eip_late>(t);
    // A compare or test fused with its Jcc sets all flags as it does alone.
    for (const auto& [alone, fused] : t.then_jcc)
        if (t.sets_all_flags.contains(alone))
            t.sets_all_flags.insert(fused.begin(), fused.end());
}

} // namespace qln::machine
