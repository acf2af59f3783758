// Shared by the instruction family files: the operand-size traits, the ALU
// written once for every size, and helpers to fill the opcode tables.
#pragma once

#include "machine/cpu.h"

#include <type_traits>
#include <utility>

// Each handler the tables hold is one function with everything it calls
// inlined. Under the sanitizers' instrumentation that costs eight times the
// compile time and checks nothing more, so those builds keep the calls.
#if defined(QLN_INSTRUMENTED)
#define QLN_FLATTEN
#define QLN_INLINE_FLAT inline
#else
#define QLN_FLATTEN [[gnu::flatten]]
// For an operation too large for the compiler to inline by itself into the
// handlers made for each form (the x87's escapes): flattened once, and
// inlined whole into each of them.
#define QLN_INLINE_FLAT [[gnu::always_inline, gnu::flatten]] inline
#endif

namespace qln::machine::ops {

template <typename T> constexpr unsigned bits = 8 * sizeof(T);
template <typename T> constexpr T sign_bit = static_cast<T>(T(1) << (bits<T> - 1));
template <typename T> using Signed = std::make_signed_t<T>;

// The value at the operand size, sign-extended to 32 bits.
template <typename T> constexpr uint32_t sign_extend(T v)
{
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<Signed<T>>(v)));
}

// One ALU operation at one size; records the lazy flags unless Record is
// false (see flags_unseen).
template <AluKind K, typename T, bool Record = true> inline T alu(Cpu& c, T a, T b)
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
    if constexpr (!Record)
        return r;
    if constexpr (K == Or || K == And || K == Xor)
        c.record_logic<T>(K, r);
    else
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
        c.write<T>(a, f(c.read<T>(a)));
    }
}

// The register that opcodes such as 40-4F, 50-5F, B0-BF name in their low bits.
inline unsigned opcode_reg(const Instr& i)
{
    return i.opcode & 7;
}

// A copy of a decoded instruction whose fields its form makes known are
// constants: no store the handler makes can change them, so the compiler
// keeps them constant throughout, and drops the paths and the address
// arithmetic of the other forms. Form is an OperandForm, or no_modrm.
constexpr int no_modrm = -1;
template <int Form, int Reg> [[gnu::always_inline]] inline Instr known_form(const Instr& i)
{
    Instr known = i;
    constexpr uint32_t all = 0xFFFFFFFF;
    if constexpr (Form != no_modrm)
        known.mod = Form == RegisterForm ? 3 : 0; // handlers ask only whether it is 3
    if constexpr (Form == BaseDisp) {
        known.base_mask = all;
        known.index_mask = 0;
        known.address_mask = all;
    }
    if constexpr (Form == BaseIndexDisp) {
        known.base_mask = all;
        known.index_mask = all;
        known.address_mask = all;
    }
    if constexpr (Form == DispOnly) {
        known.base_mask = 0;
        known.index_mask = 0;
        known.address_mask = all;
    }
    if constexpr (Reg >= 0)
        known.reg = Reg;
    return known;
}

// The clock watch, which the handlers made for a bare disp32 keep themselves.
template <int Form> [[gnu::always_inline]] inline void watch_form(Cpu& c, const Instr& i)
{
    if constexpr (Form == DispOnly) {
        if (i.absolute && i.disp == c.watch_address)
            c.watched_access();
    }
}

// Where a row's handlers move EIP past their instruction: before they run,
// so that a fault, an error or the host sees the instruction in progress;
// or, for forms that can do none of that and never read EIP, only when the
// run is left after them (see Cpu::go_on). Late: the register form of each
// reg value set in register_regs; the addressing forms too when memory is
// set (LEA); a row without ModRM when both are all set.
struct EipLate {
    uint8_t register_regs = 0;
    bool memory = false;
};
constexpr EipLate eip_first{};
constexpr EipLate eip_late_in_registers{0xFF, false};
constexpr EipLate eip_late{0xFF, true};

template <EipLate L, int Form, int Reg> constexpr bool late_form()
{
    if constexpr (Form == RegisterForm)
        return Reg >= 0 ? (L.register_regs >> Reg) & 1 : L.register_regs == 0xFF;
    else if constexpr (Form == no_modrm)
        return L.register_regs == 0xFF && L.memory;
    else
        return L.memory && Form != DispOnly; // the clock watch finds its instruction by EIP
}

