// What the decoded-instruction cache must not change: code that is written
// runs as written, hooks run before their instruction whenever they are
// added, budgets and errors stop at the same instruction, the clock watch
// counts as the code runs, and the cache stays bounded.
#include "tests/machine/machine_fixture.h"

#include <gtest/gtest.h>


namespace qln::machine {
namespace {

using test::Machine;
using test::put32;

constexpr uint32_t code = Machine::code_base;
constexpr uint32_t data = Machine::data_base;

RunResult run_to_halt(Machine& m, uint64_t budget = 1'000'000)
{
    return m.cpu.run(budget);
}

// Each pass stores ECX into the immediate of the next instruction, which
// then adds it: the sum is right only if every pass runs the new bytes.
TEST(DecodedCode, WriteToTheNextInstructionOfTheRunningRun)
{
    Machine m;
    std::vector<uint8_t> bytes = {
        0x89, 0x0D, 0, 0, 0, 0, // loop: mov [patch+1],ecx
        0xB8, 0, 0, 0, 0,       // patch: mov eax,0
        0x01, 0xC3,             // add ebx,eax
        0x83, 0xE9, 0x01,       // sub ecx,1
        0x75, 0xEE,             // jnz loop
        0xF4,                   // hlt
    };
    put32(bytes, 2, code + 7);
    m.code(bytes);
    m.cpu.regs[ECX] = 100;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EBX], 5050u);
    EXPECT_EQ(m.cpu.instructions, 100u * 5 + 1);
}

// A store that starts on a data page and ends on a page of decoded code
// rewrites the routine there between two calls of it.
TEST(DecodedCode, WriteReachingIntoACodePage)
{
    Machine m;
    const uint32_t routine = code + 0x2000; // the page before holds no code
    m.memory.write_block(routine, "\xB8\0\0\0\0\xC3", 6); // mov eax,0; ret
    std::vector<uint8_t> bytes = {
        0xE8, 0, 0, 0, 0,       // call routine
        0x89, 0xC3,             // mov ebx,eax
        0x89, 0x0D, 0, 0, 0, 0, // mov [routine-2],ecx: the opcode again, then imm's low byte
        0xE8, 0, 0, 0, 0,       // call routine
        0xF4,                   // hlt
    };
    put32(bytes, 1, routine - (code + 5));
    put32(bytes, 9, routine - 2);
    put32(bytes, 14, routine - (code + 18));
    m.code(bytes);
    m.cpu.regs[ECX] = 0x07B80000;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EBX], 0u);
    EXPECT_EQ(m.cpu.regs[EAX], 7u) << "the second call ran the rewritten immediate";
}

// A REP STOSB that overwrites the instructions after it in the same run.
TEST(DecodedCode, StringWriteOverTheRestOfTheRun)
{
    Machine m;
    std::vector<uint8_t> bytes = {
        0xF3, 0xAA, // rep stosb: EDI points just past it, AL = 0x40 (INC EAX)
        0x90, 0x90, 0x90, 0x90, 0xF4,
    };
    m.code(bytes);
    m.cpu.regs[EDI] = code + 2;
    m.cpu.regs[ECX] = 4;
    m.cpu.regs[EAX] = 0x40;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EAX], 0x44u) << "the four INC EAX the STOS wrote ran, not the NOPs";
}

// A buffer gets "mov eax,imm32; ret", is called, rewritten, called again:
// by the guest's own stores and by the host's block writes.
TEST(DecodedCode, CodeCopiedIntoABufferAndRewritten)
{
    Machine m;
    const uint32_t buffer = data + 0x800;
    std::vector<uint8_t> bytes = {
        0xC7, 0x05, 0, 0, 0, 0, 0xB8, 0x11, 0, 0, // mov dword [buffer],0x11B8
        0xC7, 0x05, 0, 0, 0, 0, 0, 0xC3, 0, 0,    // mov dword [buffer+4],0xC300
        0xE8, 0, 0, 0, 0,                         // call buffer
        0x89, 0xC3,                               // mov ebx,eax
        0xC6, 0x05, 0, 0, 0, 0, 0x22,             // mov byte [buffer+1],0x22
        0xE8, 0, 0, 0, 0,                         // call buffer
        0xF4,
    };
    put32(bytes, 2, buffer);
    put32(bytes, 12, buffer + 4);
    put32(bytes, 21, buffer - (code + 25));
    put32(bytes, 29, buffer + 1);
    put32(bytes, 35, buffer - (code + 39));
    m.code(bytes);
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EBX], 0x11u);
    EXPECT_EQ(m.cpu.regs[EAX], 0x22u);

    const uint8_t again[] = {0xB8, 0x33, 0, 0, 0, 0xC3};
    m.memory.write_block(buffer, again, sizeof again);
    m.cpu.eip = code + 34; // the second call
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EAX], 0x33u) << "a host write is seen too";
}

