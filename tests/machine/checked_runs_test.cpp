// Code pages that keep taking writes stay writable and check their own bytes
// when their runs are entered: whatever writes them (the run itself, code
// elsewhere, the host), what runs is what is there; data written beside code
// and constants patched into an instruction cost no decoding per write.
#include "tests/machine/machine_fixture.h"

#include <gtest/gtest.h>


namespace qln::machine {
namespace {

using test::Machine;
using test::put32;

constexpr uint32_t code = Machine::code_base;
constexpr uint32_t data = Machine::data_base;

RunResult run_to_halt(Machine& m, uint64_t budget = 10'000'000)
{
    return m.cpu.run(budget);
}

// Turns the page at code to checking before any code there runs: other code
// on it writes data beside itself (runs decoded after then hold stores and
// the instructions they patch alike).
void turn_checking(Machine& m)
{
    std::vector<uint8_t> writer = {0xA3, 0, 0, 0, 0, 0xF4}; // mov [code+0xF80],eax; hlt
    put32(writer, 1, code + 0xF80);
    m.memory.write_block(code + 0xF00, writer.data(), static_cast<uint32_t>(writer.size()));
    m.cpu.eip = code + 0xF00;
    ASSERT_EQ(m.cpu.run(10), RunResult::Halted) << m.cpu.error;
    m.cpu.eip = code;
}

// A loop that writes data on its own code's page, pass after pass.
TEST(CheckedRuns, DataBesideCodeIsWrittenWithoutDecodingAgain)
{
    constexpr uint32_t beside = code + 0x800;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // the loop at code, ECX passes; its disp32 at 2 is `beside` when used
        uint32_t passes;
        Reg result;
        uint32_t expected;
    };
    const Case cases[] = {
        {"an operand (add [beside],ecx)",
         {0x01, 0x0D, 0, 0, 0, 0, 0x49, 0x75, 0xF7, 0xA1, 0, 0, 0, 0, 0xF4}, // loop: add; dec ecx; jnz; mov eax,[beside]; hlt
         1000, EAX, 500500},
        {"a string (stosd)",
         {0x89, 0xC8, 0xAB, 0x01, 0xCB, 0x49, 0x75, 0xF8, 0xF4}, // loop: mov eax,ecx; stosd; add ebx,ecx; dec ecx; jnz; hlt
         200, EBX, 20100},
        {"the stack (push and pop)",
         {0x51, 0x5A, 0x01, 0xD3, 0x49, 0x75, 0xF9, 0xF4}, // loop: push ecx; pop edx; add ebx,edx; dec ecx; jnz; hlt
         1000, EBX, 500500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        std::vector<uint8_t> bytes = c.bytes;
        if (bytes[0] == 0x01) {
            put32(bytes, 2, beside);
            put32(bytes, 10, beside);
        }
        m.code(bytes);
        m.cpu.regs[ECX] = c.passes;
        m.cpu.regs[EDI] = beside;
        m.cpu.regs[ESP] = code + 0xF00;
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        EXPECT_EQ(m.cpu.regs[c.result], c.expected);
        EXPECT_LT(m.cpu.decoded_runs(), 8u);
    }
}

// Each pass of a loop writes into a later instruction of its own run.
TEST(CheckedRuns, PatchedInstructionsRunAsPatched)
{
    constexpr uint32_t passes = 1000;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // at code, from ECX = passes down to 1
        std::vector<size_t> addresses; // offsets in bytes where a disp32 is code + the value there
        Reg result;
        uint32_t (*expected)(uint32_t pass); // what one pass adds
        bool in_place; // the same instruction with other constants: no decoding per pass
    };
    const Case cases[] = {
        {"an immediate",
         {
             0x89, 0x0D, 7, 0, 0, 0,   // loop: mov [code+7],ecx
             0x05, 0, 0, 0, 0,         // add eax,imm32
             0x49, 0x75, 0xF2, 0xF4,   // dec ecx; jnz loop; hlt
         },
         {2}, EAX, [](uint32_t pass) { return pass; }, true},
        {"a displacement",
         {
             0x8D, 0x3C, 0x8D, 0, 0, 0, 0, // loop: lea edi,[ecx*4+data]
             0x89, 0x3D, 15, 0, 0, 0,      // mov [code+15],edi
             0x8B, 0x15, 0, 0, 0, 0,       // mov edx,[disp32]
             0x01, 0xD0,                   // add eax,edx
             0x49, 0x75, 0xE8, 0xF4,       // dec ecx; jnz loop; hlt
         },
         {9}, EAX, [](uint32_t pass) { return 3 * pass + 1; }, true},
        {"a jump's displacement",
         {
             0x88, 0xC8, 0x24, 0x01, 0xD0, 0xE0, // loop: mov al,cl; and al,1; shl al,1
             0xA2, 12, 0, 0, 0,                  // mov [code+12],al
             0xEB, 0x00,                         // jmp short +0 or +2
             0x43, 0x43,                         // inc ebx; inc ebx
             0x49, 0x75, 0xEE, 0xF4,             // dec ecx; jnz loop; hlt
         },
         {7}, EBX, [](uint32_t pass) { return pass & 1 ? 0u : 2u; }, true},
        {"another instruction",
         {
             0x88, 0xC8, 0x24, 0x01, 0xC0, 0xE0, 0x03, 0x04, 0x43, // loop: mov al,cl; and al,1; shl al,3; add al,43h
             0xA2, 14, 0, 0, 0,                                    // mov [code+14],al
             0x43,                                                 // inc ebx, or dec ebx
             0x49, 0x75, 0xEE, 0xF4,                               // dec ecx; jnz loop; hlt
         },
         {10}, EBX, [](uint32_t pass) { return pass & 1 ? ~0u : 1u; }, false},
    };
    for (const Case& c : cases)
    for (const bool checking_first : {false, true}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(checking_first ? "on a page checking from the start" : "on a page that turns");
        Machine m;
        if (checking_first)
            turn_checking(m);
        std::vector<uint8_t> bytes = c.bytes;
        for (const size_t at : c.addresses)
            put32(bytes, at, code + bytes[at]);
        if (bytes[0] == 0x8D)
            put32(bytes, 3, data);
        m.code(bytes);
        for (uint32_t k = 0; k <= passes; ++k)
            m.memory.write32(data + 4 * k, 3 * k + 1);
        m.cpu.regs[ECX] = passes;
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        uint32_t expected = 0;
        for (uint32_t pass = passes; pass >= 1; --pass)
            expected += c.expected(pass);
        EXPECT_EQ(m.cpu.regs[c.result], expected);
        if (c.in_place) {
            EXPECT_LT(m.cpu.decoded_runs(), 8u);
        }
    }
}

// A pass's writes reach the next instructions through every kind of
// instruction that writes: an INC whose displacement the loop moves on (its
// row also holds jumps), and INSB writing a port's byte into the immediate
// of the very next instruction of its run.
TEST(CheckedRuns, EveryKindOfWriteIsSeen)
{
    constexpr uint32_t passes = 99;
    for (const bool checking_first : {false, true}) {
        SCOPED_TRACE(checking_first ? "on a page checking from the start" : "on a page that turns");
        {
            SCOPED_TRACE("inc dword [disp32], the disp32 moved on each pass");
            Machine m;
            if (checking_first)
                turn_checking(m);
            std::vector<uint8_t> bytes = {
                0xFF, 0x05, 0, 0, 0, 0,       // loop: inc dword [data]
                0x8D, 0x3C, 0x8D, 0, 0, 0, 0, // lea edi,[ecx*4+data]
                0x89, 0x3D, 0, 0, 0, 0,       // mov [loop+2],edi
                0x49, 0x75, 0xEA, 0xF4,       // dec ecx; jnz loop; hlt
            };
            put32(bytes, 2, data);
            put32(bytes, 9, data);
            put32(bytes, 15, code + 2);
            m.code(bytes);
            m.cpu.regs[ECX] = passes;
            ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
            // Pass k (ECX = passes - k) incremented what the pass before pointed at.
            EXPECT_EQ(m.memory.read32(data), 1u);
            EXPECT_EQ(m.memory.read32(data + 4), 0u);
            for (uint32_t n = 2; n <= passes; ++n)
                ASSERT_EQ(m.memory.read32(data + 4 * n), 1u) << n;
        }
        {
            SCOPED_TRACE("insb into the next instruction's immediate");
            Machine m;
            if (checking_first)
                turn_checking(m);
            std::vector<uint8_t> bytes = {
                0xBF, 0, 0, 0, 0,       // loop: mov edi,loop+8
                0x6C,                   // insb: port 5 gives 05h
                0x83, 0xC3, 0x01,       // add ebx,1, made add ebx,5
                0x49, 0x75, 0xF4, 0xF4, // dec ecx; jnz loop; hlt
            };
            put32(bytes, 1, code + 8);
            m.code(bytes);
            m.cpu.regs[ECX] = passes;
            m.cpu.regs[EDX] = 5;
            ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
            EXPECT_EQ(m.cpu.regs[EBX], 5 * passes);
        }
    }
}

// Code decoded at one address of bytes shown at two (the VGA window and the
// video memory it shows): a write through the other address, by the guest
// or the host, on a watched page or one that took writes beside its code, is
// what runs next.
TEST(CheckedRuns, WritesThroughTheOtherAddressAreSeen)
{
    constexpr uint32_t window = 0xA0000, shown = data + 0x3000;
    for (const bool run_at_window : {false, true})
    for (const bool by_guest : {false, true})
    for (const bool data_beside : {false, true}) {
        SCOPED_TRACE(run_at_window ? "code run at the window" : "code run where the bytes live");
        SCOPED_TRACE(by_guest ? "written by the guest" : "written by the host");
        SCOPED_TRACE(data_beside ? "data written beside the code" : "nothing else written");
        Machine m;
        m.memory.set_page(window >> 12, m.memory.page_table()[shown >> 12]);
        const uint32_t at = run_at_window ? window : shown, other = run_at_window ? shown : window;
        // at: mov eax,imm32; [mov [at+0x800],eax;] hlt
        std::vector<uint8_t> routine = {0xB8, 1, 0, 0, 0};
        if (data_beside) {
            routine.insert(routine.end(), {0xA3, 0, 0, 0, 0});
            put32(routine, 6, at + 0x800);
        }
        routine.push_back(0xF4);
        m.memory.write_block(at, routine.data(), static_cast<uint32_t>(routine.size()));
        // elsewhere: mov dword [other+1],value; hlt
        std::vector<uint8_t> writer = {0xC7, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0xF4};
        put32(writer, 2, other + 1);
        for (const uint32_t value : {2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(value);
            m.cpu.eip = at;
            ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
            EXPECT_EQ(m.cpu.regs[EAX], value - 1);
            if (by_guest) {
                put32(writer, 6, value);
                m.memory.write_block(code, writer.data(), static_cast<uint32_t>(writer.size()));
                m.cpu.eip = code;
                ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
            } else {
                m.memory.write32(other + 1, value);
            }
        }
    }
}

// Loops that patch random bytes of themselves, any byte of any instruction,
// the running one and later ones of its run included, through every kind of
// write, on a watched page, a checking page and through a second address:
// each runs as a decode of every instruction before it runs would (the
// decoded code flushed at every step).
TEST(CheckedRuns, RandomPatchesRunAsIfEveryInstructionWereDecodedAgain)
{
    enum Kind { watched, checking, alias, kinds };
    static const char* const kind_names[] = {"a watched page", "a checking page", "through a second address"};
    constexpr uint32_t window = 0xA0000, shown = data + 0x3000;
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto random = [&seed](uint32_t below) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return static_cast<uint32_t>(seed % below);
    };
    // Register work with constants to patch, and the writes that patch.
    const std::vector<std::vector<uint8_t>> work = {
        {0xB8, 1, 2, 3, 4},              // mov eax,imm32
        {0x05, 9, 0, 0, 0},              // add eax,imm32
        {0x81, 0xC2, 7, 0, 0, 0},        // add edx,imm32
        {0x83, 0xF6, 0x5A},              // xor esi,imm8
        {0x69, 0xC2, 3, 1, 0, 0},        // imul eax,edx,imm32
        {0xC1, 0xE0, 3},                 // shl eax,3
        {0x8D, 0x84, 0x16, 1, 0, 0, 0},  // lea eax,[esi+edx+disp32]
    };
    for (int round = 0; round < 60; ++round)
    for (int kind = 0; kind < kinds; ++kind) {
        SCOPED_TRACE(kind_names[kind]);
        SCOPED_TRACE(round);
        const uint32_t at = kind == alias ? window : code;          // where the loop runs
        const uint32_t written = kind == alias ? shown : code;      // the address its patches go through
        std::vector<uint8_t> loop;
        std::vector<size_t> disp_at; // the patches' disp32s, filled in once the loop's length is known
        for (int n = 0, count = 3 + static_cast<int>(random(5)); n < count; ++n) {
            const auto& w = work[random(static_cast<uint32_t>(work.size()))];
            loop.insert(loop.end(), w.begin(), w.end());
            switch (random(7)) {
            case 0: loop.insert(loop.end(), {0x88, 0x05}); break;       // mov [abs],al
            case 6: loop.insert(loop.end(), {0xFF, 0x05}); break;       // inc dword [abs]
            case 1: loop.insert(loop.end(), {0x88, 0x83}); break;       // mov [ebx+disp32],al
            case 2: loop.insert(loop.end(), {0xFE, 0x05}); break;       // inc byte [abs]
            case 3: loop.insert(loop.end(), {0x00, 0x05}); break;       // add [abs],al
            case 4: loop.insert(loop.end(), {0xBF}); break;             // mov edi,imm32, then stosb
            default: loop.insert(loop.end(), {0xBF}); break;            // mov edi,imm32, then insb
            }
            const uint8_t form = loop.back();
            disp_at.push_back(loop.size());
            loop.insert(loop.end(), {0, 0, 0, 0});
            if (form == 0xBF)
                loop.push_back(random(2) ? 0xAA : 0x6C);
        }
        loop.insert(loop.end(), {0x49, 0x0F, 0x85, 0, 0, 0, 0, 0xF4}); // dec ecx; jnz loop; hlt
        put32(loop, loop.size() - 5, static_cast<uint32_t>(-static_cast<int32_t>(loop.size() - 1)));
        for (const size_t d : disp_at) {
            const uint32_t target = random(static_cast<uint32_t>(loop.size()));
            put32(loop, d, (loop[d - 1] == 0x83 ? 0 : written) + target);
        }
        const auto prepared = [&](Machine& m) {
            if (kind == checking)
                turn_checking(m);
            if (kind == alias)
                m.memory.set_page(window >> 12, m.memory.page_table()[shown >> 12]);
            m.memory.write_block(at, loop.data(), static_cast<uint32_t>(loop.size()));
            m.cpu.eip = at;
            m.cpu.regs[ECX] = 40;
            m.cpu.regs[EBX] = written;
            m.cpu.regs[EDX] = random(0x10000);
            m.cpu.regs[ESI] = random(0x10000);
            m.cpu.regs[EAX] = random(0x10000);
        };
        const uint64_t saved_seed = seed;
        Machine fast, slow;
        prepared(fast);
        seed = saved_seed;
        prepared(slow);
        constexpr uint64_t budget = 600;
        RunResult r = RunResult::Budget;
        while (r == RunResult::Budget && fast.cpu.instructions < budget)
            r = fast.cpu.run(budget - fast.cpu.instructions);
        RunResult s = RunResult::Budget;
        while (s == RunResult::Budget && slow.cpu.instructions < budget) {
            slow.cpu.flush_decoded();
            s = slow.cpu.run(1);
        }
        ASSERT_EQ(r, s) << fast.cpu.error << " / " << slow.cpu.error;
        EXPECT_EQ(fast.cpu.error, slow.cpu.error);
        EXPECT_EQ(fast.cpu.instructions, slow.cpu.instructions);
        EXPECT_EQ(fast.cpu.eip, slow.cpu.eip);
        EXPECT_EQ(fast.cpu.regs, slow.cpu.regs);
        EXPECT_EQ(fast.cpu.flags(), slow.cpu.flags());
        std::vector<uint8_t> a(loop.size() + 16), b(loop.size() + 16);
        fast.memory.read_block(written, a.data(), static_cast<uint32_t>(a.size()));
        slow.memory.read_block(written, b.data(), static_cast<uint32_t>(b.size()));
        EXPECT_EQ(a, b);
    }
}

// An immediate patched on every pass is read where it lies when its
// instruction runs; the rest of that instruction is still compared: its
// opcode rewritten halfway, by the loop or by the host, runs as rewritten.
TEST(CheckedRuns, ALiveImmediateKeepsTheRestOfItsInstructionWatched)
{
    constexpr uint32_t passes = 1000;
    for (const bool by_host : {false, true}) {
        SCOPED_TRACE(by_host ? "the opcode rewritten by the host" : "the opcode rewritten by the loop");
        Machine m;
        std::vector<uint8_t> bytes = {
            0x89, 0x0D, 0, 0, 0, 0,             // loop: mov [imm],ecx
            0x05, 0, 0, 0, 0,                   // add eax,imm32, made sub eax,imm32 (2Dh) at pass 500
            0x81, 0xF9, 0xF4, 0x01, 0, 0,       // cmp ecx,500
            0x75, 0x07,                         // jne next
            0xC6, 0x05, 0, 0, 0, 0, 0x2D,       // mov byte [code+6],2Dh (by the loop only)
            0x49, 0x75, 0xE3, 0xF4,             // next: dec ecx; jnz loop; hlt
        };
        put32(bytes, 2, code + 7);
        put32(bytes, 21, code + 6);
        if (by_host)
            bytes[19] = 0x90, bytes[20] = 0x90, std::fill(bytes.begin() + 21, bytes.begin() + 26, 0x90);
        m.code(bytes);
        m.cpu.regs[ECX] = passes;
        if (by_host) {
            ASSERT_EQ(m.cpu.run(500 * 6 + 2), RunResult::Budget) << m.cpu.error; // pass 501 (ECX = 500) past its add
            m.memory.write8(code + 6, 0x2D);
        }
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        uint32_t expected = 0;
        for (uint32_t pass = passes; pass >= 1; --pass)
            expected += pass >= 500 ? pass : 0u - pass;
        EXPECT_EQ(m.cpu.regs[EAX], expected);
        EXPECT_LT(m.cpu.decoded_runs(), 12u) << "the immediate's patches decode nothing";
    }
}

// The loop's code is rewritten by a routine on another page that it jumps
// to and back from, and by the host between runs.
TEST(CheckedRuns, WritesFromElsewhereAreSeen)
{
    Machine m;
    constexpr uint32_t routine = code + 0x2000;
    std::vector<uint8_t> loop = {
        0xE9, 0, 0, 0, 0,       // loop: jmp routine
        0x05, 0, 0, 0, 0,       // back: add eax,imm32
        0x49, 0x75, 0xF3, 0xF4, // dec ecx; jnz loop; hlt
    };
    put32(loop, 1, routine - (code + 5));
    m.code(loop);
    std::vector<uint8_t> writer = {0x89, 0x0D, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0}; // mov [code+6],ecx; jmp back
    put32(writer, 2, code + 6);
    put32(writer, 7, (code + 5) - (routine + 11));
    m.memory.write_block(routine, writer.data(), static_cast<uint32_t>(writer.size()));
    m.cpu.regs[ECX] = 1000;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EAX], 500500u);

    std::vector<uint8_t> back = {0xE9, 0, 0, 0, 0}; // the routine now jumps back at once
    put32(back, 1, (code + 5) - (routine + 5));
    m.memory.write_block(routine, back.data(), 5);
    for (const uint32_t value : {7u, 0x12345678u, 7u}) {
        m.memory.write32(code + 6, value);
        m.cpu.eip = code;
        m.cpu.regs[EAX] = 0;
        m.cpu.regs[ECX] = 3;
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        EXPECT_EQ(m.cpu.regs[EAX], 3 * value);
    }
}