// The handler made for one decoded form: how the operand is reached (a
// register, or an addressing form) and for a group opcode the reg field are
// known. Not flattened: the integer operations inline into it by themselves,
// and flattening each of its many forms was most of the processor's compile
// time; the large operations say so themselves (QLN_INLINE_FLAT).
template <Handler H, OperandForm Form, int Reg, bool Late = false> void specialised(Cpu& c, const Instr& i)
{
    if constexpr (!Late)
        c.eip = i.next;
    watch_form<Form>(c, i);
    H(c, known_form<Form, Reg>(i));
    c.go_on<Late>(i);
}

// A handler as the table holds it: EIP moves past the instruction, then it
// runs, then the run goes on (see Cpu::go_on).
template <Handler H, bool Late = false> QLN_FLATTEN void threaded(Cpu& c, const Instr& i)
{
    if constexpr (!Late)
        c.eip = i.next;
    H(c, i);
    c.go_on<Late>(i);
}

// A jump to a fixed target (Jcc, JMP and CALL rel, LOOP, JECXZ) as the table
// holds it: H moves EIP and says whether it jumped. Taken, the run at the
// target follows through the jump's link (see Cpu::follow), unless the
// decoded run itself goes on there (RunGoesOn: JMP and CALL within a page).
using JumpHandler = bool (*)(Cpu&, const Instr&);
template <JumpHandler H, bool RunGoesOn> QLN_FLATTEN void fixed_jump(Cpu& c, const Instr& i)
{
    c.eip = i.next;
    if (!H(c, i) || (RunGoesOn && c.runs_on_to(&i + 1)))
        return c.go_on(i);
    c.follow(i);
}

template <JumpHandler H32, bool RunGoesOn, JumpHandler H16 = H32>
void jump_row(OpcodeRow* table, unsigned opcode, uint16_t format, const char* mnemonic)
{
    table[opcode] = OpcodeRow(format, mnemonic, fixed_jump<H32, RunGoesOn>, fixed_jump<H16, RunGoesOn>);
}

// A flag-setting instruction and the Jcc that follows it in its run, as one
// handler: one dispatch fewer, and the condition is read from an operation
// the compiler sees. The first is H made for Form and Reg as above; Cond is
// the Jcc's condition code with the low bit clear, the low bit (the negated
// test) comes from the Jcc. When the run ends between the two (the budget,
// a stop), the Jcc is left to its own handler.
template <Handler H, int Form, int Reg, bool Late, unsigned Cond> QLN_FLATTEN void then_jcc(Cpu& c, const Instr& i)
{
    if constexpr (!Late)
        c.eip = i.next;
    watch_form<Form>(c, i);
    H(c, known_form<Form, Reg>(i));
    const Instr& j = (&i)[1];
    // Tested before anything else is loaded or stored, so that the compiler
    // takes the operands from where H left them.
    const bool taken = c.condition(Cond | (j.opcode & 1));
    if (!c.runs_on_to(&j)) [[unlikely]]
        return c.go_on<true>(i);
    if (taken) {
        c.eip = j.next + j.imm;
        return c.follow(j);
    }
    c.eip = j.next;
    c.go_on(j);
}

template <Handler H, int Form, int Reg, EipLate L, unsigned... Halves>
void add_then_jcc(OpcodeTables& t, Handler alone, std::integer_sequence<unsigned, Halves...>)
{
    t.then_jcc[alone] = {then_jcc<H, Form, Reg, late_form<L, Form, Reg>(), 2 * Halves>...};
}

template <Handler H, OperandForm Form, int Reg, EipLate L>
constexpr Handler made_for = specialised<H, Form, Reg, late_form<L, Form, Reg>()>;

// Registers the forms of a flag-setting row that are fused with a Jcc: the
// 32-bit and byte handlers, reached through a register or a 32-bit
// addressing form (the 16-bit forms are rare in 32-bit code). L as the row
// was made with.
template <Handler H, int Reg, EipLate L> void add_then_jcc_forms(OpcodeTables& t)
{
    constexpr auto halves = std::make_integer_sequence<unsigned, 8>();
    add_then_jcc<H, RegisterForm, Reg, L>(t, made_for<H, RegisterForm, Reg, L>, halves);
    add_then_jcc<H, BaseDisp, Reg, L>(t, made_for<H, BaseDisp, Reg, L>, halves);
    add_then_jcc<H, BaseIndexDisp, Reg, L>(t, made_for<H, BaseIndexDisp, Reg, L>, halves);
    add_then_jcc<H, DispOnly, Reg, L>(t, made_for<H, DispOnly, Reg, L>, halves);
}