// "mov eax,imm32" whose immediate runs on into the next page: a write to
// either page is seen.
TEST(DecodedCode, InstructionAcrossTwoPages)
{
    struct Case {
        const char* name;
        uint32_t changed; // the byte written, as an offset from the MOV
    };
    for (const Case c : {Case{"the first page", 1}, Case{"the second page", 4}}) {
        SCOPED_TRACE(c.name);
        Machine m;
        const uint32_t at = code + 0x1000 - 3;
        m.cpu.eip = at;
        m.code({0xB8, 0x01, 0x02, 0x03, 0x04, 0xF4});
        ASSERT_EQ(run_to_halt(m), RunResult::Halted);
        EXPECT_EQ(m.cpu.regs[EAX], 0x04030201u);
        for (const bool by_guest : {true, false}) {
            const uint8_t value = by_guest ? 0x77 : 0x66;
            if (by_guest) { // mov byte [at+changed],value from code elsewhere, then back
                std::vector<uint8_t> writer = {0xC6, 0x05, 0, 0, 0, 0, value, 0xF4};
                put32(writer, 2, at + c.changed);
                m.cpu.eip = code + 0x2000;
                m.code(writer);
                ASSERT_EQ(run_to_halt(m), RunResult::Halted);
            } else {
                m.memory.write8(at + c.changed, value);
            }
            m.cpu.eip = at;
            ASSERT_EQ(run_to_halt(m), RunResult::Halted);
            uint32_t expected = 0x04030201u;
            reinterpret_cast<uint8_t*>(&expected)[c.changed - 1] = value;
            EXPECT_EQ(m.cpu.regs[EAX], expected) << (by_guest ? "guest write" : "host write");
        }
    }
}

// A page whose decoded code is not running gets new bytes through an alias
// change (as the VGA window does): the new bytes run.
TEST(DecodedCode, PageSwappedUnderDecodedCode)
{
    Machine m;
    m.code({0xB8, 0x01, 0, 0, 0, 0xF4});
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    m.memory.map(0x90000, 0x1000);
    const uint8_t other[] = {0xB8, 0x02, 0, 0, 0, 0xF4};
    m.memory.write_block(0x90000, other, sizeof other);
    m.memory.set_page(code >> 12, m.memory.page_table()[0x90]);
    m.cpu.eip = code;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.regs[EAX], 2u);
}

// Ten INC EAX and a HLT, run once so that they are decoded as one run.
Machine& decoded_incs(Machine& m)
{
    std::vector<uint8_t> bytes(10, 0x40);
    bytes.push_back(0xF4);
    m.code(bytes);
    EXPECT_EQ(run_to_halt(m), RunResult::Halted);
    m.cpu.eip = code;
    m.cpu.regs[EAX] = 0;
    return m;
}

TEST(DecodedCode, HookAddedInsideADecodedRun)
{
    Machine m;
    decoded_incs(m);
    std::vector<uint32_t> seen;
    m.cpu.add_hook(code + 6, [&](Cpu& c) { seen.push_back(c.regs[EAX]); });
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(seen, std::vector<uint32_t>{6}) << "before the seventh INC";
}

