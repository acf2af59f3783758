// A decoded instruction: its handler, prefixes, the ModRM operand
// description and the immediates. Handlers take this, never raw bytes; each
// instruction is decoded once and run from here until its bytes change.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace qln::machine {

struct Instr;
class Cpu;
using Handler = void (*)(Cpu&, const Instr&);

// How a ModRM operand is reached, for handlers made for one form.
enum OperandForm : uint8_t {
    BaseDisp,      // base + disp
    BaseIndexDisp, // base + index * scale + disp
    DispOnly,      // disp
    AnyAddress,    // anything else, and every 16-bit form
    RegisterForm,  // mod 3
};

struct Instr {
    Handler run = nullptr; // chosen for the operand size when decoded
    union {
        Handler inner = nullptr; // what run calls when it is the clock watch's wrapper
        // A jump, call or return: the run it went to last, good while the
        // decoded code's generation (its low bits) is link_generation. Kept
        // as the jump runs: a record is never shared between threads.
        mutable const Instr* link;
    };
    uint32_t start = 0;       // EIP of the first prefix byte
    uint32_t next = 0;        // EIP of the instruction that follows
    uint8_t opcode = 0;       // the opcode byte (the second byte after 0F)
    uint8_t operand_size = 4; // 4, or 2 after 0x66
    uint8_t address_size = 4; // 4, or 2 after 0x67
    uint8_t repeat = 0;       // 0, 2 (F2) or 3 (F3)
    int8_t override_segment = -1;
    // ModRM: mod 3 names register rm; otherwise the operand lies at
    // segment:(disp + base + index * scale) & address_mask. A missing base
    // or index has a zero mask, so the sum needs no branch. The scale is the
    // factor (1, 2, 4 or 8), not the SIB's shift: a shift by a variable
    // takes CL, where Windows passes the Cpu to every handler.
    uint8_t mod = 0, reg = 0, rm = 0;
    uint8_t base = 0, index = 0, scale = 1;
    uint8_t segment = 3; // the override, or the addressing form's default (DS or SS)
    uint8_t remaining = 1; // instructions from this one to the end of its decoded run
    bool absolute = false; // a bare disp32 or moffs operand: the clock watch looks at it
    // A link's generation; a live record's constants' layout (Constants).
    mutable uint16_t link_generation = 0;
    uint32_t base_mask = 0, index_mask = 0, address_mask = 0xFFFFFFFF;
    uint32_t disp = 0;
    uint32_t imm = 0;  // the (first) immediate, sign-extended where the form says so
    uint32_t imm2 = 0; // far pointer selector; ENTER's level
};
static_assert(sizeof(Instr) == 64, "a record is one cache line");

// What follows an opcode byte, as the opcode table describes it.
enum Format : uint16_t {
    F_None = 0,
    F_ModRm = 1 << 0,
    F_Ib = 1 << 1,    // imm8
    F_Ibs = 1 << 2,   // imm8 sign-extended
    F_Iw = 1 << 3,    // imm16
    F_Iz = 1 << 4,    // imm16 or imm32 by operand size
    F_Jb = 1 << 5,    // rel8, sign-extended
    F_Jz = 1 << 6,    // rel16 or rel32 by operand size, sign-extended
    F_Ap = 1 << 7,    // offset (operand size) then selector
    F_Ob = 1 << 8,    // moffs by address size
    F_IwIb = 1 << 9,  // ENTER
    F_Test = 1 << 10, // group 3: the immediate exists for reg 0 and 1 only
    F_Prefix = 1 << 11,
    F_Jump = 1 << 12, // may change EIP or CS: ends a decoded run
    F_Group = 1 << 13, // the ModRM reg field picks the operation
    F_Direct = 1 << 14, // a jump or call always taken to EIP + imm: a run can go on there
};

// The immediate that follows, as the decoder reads it.
enum class Immediate : uint8_t { None, Ib, Ibs, Iw, Iz, Jz, Ap, Ob, IwIb };

struct OpcodeRow {
    uint16_t format = F_None;
    const char* mnemonic = nullptr; // as the processor manual names the form
    Handler h32 = nullptr;          // operand size 4 (or the byte form)
    Handler h16 = nullptr;          // operand size 2
    // For ModRM forms, the handlers made for what decoding knows: indexed by
    // form(); null where h32 or h16 serves.
    static constexpr unsigned operand_forms = 5; // four addressing forms, then a register
    Handler forms[2 * operand_forms * 8] = {};
    static unsigned form(unsigned operand_size, unsigned operand_form, unsigned reg)
    {
        return ((operand_size == 2 ? operand_forms : 0) + operand_form) * 8 + reg;
    }
    // Derived from format when the row is made, for the decoder's fast path.
    bool modrm = false;
    bool prefix = false;
    bool test_group = false;
    bool jump = false;
    uint8_t jump_regs = 0xFF; // of a group that may jump, the reg values that do
    bool direct = false;
    Immediate immediate = Immediate::None;

    OpcodeRow() = default;
    OpcodeRow(uint16_t f, const char* name, Handler wide, Handler narrow);
};

// Opcode tables, indexed by opcode byte: one-byte and 0F two-byte maps.
struct OpcodeTables {
    OpcodeRow one[256];
    OpcodeRow two[256];
    // Handlers that set the flags, each with the handlers that also run the
    // Jcc after it in the same run, by the Jcc's condition code halved (the
    // negated forms share one). The decoder puts them in place when a run
    // holds such a pair.
    std::unordered_map<Handler, std::array<Handler, 8>> then_jcc;
    // Flag-setting handlers, each with its twin that records no flags, for
    // when the next instruction of the run is one of sets_all_flags: one
    // that sets all six before it reads any, and can neither fault nor fail.
    std::unordered_map<Handler, Handler> flags_unseen;
    std::unordered_set<Handler> sets_all_flags;
};
const OpcodeTables& opcode_tables();

// Each instruction family adds its rows.
void add_alu_rows(OpcodeTables& t);
void add_data_rows(OpcodeTables& t);
void add_control_rows(OpcodeTables& t);
void add_shift_rows(OpcodeTables& t);
void add_muldiv_rows(OpcodeTables& t);
void add_string_rows(OpcodeTables& t);
void add_bcd_rows(OpcodeTables& t);
void add_bit_rows(OpcodeTables& t);
void add_system_rows(OpcodeTables& t);
void add_x87_rows(OpcodeTables& t);

} // namespace qln::machine
