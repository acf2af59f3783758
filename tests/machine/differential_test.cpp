// Integer instructions against the host processor.
#include "tests/machine/differential.h"

namespace qln::machine {
namespace {

// The tests multiply this for their loop counts. The loop number also selects operand form and
// size in most of them.
constexpr int repeats = 64;

// The eight operations share one opcode layout: kind << 3 is the first opcode and kind is the reg
// field in group 1. SUB, kind 5, is 28 to 2D and also 81 /5.
TEST_F(Differential, ArithmeticAndLogic)
{
    static const char* names[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
    for (unsigned kind = 0; kind < 8; ++kind) {
        // OR, AND and XOR leave AF undefined; the other five define all the arithmetic flags.
        const uint32_t undefined = (kind == 1 || kind == 4 || kind == 6) ? AF : 0;
        for (int n = 0; n < repeats * 4; ++n) {
            // Remainders by 2 and by 3 together give each mix of register or memory with 16 or 32
            // bits within six rounds: n = 0 is register and 16 bits, n = 3 is memory and 16 bits.
            const bool mem = n % 2;
            const bool o16 = n % 3 == 0;
            const uint8_t base = static_cast<uint8_t>(kind << 3);
            const std::string name = names[kind];
            // 00-03: E,G and G,E forms
            for (unsigned form = 0; form < 4; ++form) {
                // Even opcodes are byte forms, to which the 16-bit operand size does not apply.
                Case c = start(name + " form " + std::to_string(form), {static_cast<uint8_t>(base + form)}, (form & 1) && o16);
                c.instr.reg = static_cast<uint8_t>(below(8));
                operand(c, mem);
                c.undefined = undefined;
                check(c);
            }
            Case al = start(name + " AL,Ib", {static_cast<uint8_t>(base + 4)});
            imm(al, value(), 1);
            al.undefined = undefined;
            check(al);
            Case ax = start(name + " eAX,Iz", {static_cast<uint8_t>(base + 5)}, o16);
            // The immediate shrinks with the operand size. Two bytes too many would be decoded as
            // the next instruction.
            imm(ax, value(), o16 ? 2 : 4);
            ax.undefined = undefined;
            check(ax);
            for (uint8_t op : {0x80, 0x81, 0x82, 0x83}) {
                const bool wide = op == 0x81 || op == 0x83;
                Case g = start(name + " group1 " + std::to_string(op), {op}, wide && o16);
                if (op == 0x82) // not encodable in 64-bit mode: its twin 80 runs on the host
                    continue;
                g.instr.reg = static_cast<uint8_t>(kind);
                operand(g, mem);
                // 83 takes a single byte and sign-extends it to the operand size, so 0x80 acts as
                // 0xFFFFFF80 on a dword.
                imm(g, value(), op == 0x81 ? (o16 ? 2 : 4) : 1);
                g.undefined = undefined;
                check(g);
            }
        }
    }
}

// INC, DEC and NOT leave flags unchanged that other operations write. Their cases mark nothing
// undefined, so a CF left by the priming instruction has to survive.
TEST_F(Differential, IncDecTestNotNeg)
{
    for (int n = 0; n < repeats * 8; ++n) {
        const bool mem = n % 2;
        const bool o16 = n % 3 == 0;
        // 40 to 47 are INC and 48 to 4F are DEC, with the register in the low three bits.
        Case inc = start("INC/DEC Zv", {static_cast<uint8_t>(0x40 + below(16))}, o16);
        check(inc);
        for (uint8_t op : {0xFE, 0xFF})
            for (uint8_t reg : {0, 1}) {
                Case c = start("INC/DEC E", {op}, op == 0xFF && o16);
                c.instr.reg = reg;
                operand(c, mem);
                check(c);
            }
        for (uint8_t op : {0x84, 0x85}) {
            Case c = start("TEST E,G", {op}, op == 0x85 && o16);
            c.instr.reg = static_cast<uint8_t>(below(8));
            operand(c, mem);
            c.undefined = AF;
            check(c);
        }
        Case ta = start("TEST AL,Ib", {0xA8});
        imm(ta, value(), 1);
        ta.undefined = AF;
        check(ta);
        Case tz = start("TEST eAX,Iz", {0xA9}, o16);
        imm(tz, value(), o16 ? 2 : 4);
        tz.undefined = AF;
        check(tz);
        // Within group 3, /0 is TEST, /2 is NOT and /3 is NEG. Multiplication and division, /4 to
        // /7, have their own test.
        for (uint8_t op : {0xF6, 0xF7})
            for (uint8_t reg : {0, 2, 3}) {
                Case c = start("group3 /" + std::to_string(reg), {op}, op == 0xF7 && o16);
                c.instr.reg = reg;
                operand(c, mem);
                // Only TEST carries an immediate in this group; adding one to NOT or NEG would put
                // stray bytes into the code.
                if (reg == 0) {
                    imm(c, value(), op == 0xF6 ? 1 : o16 ? 2 : 4);
                    c.undefined = AF;
                }
                check(c);
            }
    }
}

// Division is the one operation here that may fault on ordinary operands, so its cases accept a
// fault as long as both sides have it.
TEST_F(Differential, MultiplyAndDivide)
{
    for (int n = 0; n < repeats * 12; ++n) {
        const bool mem = n % 2;
        const bool o16 = n % 3 == 0;
        for (uint8_t op : {0xF6, 0xF7})
            for (uint8_t reg = 4; reg < 8; ++reg) {
                Case c = start("group3 /" + std::to_string(reg), {op}, op == 0xF7 && o16);
                c.instr.reg = reg;
                // EAX and EDX hold the dividend and may be rewritten below. Reserving them keeps a
                // memory operand's address intact.
                operand(c, mem, 1u << EAX | 1u << EDX);
                const bool divide = reg >= 6;
                // Division leaves all the arithmetic flags undefined. Multiplication defines CF
                // and OF, which tell whether the product outgrew its low half, so those two are
                // compared.
                c.undefined = divide ? arith : (SF | ZF | AF | PF);
                if (divide) {
                    // A zero divisor or a quotient too large for its register raises the divide
                    // error on the host, and the interpreter must then report one too.
                    c.fault = "divide";
                    // A random upper half nearly always overflows the quotient. With EDX 0 and EAX
                    // 100, a divisor of 7 gives 14 remainder 2; with EDX all ones the signed
                    // dividend is a small negative number.
                    if (chance(2)) // mostly quotients that fit
                        c.regs[EDX] = chance(2) ? 0 : 0xFFFFFFFF;
                    // The byte forms divide AX, so here AH is the upper half. The mask clears it,
                    // and the OR leaves it 0 or makes it 0xFF.
                    if (op == 0xF6 && chance(2))
                        c.regs[EAX] = (c.regs[EAX] & 0xFFFF00FF) | (chance(2) ? 0 : 0xFF00);
                }
                check(c);
            }
        // These IMUL forms keep only the low half of the product: 0x10000 times 0x10000 stores 0
        // and sets CF and OF.
        Case i3 = start("IMUL Gv,Ev,Iz", {0x69}, o16);
        i3.instr.reg = static_cast<uint8_t>(below(8));
        operand(i3, mem);
        imm(i3, value(), o16 ? 2 : 4);
        i3.undefined = SF | ZF | AF | PF;
        check(i3);
        Case i8 = start("IMUL Gv,Ev,Ibs", {0x6B}, o16);
        i8.instr.reg = static_cast<uint8_t>(below(8));
        operand(i8, mem);
        imm(i8, value(), 1);
        i8.undefined = SF | ZF | AF | PF;
        check(i8);
        Case i2 = start("IMUL Gv,Ev", {0x0F, 0xAF}, o16);
        i2.instr.reg = static_cast<uint8_t>(below(8));
        operand(i2, mem);
        i2.undefined = SF | ZF | AF | PF;
        check(i2);
    }
}

// Goes through operation, count, width, count form and operand kind exhaustively; only the
// register contents and addresses are random.
TEST_F(Differential, ShiftsAndRotatesForEveryCount)
{
    static const char* names[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
    for (uint8_t kind = 0; kind < 8; ++kind)
        for (unsigned count = 0; count < 40; ++count)
            for (int size = 0; size < 3; ++size)
                for (int form = 0; form < 3; ++form)
                    for (bool mem : {false, true}) {
                        const unsigned w = size == 0 ? 8 : size == 1 ? 16 : 32;
                        const unsigned n = count & 31;
                        // D0 and D1 have a fixed count of one, so the other counts would only
                        // repeat the same instruction under a wrong name.
                        if (form == 1 && count != 1)
                            continue;
                        // Larger counts are left to the CL form, which runs all forty.
                        if (form == 0 && count > 31)
                            continue;
                        const uint8_t op = static_cast<uint8_t>((form == 0 ? 0xC0 : form == 1 ? 0xD0 : 0xD2) + (size ? 1 : 0));
                        Case c = start(std::string(names[kind]) + " count " + std::to_string(count) + " size " + std::to_string(w),
                                       {op}, size == 1);
                        c.instr.reg = kind;
                        operand(c, mem, 1u << ECX);
                        // CL is about to receive the count, which would overwrite an operand held
                        // in ECX. EBX takes its place.
                        if (!mem && c.instr.rm == ECX)
                            c.instr.rm = EBX;
                        if (form == 0)
                            imm(c, count, 1);
                        // Only CL is the count. The upper bits stay random to show that they are
                        // ignored.
                        c.regs[ECX] = (c.regs[ECX] & ~0xFFu) | count;
                        // A masked count of zero changes no flag, so nothing is excused then, and
                        // the flags of the priming instruction must come through.
                        if (n != 0) {
                            // Rotates write only CF and OF, and OF is defined for a count of one
                            // alone. Shifts leave AF undefined as well.
                            if (kind < 4) {
                                c.undefined = n != 1 ? OF : 0;
                            } else {
                                c.undefined = AF | (n != 1 ? OF : 0);
                                // Once the count reaches the width, CF is undefined for SHL, SHR
                                // and SAL, as with a byte shifted by 9. SAR keeps shifting in the
                                // sign, so its CF remains defined.
                                if ((kind == 4 || kind == 5 || kind == 6) && n >= w)
                                    c.undefined |= CF;
                            }
                        }
                        check(c);
                    }
}

// A4 and AC take the count from an immediate, A5 and AD from CL. The destination is filled from a
// second register, which must be independent of the count.
TEST_F(Differential, DoubleShiftsForEveryCount)
{
    for (uint8_t op : {0xA4, 0xA5, 0xAC, 0xAD})
        for (unsigned count = 0; count < 34; ++count)
            for (bool o16 : {false, true})
                for (bool mem : {false, true})
                    for (int n = 0; n < 2; ++n) {
                        // The limit of 16 below applies to the masked count: with 16-bit operands
                        // 17 is left out, but 33 runs because it acts as 1.
                        const unsigned masked = count & 31;
                        if (o16 && masked > 16)
                            continue; // undefined on the processor; the interpreter's own result is tested apart
                        if ((op == 0xA4 || op == 0xAC) && count > 31)
                            continue;
                        Case c = start(std::string(op < 0xA8 ? "SHLD" : "SHRD") + " count " + std::to_string(count), {0x0F, op}, o16);
                        c.instr.reg = static_cast<uint8_t>(below(8));
                        // The count written to CL below would change the bits shifted in, so the
                        // source moves to EDX.
                        if (c.instr.reg == ECX)
                            c.instr.reg = EDX;
                        operand(c, mem, 1u << ECX);
                        if (!mem && c.instr.rm == ECX)
                            c.instr.rm = EBX;
                        if (op == 0xA4 || op == 0xAC)
                            imm(c, count, 1);
                        c.regs[ECX] = (c.regs[ECX] & ~0xFFu) | count;
                        // As with single shifts, a masked count of zero leaves the flags alone and
                        // they are compared in full.
                        if (masked != 0)
                            c.undefined = AF | (masked != 1 ? OF : 0);
                        check(c);
                    }
}

// The register forms of the BT family can reach memory far from their operand, so this test
// computes where the access lands before it runs one.
TEST_F(Differential, BitTestsAndScans)
{
    for (int n = 0; n < repeats * 8; ++n) {
        const bool mem = n % 2;
        const bool o16 = n % 3 == 0;
        for (uint8_t op : {0xA3, 0xAB, 0xB3, 0xBB}) {
            Case c = start("BT family Ev,Gv", {0x0F, op}, o16);
            c.instr.reg = static_cast<uint8_t>(below(8));
            operand(c, mem, 0);
            if (mem) {
                // Offsets from far below to far above the operand, within the region.
                const int32_t offset = static_cast<int32_t>(below(4096)) - 2048;
                // The offset is stored after the address was laid out. In a register that is also
                // base or index it would move the operand, so such a draw is dropped.
                if (c.instr.mem.base == c.instr.reg || c.instr.mem.index == c.instr.reg)
                    continue;
                c.regs[c.instr.reg] = static_cast<uint32_t>(offset);
                // The operand's address is not returned by operand(), so it is worked out again
                // from the final registers, scale, displacement and segment base.
                const uint32_t linear = c.segment_base + (c.instr.mem.disp + (c.instr.mem.base != no_register ? c.regs[c.instr.mem.base] : 0) +
                                                          (c.instr.mem.index != no_register ? c.regs[c.instr.mem.index] << c.instr.mem.scale : 0));
                // The offset is signed and counts bits, so the shift must round downwards. For
                // dwords, offset -1 gives -1 * 4, the dword just below, and 33 gives the one just
                // above.
                const int64_t moved = int64_t{linear} + (offset >> (o16 ? 4 : 5)) * (o16 ? 2 : 4);
                // Keeps the access inside the region and off the priming dword in its last 16
                // bytes.
                if (moved < HostCpu::data_address || moved + 4 > HostCpu::data_address + HostCpu::data_size - 16)
                    continue;
            }
            c.undefined = OF | SF | AF | PF | ZF;
            check(c);
        }
        // /4 to /7 are BT, BTS, BTR and BTC. An immediate offset is reduced to the operand's
        // width, 35 meaning bit 3 of a dword, so the access stays on the operand and needs no
        // range check.
        Case g = start("BT family Ev,Ib", {0x0F, 0xBA}, o16);
        g.instr.reg = static_cast<uint8_t>(4 + below(4));
        operand(g, mem);
        imm(g, value(), 1);
        g.undefined = OF | SF | AF | PF | ZF;
        check(g);
        for (uint8_t op : {0xBC, 0xBD}) {
            Case c = start("BSF/BSR", {0x0F, op}, o16);
            c.instr.reg = static_cast<uint8_t>(below(8));
            operand(c, mem);
            // A zero source sets ZF, the one flag defined for these scans, and random values would
            // rarely produce it.
            if (chance(4) && !mem)
                c.regs[c.instr.rm] = 0;
            c.undefined = CF | OF | SF | AF | PF;
            check(c);
        }
        // The register is in the low three bits of the second opcode byte. No flag changes, so
        // none is excused.
        Case b = start("BSWAP", {0x0F, static_cast<uint8_t>(0xC8 + below(8))});
        check(b);
    }
}

// These instructions write two places, or one chosen by a comparison. Comparing all registers and
// the whole region shows a write that went to the wrong one.
TEST_F(Differential, ExchangesAndCompareExchange)
{
    for (int n = 0; n < repeats * 8; ++n) {
        const bool mem = n % 2;
        const bool o16 = n % 3 == 0;
        for (uint8_t op : {0xC0, 0xC1, 0xB0, 0xB1}) {
            const bool wide = op & 1;
            Case c = start(op < 0xC0 ? "CMPXCHG" : "XADD", {0x0F, op}, wide && o16);
            c.instr.reg = static_cast<uint8_t>(below(8));
            operand(c, mem);
            // CMPXCHG stores its source only when the accumulator matches the destination, which
            // random values seldom do. Memory forms are left alone, since EAX may be part of their
            // address.
            if (op < 0xC0 && !mem && chance(2))
                c.regs[EAX] = c.regs[c.instr.rm]; // equal half the time
            check(c);
        }
        for (uint8_t op : {0x86, 0x87}) {
            Case c = start("XCHG E,G", {op}, op == 0x87 && o16);
            c.instr.reg = static_cast<uint8_t>(below(8));
            operand(c, mem);
            check(c);
        }
        // Starts at 91 because 90, the exchange of EAX with itself, is NOP.
        Case x = start("XCHG eAX,Zv", {static_cast<uint8_t>(0x91 + below(7))}, o16);
        check(x);
    }
}

// Apart from the flag instructions nothing here writes flags, and no case excuses any, so a move
// that disturbed them would show up.
TEST_F(Differential, MovesAndConversions)
{
    for (int n = 0; n < repeats * 8; ++n) {
        const bool mem = n % 2;
        const bool o16 = n % 3 == 0;
        for (uint8_t op : {0x88, 0x89, 0x8A, 0x8B}) {
            Case c = start("MOV", {op}, (op & 1) && o16);
            c.instr.reg = static_cast<uint8_t>(below(8));
            operand(c, mem);
            check(c);
        }
        Case ci = start("MOV Eb,Ib", {0xC6});
        operand(ci, mem);
        imm(ci, value(), 1);
        check(ci);
        Case cz = start("MOV Ev,Iz", {0xC7}, o16);
        operand(cz, mem);
        imm(cz, value(), o16 ? 2 : 4);
        check(cz);
        Case zb = start("MOV Zb,Ib", {static_cast<uint8_t>(0xB0 + below(8))});
        imm(zb, value(), 1);
        check(zb);
        Case zv = start("MOV Zv,Iz", {static_cast<uint8_t>(0xB8 + below(8))}, o16);
        imm(zv, value(), o16 ? 2 : 4);
        check(zv);
        // The address is part of the instruction and there is no ModRM byte to show that memory is
        // used, so the case says so. In 64-bit code the address would be eight bytes wide without
        // an address-size prefix.
        for (uint8_t op : {0xA0, 0xA1, 0xA2, 0xA3}) {
            Case c = start("MOV moffs", {op}, (op & 1) && o16);
            c.instr.addresses_memory = true;
            imm(c, target(), 4);
            check(c);
        }
        for (uint8_t op : {0xB6, 0xB7, 0xBE, 0xBF}) {
            Case c = start("MOVZX/MOVSX", {0x0F, op}, o16);
            c.instr.reg = static_cast<uint8_t>(below(8));
            operand(c, mem);
            check(c);
        }
        // LEA has no register form, so only the memory rounds run it.
        if (mem) {
            Case l = start("LEA", {0x8D}, o16);
            l.instr.reg = static_cast<uint8_t>(below(8));
            operand(l, true);
            // LEA yields the offset and ignores segments. Dropping the override and its base
            // leaves the registers as they are, so the result is still the offset chosen by
            // operand().
            l.instr.segment = -1;
            l.segment_base = 0;
            check(l);
        }
        // With 16-bit operands 98 widens AL into AX, otherwise AX into EAX. 99 likewise spreads
        // the sign into DX or EDX.
        Case cbw = start("CBW/CWDE", {0x98}, o16);
        check(cbw);
        Case cwd = start("CWD/CDQ", {0x99}, o16);
        check(cwd);
        // The condition is drawn from all sixteen and is evaluated on whatever flags the priming
        // instruction left.
        Case set = start("SETcc", {0x0F, static_cast<uint8_t>(0x90 + below(16))});
        operand(set, mem);
        check(set);
        for (uint8_t op : {0x9E, 0x9F, 0xF5, 0xF8, 0xF9, 0xFC, 0xFD}) {
            Case f = start("flag instruction", {op});
            // DF is set on entry half the time, so that CLD has something to clear and the others
            // can be seen to keep it.
            f.flags |= chance(2) ? DF : 0;
            check(f);
        }
        Case x = start("XLAT", {0xD7});
        x.instr.addresses_memory = true;
        // XLAT adds AL to EBX, so up to 255 more bytes are reached; the highest offset read is
        // 0x11FE.
        x.regs[EBX] = HostCpu::data_address + 0x100 + below(0x1000);
        check(x);
    }
}

// A taken jump skips MOV EAX,imm32 and lands on a NOP; either path is
// three instructions with the priming one, and EAX tells which was taken.
TEST_F(Differential, ConditionalJumpsAndLoops)
{
    // Five bytes of MOV EAX,0xDEADBEEF and then a NOP. The displacement of 5 in the jumps is the
    // length of that MOV, so the two must change together.
    const std::vector<uint8_t> paths = {0xB8, 0xEF, 0xBE, 0xAD, 0xDE, 0x90};
    for (int n = 0; n < repeats * 4; ++n) {
        for (unsigned cc = 0; cc < 16; ++cc) {
            Case s = start("Jcc Jb", {static_cast<uint8_t>(0x70 + cc), 0x05});
            // The jump and one instruction after it: the MOV if it falls through, the NOP if it is
            // taken.
            s.steps = 2;
            s.after = paths;
            check(s);
            Case l = start("Jcc Jz", {0x0F, static_cast<uint8_t>(0x80 + cc), 0x05, 0x00, 0x00, 0x00});
            l.steps = 2;
            l.after = paths;
            check(l);
        }
        for (uint8_t op : {0xE0, 0xE1, 0xE2, 0xE3}) {
            Case c = start("LOOP family", {op, 0x05});
            c.instr.addresses_memory = true; // the host needs ECX, not RCX
            // Small counts reach the edges. LOOP falls through from 1, jumps from 2, and from 0
            // wraps to 0xFFFFFFFF and jumps; JECXZ jumps only on 0.
            c.regs[ECX] = chance(2) ? below(3) : value();
            c.steps = 2;
            c.after = paths;
            check(c);
        }
    }
}

// A compare, test or count-down right before a Jcc runs with it as one
// handler: every condition after every such form, both ways, in both Jcc
// encodings.
TEST_F(Differential, FlagSettersThenConditionalJumps)
{
    const std::vector<uint8_t> paths = {0xB8, 0xEF, 0xBE, 0xAD, 0xDE, 0x90};
    struct Setter {
        const char* name;
        uint8_t opcode;
        int reg;            // the ModRM reg field for a group, -1: a register, none: no ModRM
        unsigned imm_bytes;
    };
    // Must differ from -1, which asks for a random register in the reg field.
    constexpr int none = -2;
    // Word and dword opcodes carry four-byte immediates because no case in this test uses 16-bit
    // operands.
    static constexpr Setter setters[] = {
        {"CMP Eb,Gb", 0x38, -1, 0},     {"CMP Ev,Gv", 0x39, -1, 0},     {"CMP Gb,Eb", 0x3A, -1, 0},
        {"CMP Gv,Ev", 0x3B, -1, 0},     {"CMP AL,Ib", 0x3C, none, 1},   {"CMP eAX,Iz", 0x3D, none, 4},
        {"CMP Eb,Ib", 0x80, 7, 1},      {"CMP Ev,Iz", 0x81, 7, 4},      {"CMP Ev,Ibs", 0x83, 7, 1},
        {"SUB Ev,Ibs", 0x83, 5, 1},     {"TEST Eb,Gb", 0x84, -1, 0},    {"TEST Ev,Gv", 0x85, -1, 0},
        {"TEST AL,Ib", 0xA8, none, 1},  {"TEST eAX,Iz", 0xA9, none, 4}, {"TEST Eb,Ib", 0xF6, 0, 1},
        {"TEST Ev,Iz", 0xF7, 0, 4},     {"DEC ECX", 0x49, none, 0},     {"DEC Ev", 0xFF, 1, 0},
    };
    for (int n = 0; n < repeats; ++n) {
        for (const Setter& setter : setters) {
            for (unsigned cc = 0; cc < 16; ++cc) {
                Case c = start(std::string(setter.name) + " then Jcc " + std::to_string(cc), {setter.opcode});
                if (setter.reg != none) {
                    c.instr.reg = static_cast<uint8_t>(setter.reg >= 0 ? setter.reg : below(8));
                    operand(c, chance(2));
                    const bool bytes = !(setter.opcode & 1);
                    // Byte registers 4 to 7 are the upper bytes of registers 0 to 3, so the low
                    // two bits name the full register: 5 is CH, inside ECX.
                    const unsigned to = bytes ? c.instr.rm & 3u : c.instr.rm;
                    // Equal operands set ZF, which random pairs hardly do, so that both outcomes
                    // of the equality conditions occur. ESP is spared and keeps its place in the
                    // region.
                    if (c.instr.rm_is_register && to != ESP && chance(3)) // equal operands, more often
                        c.regs[to] = c.regs[bytes ? c.instr.reg & 3u : c.instr.reg];
                }
                // A third of the immediates are the low bytes of EAX, which makes the accumulator
                // forms compare equal values.
                if (setter.imm_bytes)
                    imm(c, chance(3) ? c.regs[EAX] : value(), setter.imm_bytes);
                TestInstr jump;
                if (n % 2) {
                    jump.opcode = {static_cast<uint8_t>(0x70 + cc)};
                    jump.imm = {0x05};
                } else {
                    jump.opcode = {0x0F, static_cast<uint8_t>(0x80 + cc)};
                    jump.imm = {0x05, 0x00, 0x00, 0x00};
                }
                // The jump is a separate instruction in `more`, so the interpreter runs four in
                // all: priming, setter, jump and one on the path taken.
                c.more = {jump};
                c.after = paths;
                c.steps = 2;
                // Among the setters, opcodes from 84 up are TEST, except FF, which is DEC. No jump
                // condition reads AF, so the path stays defined even so.
                c.undefined = setter.opcode >= 0x84 && setter.opcode != 0xFF ? AF : 0; // TEST leaves AF undefined
                check(c);
            }
        }
    }
}

// Runs the ten string opcodes without a prefix and with both repeat prefixes, upwards and
// downwards. The final ESI, EDI and ECX show where a repeated compare or scan stopped.
TEST_F(Differential, StringInstructions)
{
    static const uint8_t ops[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    for (int n = 0; n < repeats * 3; ++n)
        for (uint8_t op : ops)
            for (uint8_t rep : {0, 0xF2, 0xF3})
                for (bool down : {false, true}) {
                    Case c = start("string", {op}, (op & 1) && chance(2));
                    c.instr.repeat = rep;
                    c.instr.addresses_memory = true;
                    c.flags = (c.flags & arith) | (down ? DF : 0);
                    // Leaves room on both sides: at most 11 dwords, 44 bytes, are walked in either
                    // direction from ESI and EDI.
                    const uint32_t middle = HostCpu::data_address + 0x200 + below(HostCpu::data_size - 0x500);
                    c.regs[ESI] = middle + below(0x80);
                    // EDI normally starts at least 0x81 bytes below ESI. One time in three it is
                    // raised into the same 0x80-byte range, so source and destination may overlap
                    // and the copying order matters.
                    c.regs[EDI] = middle - 0x100 + below(0x80) + (chance(3) ? 0x100 : 0);
                    // Zero is included: a repeated instruction must then do nothing and leave the
                    // flags alone.
                    c.regs[ECX] = below(12);
                    // An override affects only the source at ESI, as the destination always uses
                    // ES. STOS has no source and is left out.
                    if (chance(3) && op != 0xAA && op != 0xAB) {
                        c.instr.segment = static_cast<int>(std::array<int, 2>{FS, GS}[below(2)]);
                        c.segment_base = below(0x100);
                        // Takes the base off the offset again, so the linear address stays where
                        // it was chosen.
                        c.regs[ESI] -= c.segment_base;
                    }
                    // CMPS and SCAS need equal bytes to run for more than a step or so. The 48
                    // bytes around EDI are written into region_ itself, so later cases in this
                    // test start from them too.
                    if (op == 0xA6 || op == 0xA7 || op == 0xAE || op == 0xAF) {
                        // Matching runs so that REPE and REPNE stop at different places.
                        for (unsigned i = 0; i < 48; ++i)
                            region_[c.regs[EDI] - HostCpu::data_address - 24 + i] =
                                chance(3) ? static_cast<uint8_t>(rng_()) : 0x41;
                        // Four bytes of 0x41 match the filler at either operand size, so SCAS
                        // meets both hits and misses.
                        c.regs[EAX] = chance(2) ? 0x41414141 : value();
                    }
                    check(c);
                }
}

// The host processor's faults are its own only while its code runs: before
// and after a native fault, a guest's read of a missing page is the guest's
// page fault.
TEST_F(Differential, GuestReadFaultsAroundANativeFault)
{
    test::Machine m;
    m.cpu.regs[EBX] = 0x7000;
    m.code({0x8B, 0x03}); // MOV EAX,[EBX]
    // The text names both the address read and the instruction, so an error from elsewhere would
    // not pass.
    const char* error = "page fault at 00007000 (read) by the instruction at 0000:00010000";
    EXPECT_EQ(m.cpu.run(1), RunResult::Error);
    EXPECT_EQ(m.cpu.error, error);
    test::NativeState native{};
    // mov eax,[-4096]: the top of the address space, the kernel's
    EXPECT_EQ(host_->run({0x8B, 0x04, 0x25, 0x00, 0xF0, 0xFF, 0xFF}, native, 0), HostCpu::Outcome::Fault);
    // The failed read did not move past its instruction, so running again repeats it, and the
    // report must be word for word the same as before the native fault.
    EXPECT_EQ(m.cpu.run(1), RunResult::Error);
    EXPECT_EQ(m.cpu.error, error);
}

} // namespace
} // namespace qln::machine