// A port write in the middle of a run adds a hook further on in that run,
// and one at an address already passed: the first fires in the same run.
// A machine whose port writes call back, for things done in the middle of a
// run: inc eax; out 0x10,al; five inc eax; hlt.
struct CallingBack {
    struct Host : test::RecordingHost {
        std::function<void()> on_out;
        void port_out(Cpu& c, uint16_t port, unsigned size, uint32_t value) override
        {
            RecordingHost::port_out(c, port, size, value);
            on_out();
        }
    } host;
    Memory memory;
    Cpu cpu{memory, host};

    CallingBack()
    {
        memory.map(code, 0x1000);
        std::vector<uint8_t> bytes = {0x40, 0xE6, 0x10};
        bytes.insert(bytes.end(), 5, 0x40);
        bytes.push_back(0xF4);
        memory.write_block(code, bytes.data(), static_cast<uint32_t>(bytes.size()));
        cpu.eip = code;
    }
};

TEST(DecodedCode, StopFromAHostCallComesAfterThatInstruction)
{
    CallingBack m;
    m.host.on_out = [&] { m.cpu.stop(); };
    ASSERT_EQ(m.cpu.run(100), RunResult::Stopped);
    EXPECT_EQ(m.cpu.eip, code + 3);
    EXPECT_EQ(m.cpu.regs[EAX], 1u);
    EXPECT_EQ(m.cpu.instructions, 2u);
    m.host.on_out = [] {};
    EXPECT_EQ(m.cpu.run(100), RunResult::Halted) << "the next run goes on";
    EXPECT_EQ(m.cpu.regs[EAX], 6u);
}

TEST(DecodedCode, HookAddedWhileTheRunIsInProgress)
{
    CallingBack m;
    Cpu& cpu = m.cpu;
    std::vector<uint32_t> seen;
    m.host.on_out = [&] {
        cpu.add_hook(code + 5, [&](Cpu& c) { seen.push_back(c.regs[EAX]); });
        cpu.add_hook(code, [&](Cpu&) { seen.push_back(0xDEAD); });
    };
    ASSERT_EQ(cpu.run(100), RunResult::Halted) << cpu.error;
    EXPECT_EQ(seen, std::vector<uint32_t>{3}) << "after INC, INC, INC; the hook behind is not reached";
    EXPECT_EQ(cpu.regs[EAX], 6u);
}

TEST(DecodedCode, RemovedHookNoLongerRuns)
{
    Machine m;
    decoded_incs(m);
    int calls = 0;
    m.cpu.add_hook(code + 3, [&](Cpu&) { ++calls; });
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    m.cpu.remove_hook(code + 3);
    m.cpu.eip = code;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m.cpu.regs[EAX], 20u);
}

TEST(DecodedCode, ReturnHookSetOnDecodedCodeFiresOnce)
{
    Machine m;
    decoded_incs(m);
    int calls = 0;
    m.cpu.set_return_hook(code + 4, m.cpu.regs[ESP], [&](Cpu& c) {
        ++calls;
        EXPECT_EQ(c.regs[EAX], 4u);
    });
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    m.cpu.eip = code;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(calls, 1);
}