// The same for a row without ModRM.
template <Handler H, EipLate L> void add_then_jcc_plain(OpcodeTables& t)
{
    constexpr bool late = late_form<L, no_modrm, -1>();
    add_then_jcc<H, no_modrm, -1, L>(t, threaded<H, late>, std::make_integer_sequence<unsigned, 8>());
}

// A flag-setting instruction whose flags the next instruction of its run
// sets again before anything can see them (the decoder knows which): while
// the run goes on to that one, Quiet, the same handler made to record no
// flags, runs in place of Loud. Else Loud runs, and its flags are kept.
template <Handler Quiet, Handler Loud, int Form, int Reg, bool Late>
QLN_FLATTEN void flags_unseen(Cpu& c, const Instr& i)
{
    const Instr* next = &i + 1;
    if (!c.runs_on_to(next)) [[unlikely]]
        return Loud(c, i);
    if constexpr (!Late)
        c.eip = i.next;
    Quiet(c, known_form<Form, Reg>(i));
    next->run(c, *next);
}

// Registers Quiet for H's register form (as row made it with L), and
// for its two commonest addressing forms when H only reads memory: a write
// may change the code after it, and then the run must end after it, with
// its flags.
template <Handler H, Handler Quiet, int Reg, EipLate L, bool ReadsOnly> void add_flags_unseen(OpcodeTables& t)
{
    const auto add = [&]<OperandForm Form>() {
        constexpr Handler loud = made_for<H, Form, Reg, L>;
        t.flags_unseen[loud] = flags_unseen<Quiet, loud, Form, Reg, late_form<L, Form, Reg>()>;
    };
    add.template operator()<RegisterForm>();
    if constexpr (ReadsOnly) {
        add.template operator()<BaseDisp>();
        add.template operator()<BaseIndexDisp>();
    }
}
template <Handler H, Handler Quiet, EipLate L> void add_flags_unseen_plain(OpcodeTables& t)
{
    constexpr bool late = late_form<L, no_modrm, -1>();
    t.flags_unseen[threaded<H, late>] = flags_unseen<Quiet, threaded<H, late>, no_modrm, -1, late>;
}

template <Handler H, int Size, int Reg, EipLate L> void add_forms_for_reg(OpcodeRow& r, unsigned reg)
{
    r.forms[OpcodeRow::form(Size, BaseDisp, reg)] = made_for<H, BaseDisp, Reg, L>;
    r.forms[OpcodeRow::form(Size, BaseIndexDisp, reg)] = made_for<H, BaseIndexDisp, Reg, L>;
    r.forms[OpcodeRow::form(Size, DispOnly, reg)] = made_for<H, DispOnly, Reg, L>;
    r.forms[OpcodeRow::form(Size, AnyAddress, reg)] = made_for<H, AnyAddress, Reg, L>;
    r.forms[OpcodeRow::form(Size, RegisterForm, reg)] = made_for<H, RegisterForm, Reg, L>;
}

template <Handler H, int Size, EipLate L> void add_forms(OpcodeRow& r, uint16_t format)
{
    if (format & F_Group) {
        add_forms_for_reg<H, Size, 0, L>(r, 0);
        add_forms_for_reg<H, Size, 1, L>(r, 1);
        add_forms_for_reg<H, Size, 2, L>(r, 2);
        add_forms_for_reg<H, Size, 3, L>(r, 3);
        add_forms_for_reg<H, Size, 4, L>(r, 4);
        add_forms_for_reg<H, Size, 5, L>(r, 5);
        add_forms_for_reg<H, Size, 6, L>(r, 6);
        add_forms_for_reg<H, Size, 7, L>(r, 7);
    } else {
        for (unsigned reg = 0; reg < 8; ++reg)
            add_forms_for_reg<H, Size, -1, L>(r, reg);
    }
}

// Table filling: a byte form has one handler for both operand sizes.
template <Handler H32, Handler H16 = H32, EipLate L = eip_first>
void row(OpcodeRow* table, unsigned opcode, uint16_t format, const char* mnemonic)
{
    constexpr bool late = late_form<L, no_modrm, -1>();
    OpcodeRow& r = table[opcode] = OpcodeRow(format, mnemonic, threaded<H32, late>, threaded<H16, late>);
    if (format & F_ModRm) {
        add_forms<H32, 4, L>(r, format);
        add_forms<H16, 2, L>(r, format);
    }
}

} // namespace qln::machine::ops
