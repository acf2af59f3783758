// Instruction behaviour the processor defines in its own way, and edge cases
// checked against hand-worked results. (The differential suite compares the
// rest with the host processor.)
#include "tests/machine/machine_fixture.h"

#include <gtest/gtest.h>

namespace qln::machine {
namespace {

using test::Machine;

constexpr uint32_t CF = flag::CF, PF = flag::PF, AF = flag::AF, ZF = flag::ZF, SF = flag::SF, OF = flag::OF;

// One table row: the bytes to execute, how to prepare the machine, and what must hold afterwards.
// setup may be null, as several cases pass nullptr, but check is called without a test and must be
// given.
struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::function<void(Machine&)> setup;
    std::function<void(Machine&)> check;
    // Instruction budget handed to Cpu::run. A case whose effect needs a preparing instruction,
    // such as STC before INC, must raise it to 2 or more, or the check sees the state too early.
    uint64_t steps = 1;
};

// Gives each case a new Machine, so registers, flags and memory cannot leak from one row into the
// next. The trace carries the case name, since every failure is otherwise reported from the same
// few lines.
void run_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // With zero bases the cases can put addresses such as data_base straight into ESI, EDI or
        // EBX. This precedes setup so that a case may still choose its own base, as the XLAT and
        // LODSB cases do.
        m.cpu.seg[DS].base = m.cpu.seg[ES].base = 0;
        if (c.setup)
            c.setup(m);
        // The bytes go in after setup, at the EIP setup leaves. Anything setup plants in the code
        // area must lie beyond them: the RETF at 0x10010 is clear of the nine bytes at 0x10000.
        m.code(c.code);
        const RunResult r = m.cpu.run(c.steps);
        // Either result is accepted here, so a case that expects a particular ending, such as the
        // divide overflows, has to say so in its check through cpu.error.
        EXPECT_TRUE(r == RunResult::Budget || r == RunResult::Error) << static_cast<int>(r);
        c.check(m);
    }
}

// Returns a reference to the whole 32-bit register, so it serves for both setting and reading.
// Narrow views go through cpu.reg<uint8_t>.
uint32_t& reg(Machine& m, unsigned r) { return m.cpu.regs[r]; }