// A budget that ends anywhere, also between a compare and the Jcc it runs
// with, or between an operation and the next that sets the flags again,
// stops after exactly that many instructions with EIP and the flags as one
// instruction at a time leaves them, and the rest runs on.
TEST(DecodedCode, BudgetSplitsRunsExactly)
{
    const std::vector<std::vector<uint8_t>> programs = {
        {
            0x40,             // inc eax
            0x01, 0xC3,       // add ebx,eax
            0x8D, 0x0C, 0x59, // lea ecx,[ecx+ebx*2]
            0x31, 0xCA,       // xor edx,ecx
            0x83, 0xFE, 0x05, // cmp esi,5
            0x46,             // inc esi
            0x72, 0xF2,       // jb start
            0xF4,
        },
        {
            0xB9, 0x04, 0x00, 0x00, 0x00, // mov ecx,4
            0x40,                         // again: inc eax
            0x39, 0xC8,                   // cmp eax,ecx
            0x77, 0x01,                   // ja +1
            0x43,                         // inc ebx
            0x85, 0xDB,                   // test ebx,ebx
            0x74, 0x01,                   // jz +1
            0x42,                         // inc edx
            0x49,                         // dec ecx
            0x75, 0xF2,                   // jnz again
            0xF4,
        },
        {
            0x03, 0x47, 0x04, // again: add eax,[edi+4]
            0x31, 0xC1,       // xor ecx,eax
            0x83, 0xE2, 0x7F, // and edx,0x7f
            0x29, 0xD6,       // sub esi,edx
            0x09, 0xF3,       // or ebx,esi
            0x40,             // inc eax
            0x01, 0xC2,       // add edx,eax
            0x4D,             // dec ebp
            0x75, 0xEE,       // jnz again
            0xF4,
        },
    };
    const auto load = [](Machine& m, const std::vector<uint8_t>& bytes) {
        m.code(bytes);
        m.memory.write32(data + 4, 0x7FFFFFFE);
        m.cpu.regs[EDI] = data;
        m.cpu.regs[EBP] = 3;
        m.cpu.regs[ESI] = 0x80000000;
    };
    for (const std::vector<uint8_t>& bytes : programs) {
        // One instruction at a time: where EIP and the flags are after each.
        Machine step;
        load(step, bytes);
        std::vector<uint32_t> eips{step.cpu.eip}, flags{step.cpu.flags()};
        while (step.cpu.run(1) == RunResult::Budget) {
            eips.push_back(step.cpu.eip);
            flags.push_back(step.cpu.flags());
        }
        Machine whole;
        load(whole, bytes);
        ASSERT_EQ(run_to_halt(whole), RunResult::Halted);
        const uint64_t total = whole.cpu.instructions;
        ASSERT_EQ(eips.size(), total);
        for (uint64_t first = 1; first < total; ++first) {
            SCOPED_TRACE(first);
            Machine m;
            load(m, bytes);
            ASSERT_EQ(m.cpu.run(first), RunResult::Budget);
            EXPECT_EQ(m.cpu.instructions, first);
            EXPECT_EQ(m.cpu.eip, eips[first]);
            EXPECT_EQ(m.cpu.flags(), flags[first]);
            ASSERT_EQ(run_to_halt(m), RunResult::Halted);
            EXPECT_EQ(m.cpu.regs, whole.cpu.regs);
            EXPECT_EQ(m.cpu.flags(), whole.cpu.flags());
            EXPECT_EQ(m.cpu.instructions, total);
        }
    }
}

// An operation that adds into the immediate of the next instruction, which
// sets the flags again: the next runs as written even so.
TEST(DecodedCode, WriteIntoTheNextInstructionThatSetsTheFlagsAgain)
{
    Machine m;
    m.code({
        0x01, 0x4B, 0x05,                   // again: add [ebx+5],ecx
        0x81, 0xC0, 0x00, 0x00, 0x00, 0x00, // add eax,0
        0x49,                               // dec ecx
        0x75, 0xF4,                         // jnz again
        0xF4,
    });
    m.cpu.regs[EBX] = code;
    m.cpu.regs[ECX] = 10;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    uint32_t expected = 0, immediate = 0;
    for (uint32_t pass = 10; pass > 0; --pass)
        expected += immediate += pass;
    EXPECT_EQ(m.cpu.regs[EAX], expected);
}

// A fault in the middle of a decoded run reports that instruction, with
// those before it retired; the run before a fault is not cut short.
TEST(DecodedCode, FaultInTheMiddleOfARun)
{
    Machine m;
    m.code({0x40, 0x40, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x70, 0x40, 0xF4}); // inc; inc; mov eax,[0x70000000]
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        m.cpu.eip = code;
        m.cpu.regs[EAX] = 0;
        const uint64_t before = m.cpu.instructions;
        ASSERT_EQ(m.cpu.run(100), RunResult::Error);
        EXPECT_EQ(m.cpu.eip, code + 2);
        EXPECT_EQ(m.cpu.instructions - before, 2u);
        EXPECT_EQ(m.cpu.regs[EAX], 2u);
        EXPECT_EQ(m.cpu.error, "page fault at 70000000 (read) by the instruction at 0000:00010002");
    }
}