// Budgets that end runs anywhere, a run of a checking page too, stop at the
// instruction a single step does, with the same state.
TEST(CheckedRuns, BudgetsSplitCheckedRunsExactly)
{
    const std::vector<uint8_t> loop = {
        0x89, 0x0D, 0, 0, 0, 0,             // loop: mov [code+7],ecx
        0x05, 0, 0, 0, 0,                   // add eax,imm32
        0x01, 0x05, 0, 0, 0, 0,             // add [code+0x800],eax
        0x8D, 0x1C, 0x43,                   // lea ebx,[ebx+eax*2]
        0x49, 0x75, 0xE9, 0xF4,             // dec ecx; jnz loop; hlt
    };
    const auto prepared = [&](Machine& m) {
        turn_checking(m);
        std::vector<uint8_t> bytes = loop;
        put32(bytes, 2, code + 7);
        put32(bytes, 13, code + 0x800);
        m.code(bytes);
        m.cpu.regs[ECX] = 50;
    };
    Machine whole;
    prepared(whole);
    ASSERT_EQ(run_to_halt(whole), RunResult::Halted) << whole.cpu.error;
    for (const uint64_t budget : {1u, 2u, 3u, 4u, 7u, 11u}) {
        SCOPED_TRACE(budget);
        Machine m;
        prepared(m);
        RunResult r = RunResult::Budget;
        for (int calls = 0; r == RunResult::Budget && calls < 100000; ++calls)
            r = m.cpu.run(budget);
        ASSERT_EQ(r, RunResult::Halted) << m.cpu.error;
        EXPECT_EQ(m.cpu.regs, whole.cpu.regs);
        EXPECT_EQ(m.cpu.eip, whole.cpu.eip);
        EXPECT_EQ(m.cpu.flags(), whole.cpu.flags());
        EXPECT_EQ(m.cpu.instructions, whole.cpu.instructions);
        EXPECT_EQ(m.memory.read32(code + 0x800), whole.memory.read32(code + 0x800));
    }
}