TEST(Instructions, ArithmeticEdgeCases)
{
    run_cases({
        {"ADD AL,0xFF with AL=1", {0x04, 0xFF}, [](Machine& m) { reg(m, EAX) = 1; },
         [](Machine& m) {
             // 0xFF + 1 = 0x100; the ninth bit goes to CF and must not spill into AH, hence the
             // check of all of EAX.
             EXPECT_EQ(reg(m, EAX), 0u);
             // The low digit carries (0xF + 1), which gives AF, and the zero result gives ZF and
             // PF. SF and OF must be clear: as signed numbers this is -1 + 1 = 0.
             EXPECT_EQ(m.cpu.flags() & flag::arithmetic, CF | ZF | AF | PF);
         }},
        {"INC EAX keeps CF", {0xF9, 0x40}, [](Machine& m) { reg(m, EAX) = 0xFFFFFFFF; },
         [](Machine& m) {
             EXPECT_EQ(reg(m, EAX), 0u);
             // The first byte, 0xF9, is STC, so CF is known to be 1 before INC wraps to zero. INC
             // sets ZF from the result but must leave CF alone.
             EXPECT_EQ(m.cpu.flags() & (CF | ZF), CF | ZF);
         },
         2},
        {"SHL EAX,0 changes nothing", {0xC1, 0xE0, 0x00}, [](Machine& m) { reg(m, EAX) = 5; m.cpu.eflags = 0x2 | CF | OF; },
         [](Machine& m) {
             EXPECT_EQ(reg(m, EAX), 5u);
             // A zero count leaves every flag as it was, so CF and OF, both set beforehand, must
             // survive. The 0x2 is the EFLAGS bit that always reads as one.
             EXPECT_EQ(m.cpu.flags(), 0x2 | CF | OF);
         }},
        {"SHL EAX,CL with CL=32 changes nothing", {0xD3, 0xE0}, [](Machine& m) { reg(m, EAX) = 5; reg(m, ECX) = 32; m.cpu.eflags = 0x2 | ZF; },
         [](Machine& m) {
             EXPECT_EQ(reg(m, EAX), 5u);
             // The count is taken modulo 32, so 32 acts as 0. ZF stays set although EAX is 5,
             // which shows that flags are not recomputed from the result.
             EXPECT_EQ(m.cpu.flags(), 0x2 | ZF);
         }},
        {"SHL AL,9", {0xC0, 0xE0, 0x09}, [](Machine& m) { reg(m, EAX) = 0xFF; m.cpu.eflags = 0x2 | CF; },
         [](Machine& m) {
             EXPECT_EQ(reg(m, EAX), 0u);
             // The count is masked to five bits, not to the operand's width, so 9 stays 9. Eight
             // shifts empty AL and the ninth pushes out a zero, which clears the CF set
             // beforehand.
             EXPECT_FALSE(m.cpu.flags() & CF);
         }},
        {"RCL AL,9 changes only OF", {0xC0, 0xD0, 0x09}, [](Machine& m) { reg(m, EAX) = 0x81; m.cpu.eflags = 0x2 | CF; },
         [](Machine& m) {
             // RCL on a byte turns nine bits, AL plus CF, so nine places are one full turn and
             // both come back unchanged.
             EXPECT_EQ(reg(m, EAX), 0x81u);
             EXPECT_EQ(m.cpu.flags(), 0x2 | CF); // OF = CF xor msb = 0
         }},
        {"DIV overflow", {0xF7, 0xF1}, [](Machine& m) { reg(m, EDX) = 1; reg(m, EAX) = 0; reg(m, ECX) = 1; },
         [](Machine& m) {
             // EDX:EAX is 0x100000000 and the divisor 1, so the quotient needs 33 bits. The
             // reported EIP is that of the DIV itself, code_base, not of the instruction after it.
             EXPECT_EQ(m.cpu.error, "divide overflow at eip=00010000");
             EXPECT_EQ(reg(m, EAX), 0u) << "nothing written";
         }},
        {"IDIV of -128 by -1 (byte)", {0xF6, 0xF9}, [](Machine& m) { reg(m, EAX) = 0xFF80; reg(m, ECX) = 0xFF; },
         [](Machine& m) { EXPECT_EQ(m.cpu.error, "divide overflow at eip=00010000"); }},
        {"IDIV truncates toward zero", {0xF7, 0xF9}, [](Machine& m) { reg(m, EAX) = static_cast<uint32_t>(-7); reg(m, EDX) = 0xFFFFFFFF; reg(m, ECX) = 2; },
         [](Machine& m) {
             // EDX:EAX holds -7 with its sign extended. -7 / 2 is -3.5, cut to -3; rounding down
             // would give -4.
             EXPECT_EQ(reg(m, EAX), static_cast<uint32_t>(-3));
             // The remainder takes the dividend's sign: -3 * 2 + -1 = -7.
             EXPECT_EQ(reg(m, EDX), static_cast<uint32_t>(-1));
         }},
        {"NEG sets CF for non-zero", {0xF7, 0xD8}, [](Machine& m) { reg(m, EAX) = 5; },
         [](Machine& m) {
             EXPECT_EQ(reg(m, EAX), static_cast<uint32_t>(-5));
             // NEG works as 0 - 5, which borrows; only a zero operand would leave CF clear.
             EXPECT_TRUE(m.cpu.flags() & CF);
         }},
    });
}