// Code that runs up to a missing page: the instructions before it run, and
// the fault names the first missing byte.
TEST(DecodedCode, RunUpToAMissingPage)
{
    Machine m;
    m.memory.map(0x80000, 0x1000);
    const uint8_t incs[] = {0x40, 0x40, 0x40};
    m.memory.write_block(0x80FFD, incs, 3);
    m.cpu.eip = 0x80FFD;
    ASSERT_EQ(m.cpu.run(100), RunResult::Error);
    EXPECT_EQ(m.cpu.regs[EAX], 3u);
    EXPECT_EQ(m.cpu.eip, 0x81000u);
    EXPECT_EQ(m.cpu.error, "page fault at 00081000 (read) by the instruction at 0000:00081000");
}

// The watch is set after the code was decoded, and each pass of a loop
// counts: it counts runs, not decodings.
TEST(DecodedCode, ClockWatchCountsEveryRunOfDecodedCode)
{
    Machine m;
    std::vector<uint8_t> bytes = {
        0x8B, 0x05, 0, 0, 0, 0, // loop: mov eax,[clock]
        0xA1, 0, 0, 0, 0,       // mov eax,[clock] (moffs)
        0x49,                   // dec ecx
        0x75, 0xF2,             // jnz loop
        0xF4,
    };
    put32(bytes, 2, data);
    put32(bytes, 7, data);
    m.code(bytes);
    m.cpu.regs[ECX] = 3;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.watch_count, 0u);
    m.cpu.watch_address = data;
    m.cpu.eip = code;
    m.cpu.regs[ECX] = 5;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.watch_count, 10u);
    m.cpu.watch_address = data + 4;
    m.cpu.eip = code;
    m.cpu.regs[ECX] = 5;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.watch_count, 10u) << "another address: no count";
}

// 2 MiB of one-byte instructions: far more decoded records than the bound
// allows, all run, and the cache stays within its bound.
TEST(DecodedCode, CacheStaysBounded)
{
    Machine m;
    constexpr uint32_t start = 0x1000000, size = 0x200000;
    m.memory.map(start, size + 0x1000);
    std::vector<uint8_t> incs(size, 0x40);
    m.memory.write_block(start, incs.data(), size);
    m.memory.write8(start + size, 0xF4);
    size_t largest = 0;
    m.cpu.eip = start;
    for (;;) {
        const RunResult r = m.cpu.run(0x10000);
        largest = std::max(largest, m.cpu.decoded_bytes());
        if (r != RunResult::Budget) {
            ASSERT_EQ(r, RunResult::Halted) << m.cpu.error;
            break;
        }
    }
    EXPECT_EQ(m.cpu.regs[EAX], size);
    EXPECT_LE(largest, DecodedCode::byte_limit + sizeof(CodePage) + page_size * sizeof(Instr));
    EXPECT_GT(largest, DecodedCode::byte_limit / 2) << "the bound was reached";
}

// A run goes on at the target of a direct call or jump: hooks there still
// run first, and a jump to itself retires one instruction a time.
TEST(DecodedCode, RunsGoOnThroughDirectJumps)
{
    Machine m;
    m.code({
        0xE8, 0x02, 0x00, 0x00, 0x00, // call f
        0x43,                         // inc ebx
        0xF4,                         // hlt
        0x40,                         // f: inc eax
        0xC3,                         // ret
        0xEB, 0xFE,                   // spin: jmp spin
    });
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.regs[EAX], 1u);
    EXPECT_EQ(m.cpu.regs[EBX], 1u);
    EXPECT_EQ(m.cpu.instructions, 5u);

    std::vector<uint32_t> seen;
    m.cpu.add_hook(code + 7, [&](Cpu& c) { seen.push_back(c.regs[EAX]); });
    m.cpu.eip = code;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(seen, std::vector<uint32_t>{1});
    EXPECT_EQ(m.cpu.regs[EAX], 2u);

    m.memory.write8(code + 7, 0x41); // f: inc ecx
    m.cpu.eip = code;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.regs[EAX], 2u);
    EXPECT_EQ(m.cpu.regs[ECX], 1u);

    m.cpu.eip = code + 9;
    const uint64_t before = m.cpu.instructions;
    EXPECT_EQ(m.cpu.run(10), RunResult::Budget);
    EXPECT_EQ(m.cpu.instructions - before, 10u);
    EXPECT_EQ(m.cpu.eip, code + 9);
}