// An instruction of a checking page runs on into the next page, whose bytes
// the guest and the host rewrite.
TEST(CheckedRuns, InstructionIntoTheNextPage)
{
    Machine m;
    const uint32_t at = code + 0x1000 - 3;
    std::vector<uint8_t> start = {0x89, 0x0D, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0}; // mov [code+0x800],ecx; jmp at
    put32(start, 2, code + 0x800);
    put32(start, 7, at - (code + 11));
    m.code(start);
    m.memory.write_block(at, "\xB8\x01\x02\x03\x04\xF4", 6); // mov eax,04030201h; hlt
    for (int pass = 0; pass < 3; ++pass) { // data written beside the code turns the page
        m.cpu.eip = code;
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        EXPECT_EQ(m.cpu.regs[EAX], 0x04030201u);
    }
    std::vector<uint8_t> writer = {0xC6, 0x05, 0, 0, 0, 0, 0, 0xF4}; // mov byte [at+4],value; hlt
    put32(writer, 2, at + 4);
    m.memory.write_block(code + 0x3000, writer.data(), static_cast<uint32_t>(writer.size()));
    for (const uint8_t value : {0x77, 0x66, 0x55}) {
        if (value == 0x66) {
            m.memory.write8(at + 4, value);
        } else {
            m.memory.write8(code + 0x3006, value);
            m.cpu.eip = code + 0x3000;
            ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        }
        m.cpu.eip = code;
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        EXPECT_EQ(m.cpu.regs[EAX], 0x00030201u | uint32_t{value} << 24);
    }
}

} // namespace
} // namespace qln::machine