TEST(Instructions, StringsStacksAndLoops)
{
    run_cases({
        {"REP MOVSD with ECX=0", {0xF3, 0xA5}, [](Machine& m) { reg(m, ECX) = 0; reg(m, ESI) = Machine::data_base; reg(m, EDI) = Machine::data_base + 0x100; m.memory.write32(Machine::data_base, 7); },
         [](Machine& m) {
             // With a zero count the body never runs, so the 7 at the source is not copied and the
             // pointers do not move.
             EXPECT_EQ(m.memory.read32(Machine::data_base + 0x100), 0u);
             EXPECT_EQ(reg(m, ESI), Machine::data_base);
         }},
        {"REPE CMPSB stops after the first difference", {0xF3, 0xA6},
         [](Machine& m) {
             m.memory.write_block(Machine::data_base, "abcXe", 5);
             m.memory.write_block(Machine::data_base + 0x100, "abcde", 5);
             reg(m, ESI) = Machine::data_base;
             reg(m, EDI) = Machine::data_base + 0x100;
             reg(m, ECX) = 5;
         },
         [](Machine& m) {
             // The strings differ at the fourth byte. The count drops for the differing pair too,
             // before ZF ends the loop: 5 - 4 = 1, and ESI likewise points one past the
             // difference.
             EXPECT_EQ(reg(m, ECX), 1u);
             EXPECT_EQ(reg(m, ESI), Machine::data_base + 4);
             EXPECT_FALSE(m.cpu.flags() & ZF);
         }},
        {"STD makes string steps go down", {0xFD, 0xAB}, [](Machine& m) { reg(m, EDI) = Machine::data_base + 0x10; reg(m, EAX) = 0x01020304; },
         [](Machine& m) {
             EXPECT_EQ(m.memory.read32(Machine::data_base + 0x10), 0x01020304u);
             // STD comes first, so STOSD stores at EDI and then subtracts 4: 0x10 - 4 = 0xC.
             EXPECT_EQ(reg(m, EDI), Machine::data_base + 0xC);
         },
         2},
        {"LODSB through an override, STOSB through ES", {0x64, 0xAC, 0x64, 0xAA},
         [](Machine& m) {
             // FS and ES get different bases so that the check can tell which segment each access
             // used. ESI and EDI are small offsets into them.
             m.cpu.seg[FS].base = Machine::data_base;
             m.cpu.seg[ES].base = Machine::data_base + 0x1000;
             m.memory.write8(Machine::data_base + 5, 0x77);
             reg(m, ESI) = 5;
             reg(m, EDI) = 9;
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu.reg<uint8_t>(EAX), 0x77);
             // The 0x64 prefix stands before both instructions, but it redirects only the source
             // of LODSB. The destination of a string store is always ES:EDI.
             EXPECT_EQ(m.memory.read8(Machine::data_base + 0x1000 + 9), 0x77);
             // This is where the byte would have landed had STOSB obeyed the FS prefix.
             EXPECT_EQ(m.memory.read8(Machine::data_base + 9), 0);
         },
         2},
        {"PUSH ESP pushes the old value; POP ESP keeps the popped one", {0x54, 0x5C},
         [](Machine& m) { reg(m, ESP) = Machine::stack_top - 0x40; },
         [](Machine& m) { EXPECT_EQ(reg(m, ESP), Machine::stack_top - 0x40); }, 2},
        {"POP ESP", {0x5C}, [](Machine& m) { m.memory.write32(reg(m, ESP), 0x1234); },
         [](Machine& m) { EXPECT_EQ(reg(m, ESP), 0x1234u); }},
        {"POP [ESP+4] sees the new ESP", {0x8F, 0x44, 0x24, 0x04},
         [](Machine& m) { m.memory.write32(reg(m, ESP), 0xCAFE); },
         [](Machine& m) { EXPECT_EQ(m.memory.read32(reg(m, ESP) + 4), 0xCAFEu); }},
        {"LOOP with ECX=1 falls through", {0xE2, 0x10}, [](Machine& m) { reg(m, ECX) = 1; },
         [](Machine& m) {
             // ECX is decremented before it is tested: 1 becomes 0, so the jump is not taken and
             // EIP moves past the two-byte instruction.
             EXPECT_EQ(reg(m, ECX), 0u);
             EXPECT_EQ(m.cpu.eip, Machine::code_base + 2);
         }},
        {"LOOP under address size 16 keeps ECX's upper half", {0x67, 0xE2, 0x10}, [](Machine& m) { reg(m, ECX) = 0x50000; },
         [](Machine& m) {
             // With the 0x67 prefix the counter is CX alone. It goes from 0 to 0xFFFF without
             // borrowing from the upper half, and being non-zero it makes the loop jump.
             EXPECT_EQ(reg(m, ECX), 0x5FFFFu);
             // The displacement counts from the end of the instruction, which is three bytes long
             // with its prefix.
             EXPECT_EQ(m.cpu.eip, Machine::code_base + 3 + 0x10);
         }},
        {"66 E8 rel16 keeps EIP's upper bits", {0x66, 0xE8, 0x00, 0x10}, nullptr,
         [](Machine& m) {
             // The target is the next instruction, 0x10004, plus 0x1000. Cutting EIP to 16 bits
             // would give 0x1004 instead.
             EXPECT_EQ(m.cpu.eip, 0x10000u + 4 + 0x1000);
             // The return address is pushed as a word, so only the low half of 0x10004 is on the
             // stack.
             EXPECT_EQ(m.memory.read16(reg(m, ESP)), 0x0004);
         }},
        {"PUSHA then POPA", {0x60, 0x61},
         [](Machine& m) {
             for (unsigned r = 0; r < 8; ++r) {
                 // ESP is left out because the pushes need it to point into the mapped stack. The
                 // other registers get distinct values, so two restored in the wrong order would
                 // show.
                 if (r != ESP)
                     reg(m, r) = 0x1000 * (r + 1);
             }
         },
         [](Machine& m) {
             for (unsigned r = 0; r < 8; ++r) {
                 if (r != ESP) {
                     EXPECT_EQ(reg(m, r), 0x1000u * (r + 1));
                 }
             }
             // POPA skips the saved ESP value; ESP is back at its start only because eight pushes
             // are matched by eight pops.
             EXPECT_EQ(reg(m, ESP), Machine::stack_top - 0x100);
         },
         2},
        {"PUSHAD stores ESP before the first push", {0x60}, nullptr,
         [](Machine& m) { EXPECT_EQ(m.memory.read32(reg(m, ESP) + 12), Machine::stack_top - 0x100); }},
        {"ENTER 8,2 then LEAVE", {0xC8, 0x08, 0x00, 0x02},
         [](Machine& m) {
             reg(m, EBP) = Machine::stack_top - 0x20;
             // At nesting level 2, ENTER copies one outer frame pointer from just below the old
             // EBP. That slot is stack_top - 0x24, marked here with 0xF00D.
             m.memory.write32(Machine::stack_top - 0x24, 0xF00D);
         },
         [](Machine& m) {
             // ESP starts at stack_top - 0x100, and pushing the old EBP moves it down four to the
             // place that becomes the new frame.
             const uint32_t frame = Machine::stack_top - 0x104;
             EXPECT_EQ(reg(m, EBP), frame);
             EXPECT_EQ(m.memory.read32(frame), Machine::stack_top - 0x20) << "old EBP";
             EXPECT_EQ(m.memory.read32(frame - 4), 0xF00Du) << "outer frame pointer";
             // The last frame pointer pushed is the new frame's own address, so that deeper
             // procedures can copy it in turn.
             EXPECT_EQ(m.memory.read32(frame - 8), frame);
             // The first 8 are the two frame pointers below the frame, the second 8 the local
             // bytes asked for.
             EXPECT_EQ(reg(m, ESP), frame - 8 - 8);
         }},
        {"ENTER with a 16-bit operand writes the whole frame pointer (the stack is 32-bit)", {0x66, 0xC8, 0x08, 0x00, 0x00},
         [](Machine& m) { reg(m, EBP) = 0x12345678; },
         [](Machine& m) {
             // The 16-bit operand makes the push of BP two bytes wide, so the frame lies 2 below
             // the starting ESP, not 4.
             const uint32_t frame = Machine::stack_top - 0x100 - 2;
             EXPECT_EQ(m.memory.read16(frame), 0x5678) << "old BP";
             // All 32 bits must be written. Setting only BP would leave 0x1234 in the upper half
             // of EBP.
             EXPECT_EQ(reg(m, EBP), frame);
             EXPECT_EQ(reg(m, ESP), frame - 8);
         }},
        {"XLAT with 16-bit addressing wraps BX + AL at 64 KiB", {0x67, 0xD7},
         [](Machine& m) {
             m.cpu.seg[DS].base = Machine::data_base;
             m.memory.write8(Machine::data_base, 0x5A);
             // 0xFFFE + 2 = 0x10000, which wraps to offset 0, where the 0x5A is. Without the wrap
             // the read would be 64 KiB further on.
             reg(m, EBX) = 0xFFFE;
             reg(m, EAX) = 2;
         },
         [](Machine& m) { EXPECT_EQ(m.cpu.reg<uint8_t>(EAX), 0x5A); }},
        {"CALL far and RETF", {0x9A, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
         [](Machine& m) { m.memory.write8(0x10010, 0xCB); },
         [](Machine& m) {
             // The far pointer holds offset 0x10010, where setup put RETF, then selector 0. The
             // call is seven bytes long, so the return lands at code_base + 7.
             EXPECT_EQ(m.cpu.eip, Machine::code_base + 7);
             EXPECT_EQ(reg(m, ESP), Machine::stack_top - 0x100);
         },
         2},
    });
}