// A jump to another page keeps the run there as a link: the link is not
// followed once that code is rewritten, nor when the decoded code has changed
// 65536 times since it was made (a link keeps 16 bits of the count).
TEST(DecodedCode, JumpLinksFollowRewrittenCode)
{
    const uint32_t target = code + 0x1040, other = code + 0x2080; // each its own run cache entry
    struct Case {
        const char* name;
        std::vector<uint8_t> jump; // at code, to target (rel32 in the last four bytes)
    };
    const Case cases[] = {
        {"jmp", {0xE9, 0, 0, 0, 0}},
        {"cmp and je", {0x39, 0xC0, 0x0F, 0x84, 0, 0, 0, 0}},
        {"stc and jc", {0xF9, 0x0F, 0x82, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        std::vector<uint8_t> jump = c.jump;
        put32(jump, jump.size() - 4, target - (code + static_cast<uint32_t>(jump.size())));
        m.memory.write_block(code, jump.data(), static_cast<uint32_t>(jump.size()));
        m.memory.write_block(other, "\x90\xF4", 2); // nop; hlt
        const auto run_with = [&](uint32_t value) {
            m.memory.write_block(target, "\xBB\0\0\0\0\xF4", 6); // mov ebx,value; hlt
            m.memory.write32(target + 1, value);
            for (int pass = 0; pass < 2; ++pass) { // the first makes the link, the second follows it
                m.cpu.eip = code;
                ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
                EXPECT_EQ(m.cpu.regs[EBX], value);
            }
        };
        run_with(1);
        run_with(2);
        // The rewrite and then 65535 more changes: decode the other page
        // under one code segment base and then another, which drops the
        // records made for the first.
        m.memory.write32(target + 1, 3);
        for (int change = 1; change < 0x10000; ++change) {
            m.cpu.seg[CS].base = (change & 1) * page_size;
            m.cpu.eip = other - m.cpu.seg[CS].base;
            ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
        }
        m.cpu.seg[CS].base = 0;
        // Other code on the target's page decoded first: a record left over
        // at the link's address would not be the target's.
        m.memory.write_block(target + 0x100, "\xBB\x63\0\0\0\xF4", 6); // mov ebx,99; hlt
        m.cpu.eip = target + 0x100;
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        m.cpu.eip = code;
        ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
        EXPECT_EQ(m.cpu.regs[EBX], 3u);
    }
}

// A return keeps where it went last: one function called from two places in
// turn goes back to each.
TEST(DecodedCode, ReturnsGoBackToTheirCaller)
{
    Machine m;
    m.code({
        0xE8, 0x0D, 0x00, 0x00, 0x00, // loop: call f
        0x43,                         // inc ebx
        0xE8, 0x07, 0x00, 0x00, 0x00, // call f
        0x42,                         // inc edx
        0x83, 0xE9, 0x01,             // sub ecx,1
        0x75, 0xEF,                   // jnz loop
        0xF4,                         // hlt
        0x40,                         // f: inc eax
        0xC3,                         // ret
    });
    m.cpu.regs[ECX] = 1000;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EAX], 2000u);
    EXPECT_EQ(m.cpu.regs[EBX], 1000u);
    EXPECT_EQ(m.cpu.regs[EDX], 1000u);
    EXPECT_EQ(m.cpu.instructions, 1000u * 10 + 1);
}

// The same bytes entered through two code segments: jumps are relative to
// each segment's EIP.
TEST(DecodedCode, SameCodeUnderAnotherCodeSegmentBase)
{
    Machine m;
    m.code({0xEB, 0x01, 0xF4, 0x40, 0xF4}); // jmp +1; hlt; inc eax; hlt
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.eip, code + 5);
    m.cpu.seg[CS].base = 0x8000;
    m.cpu.eip = code - 0x8000;
    ASSERT_EQ(run_to_halt(m), RunResult::Halted);
    EXPECT_EQ(m.cpu.eip, code - 0x8000 + 5);
    EXPECT_EQ(m.cpu.regs[EAX], 2u);
}

} // namespace
} // namespace qln::machine