TEST(Instructions, FixedAnswersAndDescriptorQueries)
{
    // Fills a four-entry descriptor table at data_base and points the cpu at it. Selectors 8, 0x10
    // and 0x18 name entries 1 to 3. LSL scales entry 1's limit by pages, (0xFFFFF << 12) | 0xFFF =
    // 0xFFFFFFFF, while entry 2's 0x1234 counts bytes.
    const auto descriptors = [](Machine& m) {
        m.cpu.descriptor_table = Machine::data_base;
        // The limit is the offset of the last valid byte, 4 * 8 - 1, so selector 0x20 is the first
        // one outside the table.
        m.cpu.descriptor_limit = 0x1F;
        // 1: data, writable, present, 4 KiB granular limit 0xFFFFF; 2: code execute-only; 3: not present
        const uint8_t d[32] = {0, 0, 0, 0, 0, 0, 0, 0,          0xFF, 0xFF, 0, 0, 0, 0x92, 0xCF, 0,
                               0x34, 0x12, 0, 0, 0, 0x98, 0x40, 0, 0xFF, 0xFF, 0, 0, 0, 0x12, 0xCF, 0};
        m.memory.write_block(Machine::data_base, d, 32);
    };
    // BT with a register index may leave the addressed dword: 35 means dword 1, bit 3, four bytes
    // up, and -1 means bit 31 of the dword four bytes down. An immediate index is taken modulo 32,
    // so 35 tests bit 3 of the operand itself.
    run_cases({
        {"CPUID", {0x0F, 0xA2}, [](Machine& m) { reg(m, EAX) = 5; },
         [](Machine& m) {
             // Leaf 5 is asked for, but the answer has the form of leaf 0: the highest leaf in EAX
             // and the vendor string in EBX, EDX, ECX, in that order.
             EXPECT_EQ(reg(m, EAX), 0u);
             EXPECT_EQ(reg(m, EBX), 0x756E6547u);
             EXPECT_EQ(reg(m, EDX), 0x49656E69u);
             EXPECT_EQ(reg(m, ECX), 0x6C65746Eu);
         }},
        {"RDTSC reads the count at the start of the run", {0x0F, 0x31, 0x89, 0xC3, 0x0F, 0x31},
         [](Machine& m) { m.cpu.instructions = 0x100000005; },
         [](Machine& m) {
             EXPECT_EQ(reg(m, EAX), 5u);
             // EBX keeps the first reading. It equals the second although instructions ran in
             // between, because the counter does not advance within a run.
             EXPECT_EQ(reg(m, EBX), 5u);
             EXPECT_EQ(reg(m, EDX), 1u);
         },
         3},
        {"SMSW EAX", {0x0F, 0x01, 0xE0}, [](Machine& m) { reg(m, EAX) = 0xFFFFFFFF; },
         [](Machine& m) { EXPECT_EQ(reg(m, EAX), 0x11u); }},
        {"SLDT to memory writes 16 bits", {0x0F, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00},
         [](Machine& m) { m.memory.write32(Machine::data_base, 0xFFFFFFFF); },
         [](Machine& m) { EXPECT_EQ(m.memory.read32(Machine::data_base), 0xFFFF0000u); }},
        {"LAR of a present data descriptor", {0x0F, 0x02, 0xC1}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 8; },
         [](Machine& m) {
             // The descriptor's upper dword is 0x00CF9200. LAR keeps the access byte and the flag
             // digit and drops the limit bits between them, so the F becomes 0.
             EXPECT_EQ(reg(m, EAX), 0x00C09200u);
             EXPECT_TRUE(m.cpu.flags() & ZF);
         }},
        {"LAR of selector 7 clears ZF", {0x0F, 0x02, 0xC1}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 7; reg(m, EAX) = 9; m.cpu.eflags |= ZF; },
         [](Machine& m) {
             // A failed query reports through ZF only and leaves the destination as it was.
             EXPECT_EQ(reg(m, EAX), 9u);
             EXPECT_FALSE(m.cpu.flags() & ZF);
         }},
        {"LSL beyond the table limit clears ZF", {0x0F, 0x03, 0xC1}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 0x20; m.cpu.eflags |= ZF; },
         [](Machine& m) { EXPECT_FALSE(m.cpu.flags() & ZF); }},
        {"LSL with granularity", {0x0F, 0x03, 0xC1}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 8; },
         [](Machine& m) { EXPECT_EQ(reg(m, EAX), 0xFFFFFFFFu); }},
        {"LSL byte granular", {0x0F, 0x03, 0xC1}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 0x10; },
         [](Machine& m) { EXPECT_EQ(reg(m, EAX), 0x1234u); }},
        {"VERR of execute-only code fails", {0x0F, 0x00, 0xE1}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 0x10; m.cpu.eflags |= ZF; },
         [](Machine& m) { EXPECT_FALSE(m.cpu.flags() & ZF); }},
        {"VERW of writable data", {0x0F, 0x00, 0xE9}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 8; },
         [](Machine& m) { EXPECT_TRUE(m.cpu.flags() & ZF); }},
        {"VERR of a descriptor not present", {0x0F, 0x00, 0xE1}, [&](Machine& m) { descriptors(m); reg(m, ECX) = 0x18; m.cpu.eflags |= ZF; },
         [](Machine& m) { EXPECT_FALSE(m.cpu.flags() & ZF); }},
        {"BSF of zero keeps the destination", {0x0F, 0xBC, 0xC1}, [](Machine& m) { reg(m, EAX) = 77; reg(m, ECX) = 0; },
         [](Machine& m) {
             // The source is zero, so there is no bit to report; ZF says so and the old 77 stays.
             EXPECT_EQ(reg(m, EAX), 77u);
             EXPECT_TRUE(m.cpu.flags() & ZF);
         }},
        {"BT [mem],EAX with EAX=35", {0x0F, 0xA3, 0x03},
         [](Machine& m) { reg(m, EBX) = Machine::data_base + 0x10; reg(m, EAX) = 35; m.memory.write32(Machine::data_base + 0x14, 8); },
         [](Machine& m) { EXPECT_TRUE(m.cpu.flags() & CF); }},
        {"BT [mem],EAX with EAX=-1", {0x0F, 0xA3, 0x03},
         [](Machine& m) { reg(m, EBX) = Machine::data_base + 0x10; reg(m, EAX) = 0xFFFFFFFF; m.memory.write32(Machine::data_base + 0xC, 0x80000000); },
         [](Machine& m) { EXPECT_TRUE(m.cpu.flags() & CF); }},
        {"BT [mem],35 tests the operand itself", {0x0F, 0xBA, 0x23, 35},
         [](Machine& m) { reg(m, EBX) = Machine::data_base + 0x10; m.memory.write32(Machine::data_base + 0x10, 8); },
         [](Machine& m) { EXPECT_TRUE(m.cpu.flags() & CF); }},
        {"SHLD with CL=32 changes nothing", {0x0F, 0xA5, 0xD8}, [](Machine& m) { reg(m, EAX) = 0x1234; reg(m, EBX) = 0xFFFFFFFF; reg(m, ECX) = 32; },
         [](Machine& m) { EXPECT_EQ(reg(m, EAX), 0x1234u); }},
        {"CMPXCHG with unequal values", {0x0F, 0xB1, 0x0B},
         [](Machine& m) { reg(m, EBX) = Machine::data_base; reg(m, EAX) = 1; reg(m, ECX) = 9; m.memory.write32(Machine::data_base, 2); },
         [](Machine& m) {
             // EAX (1) differs from memory (2), so EAX receives the memory value and the 9 in ECX
             // is not stored.
             EXPECT_EQ(reg(m, EAX), 2u);
             EXPECT_EQ(m.memory.read32(Machine::data_base), 2u);
             EXPECT_FALSE(m.cpu.flags() & ZF);
         }},
        {"XADD with one register", {0x0F, 0xC1, 0xC0}, [](Machine& m) { reg(m, EAX) = 5; },
         [](Machine& m) { EXPECT_EQ(reg(m, EAX), 10u); }},
        {"BSWAP", {0x0F, 0xC9}, [](Machine& m) { reg(m, ECX) = 0x11223344; },
         [](Machine& m) { EXPECT_EQ(reg(m, ECX), 0x44332211u); }},
        {"LES loads ES then the register", {0xC4, 0x03},
         [&](Machine& m) {
             descriptors(m);
             // The far pointer sits at +0x40, clear of the 32 bytes of descriptors, with its
             // offset first and the selector four bytes on.
             reg(m, EBX) = Machine::data_base + 0x40;
             m.memory.write32(Machine::data_base + 0x40, 0xABCD);
             m.memory.write16(Machine::data_base + 0x44, 0x08);
         },
         [](Machine& m) {
             EXPECT_EQ(reg(m, EAX), 0xABCDu);
             EXPECT_EQ(m.cpu.seg[ES].selector, 8);
         }},
        {"MOV DS,AX and MOV [mem],DS", {0x8E, 0xD8, 0x8C, 0x1D, 0x00, 0x00, 0x02, 0x00},
         [&](Machine& m) { descriptors(m); reg(m, EAX) = 0xFFFF0003; m.memory.write32(Machine::data_base, 0xFFFFFFFF); },
         [](Machine& m) {
             // Only AX counts, so the 0xFFFF above it is ignored. Selector 3 is a null selector
             // with privilege bits, and it is kept as loaded.
             EXPECT_EQ(m.cpu.seg[DS].selector, 3);
             // The store is 16 bits wide, so the upper half keeps the fill from setup. It also
             // goes through the DS just loaded, so it reaches data_base only if that segment's
             // base is still zero.
             EXPECT_EQ(m.memory.read32(Machine::data_base), 0xFFFF0003u);
         },
         2},
    });
}

TEST(Instructions, FlagInstructions)
{
    // POPF of all ones gives 0x247FD7: bits 16, 17, 19 and 20 are dropped along with the reserved
    // bits 3, 5 and 15, while bit 1 stays one. PUSHF drops bits 16 and 17 from the pushed image,
    // so 0x30203 is stored as 0x203.
    run_cases({
        {"PUSHF clears VM and RF", {0x9C}, [](Machine& m) { m.cpu.eflags = 0x30202 | CF; },
         [](Machine& m) { EXPECT_EQ(m.memory.read32(m.cpu.regs[ESP]), 0x00203u); }},
        {"POPF masks", {0x9D}, [](Machine& m) { m.memory.write32(m.cpu.regs[ESP], 0xFFFFFFFF); },
         [](Machine& m) { EXPECT_EQ(m.cpu.eflags, 0x247FD7u); }},
        {"16-bit POPF keeps the upper half", {0x66, 0x9D},
         [](Machine& m) { m.cpu.eflags = 0x200002; m.memory.write16(m.cpu.regs[ESP], 0x0001); },
         [](Machine& m) { EXPECT_EQ(m.cpu.eflags, 0x200003u); }},
        {"SAHF and LAHF", {0x9E, 0x9F}, [](Machine& m) { m.cpu.regs[EAX] = 0xFF00; },
         [](Machine& m) {
             // SAHF takes five flags from AH, mask 0xD5, and bit 1 always reads as one, so 0xFF
             // becomes 0xD7.
             EXPECT_EQ(m.cpu.flags() & 0xFF, 0xD7u);
             // Byte register number 4 is AH, not part of ESP.
             EXPECT_EQ(m.cpu.reg<uint8_t>(4), 0xD7);
         },
         2},
        {"CMC", {0xF9, 0xF5}, nullptr, [](Machine& m) { EXPECT_FALSE(m.cpu.flags() & CF); }, 2},
        {"SALC", {0xF9, 0xD6}, nullptr, [](Machine& m) { EXPECT_EQ(m.cpu.reg<uint8_t>(EAX), 0xFF); }, 2},
    });
}

// The decimal adjustments, computed digit by digit as the processor manual
// describes them, over every AL and incoming CF/AF.
TEST(Instructions, DecimalAdjustments)
{
    Machine m; // one machine for all cases: a fresh one costs a whole page table
    // Runs one opcode at code_base with whatever AL and flags the caller has just set. EIP must be
    // rewound before code(), which writes at EIP.
    const auto run_one = [&m](uint8_t opcode) {
        m.cpu.eip = Machine::code_base;
        // The machine is reused, so lazy flag state from the previous case must go, or it could
        // hide the eflags value the caller has just written.
        m.cpu.lazy.forget();
        m.code({opcode});
        m.cpu.run(1);
    };
    for (unsigned al = 0; al < 256; ++al)
        for (unsigned in = 0; in < 4; ++in) {
            const bool cf = in & 1, af = in & 2;
            for (bool add : {true, false}) {
                SCOPED_TRACE(std::to_string(al) + (add ? " DAA" : " DAS") + " cf " + std::to_string(cf) + " af " + std::to_string(af));
                m.cpu.regs[EAX] = al;
                m.cpu.eflags = 0x2 | (cf ? CF : 0) | (af ? AF : 0);
                run_one(add ? 0x27 : 0x2F);
                // Kept as an int so that the sum may pass 255 or fall below zero; the cast to a
                // byte further down cuts it.
                int v = static_cast<int>(al);
                bool c = false, a = false;
                if ((al & 0xF) > 9 || af) {
                    v += add ? 6 : -6;
                    a = true;
                }
                // The test uses the original AL, not the adjusted v. For DAA of 0x9A both steps
                // apply: 0x9A + 6 + 0x60 = 0x100, so AL is 0 with CF and ZF set.
                if (al > 0x99 || cf) {
                    v += add ? 0x60 : -0x60;
                    c = true;
                }
                // A borrow or carry out of the low digit adjustment also carries.
                if (add && (al & 0xF) > 9 && al > 0xF9)
                    c = true;
                // Taking 6 from an AL below 6 borrows. With AL = 3 and AF set, DAS gives 0xFD and
                // CF, even if CF was clear before.
                if (!add && ((al & 0xF) > 9 || af) && al < 6)
                    c = true;
                const uint8_t result = static_cast<uint8_t>(v);
                const uint32_t f = m.cpu.flags();
                EXPECT_EQ(m.cpu.reg<uint8_t>(EAX), result);
                EXPECT_EQ((f & CF) != 0, c);
                EXPECT_EQ((f & AF) != 0, a);
                EXPECT_EQ((f & ZF) != 0, result == 0);
                EXPECT_EQ((f & SF) != 0, (result & 0x80) != 0);
            }
            for (bool add : {true, false}) {
                // AH starts at 0x12 so that a change to it is visible in either direction. The two
                // opcodes below are AAA and AAS.
                m.cpu.regs[EAX] = 0x1200 | al;
                m.cpu.eflags = 0x2 | (af ? AF : 0);
                run_one(add ? 0x37 : 0x3F);
                const bool adjust = (al & 0xF) > 9 || af;
                // The adjustment acts on AX as a whole, so a carry out of AL reaches AH as well:
                // 0x12FA + 0x106 = 0x1400, two more in AH, not one.
                const uint16_t ax = static_cast<uint16_t>(adjust ? (add ? 0x1200 + al + 0x106 : 0x1200 + al - 0x106) : 0x1200 + al);
                // The mask clears the upper digit of AL, which these instructions always leave
                // zero.
                EXPECT_EQ(m.cpu.regs[EAX] & 0xFFFF, static_cast<uint32_t>(ax & 0xFF0F)) << al;
                EXPECT_EQ((m.cpu.flags() & (CF | AF)) != 0, adjust);
            }
        }
    m.cpu.regs[EAX] = 0x0063; // 99
    m.cpu.eip = Machine::code_base;
    // Both instructions are placed at once. EIP is not rewound between the two runs, so the second
    // goes on with AAD.
    m.code({0xD4, 0x0A, 0xD5, 0x0A});
    m.cpu.run(1);
    // 99 splits into 9 tens in AH and 9 ones in AL; AAD then joins them, 9 * 10 + 9 = 0x63, and
    // clears AH.
    EXPECT_EQ(m.cpu.regs[EAX], 0x0909u) << "AAM 10";
    m.cpu.run(1);
    EXPECT_EQ(m.cpu.regs[EAX], 0x0063u) << "AAD 10";
}

} // namespace
} // namespace qln::machine
