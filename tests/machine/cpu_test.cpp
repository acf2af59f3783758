// The run loop, hooks, errors, segment loads and interrupt entry.
#include "machine/span_faults.h"
#include "tests/machine/machine_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace qln::machine {
namespace {

using test::Machine;

TEST(Cpu, ResetValues)
{
    Machine m;
    EXPECT_EQ(m.cpu.eflags, 0x202u);
    EXPECT_EQ(m.cpu.watch_address, 0xFFFFFFFFu);
    EXPECT_EQ(m.cpu.instructions, 0u);
}

TEST(Cpu, RunCountsExactlyTheBudget)
{
    Machine m;
    m.code(std::vector<uint8_t>(100, 0x90));
    EXPECT_EQ(m.cpu.run(0), RunResult::Budget);
    EXPECT_EQ(m.cpu.eip, Machine::code_base);
    EXPECT_EQ(m.cpu.run(7), RunResult::Budget);
    EXPECT_EQ(m.cpu.instructions, 7u);
    EXPECT_EQ(m.cpu.eip, Machine::code_base + 7);
}

TEST(Cpu, HaltEndsTheRunAfterTheHlt)
{
    Machine m;
    m.code({0x90, 0x90, 0xF4, 0x90});
    EXPECT_EQ(m.cpu.run(100), RunResult::Halted);
    EXPECT_EQ(m.cpu.instructions, 3u);
    EXPECT_EQ(m.cpu.eip, Machine::code_base + 3);
    EXPECT_EQ(m.cpu.run(1), RunResult::Budget) << "the next run resumes after the HLT";
}

TEST(Cpu, HooksRunBeforeTheInstructionAtTheirAddress)
{
    Machine m;
    // 0: NOP; 1: INC EAX; 2: INC ECX; 3: INC EDX
    m.code({0x90, 0x40, 0x41, 0x42, 0x90});
    int at1 = 0, at3 = 0;
    m.cpu.add_hook(Machine::code_base + 1, [&](Cpu& c) {
        ++at1;
        EXPECT_EQ(c.regs[EAX], 0u) << "before the instruction";
        c.eip = Machine::code_base + 3; // skip to INC EDX
    });
    m.cpu.add_hook(Machine::code_base + 3, [&](Cpu&) { ++at3; });
    EXPECT_EQ(m.cpu.run(2), RunResult::Budget);
    EXPECT_EQ(at1, 1);
    EXPECT_EQ(at3, 0) << "the new EIP's hook waits until execution reaches it again";
    EXPECT_EQ(m.cpu.regs[EDX], 1u);
    EXPECT_EQ(m.cpu.regs[EAX], 0u);
    EXPECT_EQ(m.cpu.instructions, 2u) << "a hook retires no instruction";
}

TEST(Cpu, HookCanStopTheRun)
{
    Machine m;
    m.code({0x40, 0x40, 0x40});
    m.cpu.add_hook(Machine::code_base + 1, [](Cpu& c) { c.stop(); });
    EXPECT_EQ(m.cpu.run(100), RunResult::Stopped);
    EXPECT_EQ(m.cpu.regs[EAX], 2u) << "the instruction at the hook still runs";
}

TEST(Cpu, ReturnHookNeedsBothAddressAndStackAndFiresOnce)
{
    Machine m;
    // CALL +0 (to the next instruction) is not needed: loop on a JMP back.
    m.code({0x90, 0xEB, 0xFD}); // NOP; JMP -3
    int fired = 0;
    m.cpu.set_return_hook(Machine::code_base, m.cpu.regs[ESP] + 4, [&](Cpu&) { ++fired; });
    m.cpu.run(10);
    EXPECT_EQ(fired, 0) << "ESP differs";
    m.cpu.set_return_hook(Machine::code_base, m.cpu.regs[ESP], [&](Cpu&) { ++fired; });
    m.cpu.run(10);
    EXPECT_EQ(fired, 1);
}

// Each failure alone, and after instructions that leave EIP to be moved
// when the run is left (register forms): the failing one is still named.
TEST(Cpu, ErrorsLeaveEipAtTheFailingInstruction)
{
    struct Case {
        std::vector<uint8_t> code;
        std::string error; // %08x: the failing instruction's address
    };
    const Case cases[] = {
        {{0x62, 0x00}, "unsupported instruction 62 at eip=%08x"},
        {{0x0F, 0x06}, "unsupported instruction 0f 06 at eip=%08x"},
        {{0x66, 0xF1}, "unsupported instruction f1 at eip=%08x"},
        {{0x8D, 0xC0}, "LEA with register operand at eip=%08x"},
        {{0xD4, 0x00}, "AAM divide by zero at eip=%08x"},
        {{0xFF, 0xD8}, "far call through register at eip=%08x"},
        {{0xFF, 0xE8}, "far jump through register at eip=%08x"},
        {{0xFF, 0x38}, "unsupported instruction ff at eip=%08x"},
        {{0xFE, 0x38}, "unsupported instruction fe at eip=%08x"},
        {{0xFE, 0xF8}, "unsupported instruction fe at eip=%08x"},
        {{0x0F, 0x00, 0x10}, "unsupported system instruction 0f 00 at eip=%08x"},
        {{0x0F, 0x01, 0x00}, "unsupported system instruction 0f 01 at eip=%08x"},
        {{0x0F, 0xBA, 0x08, 0x01}, "bad BT group at eip=%08x"},
        {{0x0F, 0xB2, 0xC0}, "far pointer load from a register at eip=%08x"},
        {{0xF7, 0xF1}, "divide by zero at eip=%08x"},
        {{0xF6, 0xF9}, "divide by zero at eip=%08x"},
        {{0xD9, 0xF5}, "unsupported FPU instruction d9 /6 (register) at eip=%08x"},
        {{0xD9, 0xE2}, "unsupported FPU instruction d9 /4 (register) at eip=%08x"},
        {{0xD9, 0xEF}, "unsupported FPU instruction d9 /5 (register) at eip=%08x"},
        {{0xDD, 0xF0}, "unsupported FPU instruction dd /6 (register) at eip=%08x"},
        {{0xDE, 0xD8}, "unsupported FPU instruction de /3 (register) at eip=%08x"},
        {{0xDF, 0xE1}, "unsupported FPU instruction df /4 (register) at eip=%08x"},
        {{0xDD, 0x28}, "unsupported FPU instruction dd /5 at eip=%08x"},
        {{0x8B, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xC7, 0x05, 0x00, 0x00, 0x00, 0x09, 1, 0, 0, 0}, "page fault at 09000000 (write) by the instruction at 0000:%08x"},
        // A read-modify-write reads first, on both memory paths: in every form.
        {{0x01, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xFF, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xD1, 0x25, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xF7, 0x15, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x80, 0x05, 0x00, 0x00, 0x00, 0x09, 0x01}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x83, 0x05, 0x00, 0x00, 0x00, 0x09, 0x01}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x81, 0x05, 0x00, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x00, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xFE, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x87, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x0F, 0xB1, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xC1, 0x25, 0x00, 0x00, 0x00, 0x09, 0x03}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xF6, 0x1D, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x11, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x19, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x21, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x09, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x31, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x29, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x66, 0x01, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x0F, 0xC1, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0x83, 0x2D, 0x00, 0x00, 0x00, 0x09, 0x01}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
        {{0xD0, 0x05, 0x00, 0x00, 0x00, 0x09}, "page fault at 09000000 (read) by the instruction at 0000:%08x"},
    };
    const std::vector<uint8_t> leads[] = {
        {},
        {0x90},                   // nop
        {0x40, 0x01, 0xC3, 0x89, 0xDA, 0x8D, 0x14, 0x5A, 0xD9, 0xC0}, // inc; add; mov; lea; fld st(0)
        {0xB8, 0x01, 0, 0, 0, 0xC1, 0xE0, 0x1F},                     // mov eax, 1; shl eax, 31
    };
    for (const std::vector<uint8_t>& lead : leads) {
        for (const Case& c : cases) {
            std::vector<uint8_t> bytes = lead;
            bytes.insert(bytes.end(), c.code.begin(), c.code.end());
            const uint32_t start = Machine::code_base + static_cast<uint32_t>(lead.size());
            char error[128];
            std::snprintf(error, sizeof error, c.error.c_str(), start);
            SCOPED_TRACE(testing::Message() << error << " (" << std::hex << int(c.code[0]) << " " << int(c.code[1]) << ")");
            Machine m;
            m.cpu.regs[ECX] = 0;
            m.code(bytes);
            EXPECT_EQ(m.cpu.run(20), RunResult::Error);
            EXPECT_EQ(m.cpu.error, error);
            EXPECT_EQ(m.cpu.eip, start);
            if (lead.size() == 8) { // the flags of what retired before the failure: 80000000
                EXPECT_EQ(m.cpu.flags() & (flag::SF | flag::ZF | flag::CF | flag::PF), flag::SF | flag::PF);
            }
            EXPECT_EQ(m.cpu.run(20), RunResult::Error) << "running again repeats the failure";
            EXPECT_EQ(m.cpu.error, error);
        }
    }
}

#if QLN_FLAT_MEMORY && defined(__linux__)
// A SIGSEGV a process sends is no guest fault: it goes to the handler the
// program had before, and the span goes on catching the guest's faults.
TEST(Cpu, ASignalSentIsNoGuestFault)
{
    // Before it, the default handling or a sanitizer's.
    if (SpanFaultCatcher::installed())
        GTEST_SKIP() << "the span's handler is in place already: this test runs in a process of its own";
    static volatile sig_atomic_t seen = 0;
    struct sigaction mine {};
    mine.sa_handler = [](int) { seen = seen + 1; };
    sigemptyset(&mine.sa_mask);
    sigaction(SIGSEGV, &mine, nullptr);
    for (int round = 1; round <= 2; ++round) {
        Machine m;
        m.code({0x8B, 0x05, 0x00, 0x00, 0x00, 0x09}); // mov eax, [09000000]
        EXPECT_EQ(m.cpu.run(5), RunResult::Error);
        EXPECT_EQ(m.cpu.error.rfind("page fault at 09000000 (read)", 0), 0u) << m.cpu.error;
        kill(getpid(), SIGSEGV);
        EXPECT_EQ(seen, round);
    }
}
#endif

TEST(Cpu, ImmediateOnAnUnmappedPage)
{
    Machine m;
    m.memory.map(0x7F000, 0x1000);
    m.cpu.eip = 0x7FFFD;
    m.code({0x66, 0x05, 0x34}); // ADD AX, imm16 whose second byte lies on the next page
    EXPECT_EQ(m.cpu.run(1), RunResult::Error);
    EXPECT_EQ(m.cpu.error, "page fault at 00080000 (read) by the instruction at 0000:0007fffd");
    EXPECT_EQ(m.cpu.eip, 0x7FFFDu);
}

// Data accesses that reach past their page: on into the next page, into a
// missing one (the fault names the first byte that is not there), and past
// the top of the address space onto page 0, there or not. Each as a load
// through EBX, a POP, a store through EBX and a PUSH.
TEST(Cpu, AccessesAtPageEdges)
{
    struct Case {
        uint32_t address;
        uint32_t second_page; // mapped beside the first, or 1: none
        const char* fault;    // the address the fault names, or null: the access goes through
    };
    const Case cases[] = {
        {0x5FFE, 0x6000, nullptr},
        {0x5FFE, 1, "00006000"},
        {0x5FFF, 1, "00006000"},
        {0xFFFFFFFE, 0, nullptr},
        {0xFFFFFFFE, 1, "00000000"},
        {0x7FFFFFFC, 1, "7ffffffc"}, // nothing mapped
    };
    struct Access {
        std::vector<uint8_t> code;
        bool write;
    };
    const Access accesses[] = {
        {{0x8B, 0x03}, false}, // MOV EAX,[EBX]
        {{0x58}, false},       // POP EAX
        {{0x89, 0x03}, true},  // MOV [EBX],EAX
        {{0x50}, true},        // PUSH EAX
    };
    for (const Case& c : cases) {
        for (const Access& access : accesses) {
            SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << int(access.code[0]));
            Machine m;
            if (c.address != 0x7FFFFFFC)
                m.memory.map(c.address & ~0xFFFu, 0x1000);
            if (c.second_page != 1)
                m.memory.map(c.second_page, 0x1000);
            const uint32_t value = 0x44332211;
            if (c.fault == nullptr && !access.write)
                for (uint32_t k = 0; k < 4; ++k)
                    m.memory.write8(c.address + k, static_cast<uint8_t>(value >> 8 * k));
            m.cpu.regs[EAX] = access.write ? value : 0;
            m.cpu.regs[EBX] = c.address;
            const uint32_t esp = access.code[0] == 0x50 ? c.address + 4 : c.address;
            m.cpu.regs[ESP] = esp;
            m.code(access.code);
            if (c.fault) {
                EXPECT_EQ(m.cpu.run(1), RunResult::Error);
                EXPECT_EQ(m.cpu.error, std::string("page fault at ") + c.fault + (access.write ? " (write)" : " (read)") +
                                           " by the instruction at 0000:00010000");
                EXPECT_EQ(m.cpu.eip, Machine::code_base);
                EXPECT_EQ(m.cpu.instructions, 0u);
                if (!access.write) {
                    EXPECT_EQ(m.cpu.regs[ESP], esp) << "a faulting POP leaves ESP";
                } else if (c.second_page == 1 && c.address != 0x7FFFFFFC) {
                    for (uint32_t k = c.address; (k & 0xFFF) != 0; ++k)
                        EXPECT_EQ(m.memory.read8(k), 0u) << "a store onto a page not there changes nothing";
                }
            } else {
                EXPECT_EQ(m.cpu.run(1), RunResult::Budget);
                EXPECT_EQ(m.cpu.regs[EAX], value);
                for (uint32_t k = 0; k < 4; ++k)
                    EXPECT_EQ(m.memory.read8(c.address + k), static_cast<uint8_t>(value >> 8 * k)) << k;
            }
        }
    }
}

// The processor's own writes to pages whose writes must be seen: a write
// notice counts them, tracking keeps the page as it was first, and both
// let the writes after them through untouched. Each write is made at a
// page's end, reaching into the page watched, and past the top of the
// address space onto page 0.
TEST(Cpu, WritesThatMustBeSeenAreSeen)
{
    for (const uint32_t address : {Machine::data_base + 0xFFE, 0xFFFFFFFEu}) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        Machine m;
        m.memory.map(0, 0x1000);
        m.memory.map(0xFFFFF000, 0x1000);
        const uint32_t watched = (address + 4) >> 12 & 0xFFFFF;
        m.cpu.regs[EBX] = address;
        m.code({0x89, 0x03, 0x89, 0x03, 0x89, 0x03, 0x89, 0x03}); // MOV [EBX],EAX four times

        m.memory.notice_writes(watched);
        m.cpu.regs[EAX] = 0x44332211;
        ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
        EXPECT_EQ(m.memory.noticed_writes, 1u);
        m.cpu.regs[EAX] = 0x88776655;
        ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
        EXPECT_EQ(m.memory.noticed_writes, 1u) << "the notice ended with the first write";
        EXPECT_EQ(m.memory.read32(address), 0x88776655u);

        PageCopies copies;
        m.memory.track_writes(&copies);
        m.cpu.regs[EAX] = 0xCCBBAA99;
        ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
        m.memory.track_writes(nullptr);
        ASSERT_EQ(copies.count(watched), 1u);
        EXPECT_EQ(load16(copies.at(watched).get()), 0x8877u) << "the page as it was before";
        m.cpu.regs[EAX] = 0x1;
        ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
        EXPECT_EQ(load16(copies.at(watched).get()), 0x8877u) << "tracking is off";
        EXPECT_EQ(m.memory.read32(address), 0x1u);
    }
}

// A page shown at a second address, then taken away, then shown from
// elsewhere: the processor reads what is there each time.
TEST(Cpu, ReadsFollowPagesMovedUnderThem)
{
    Machine m;
    m.memory.write32(Machine::data_base + 0x10, 0x1234);
    m.memory.write32(Machine::data_base + 0x1010, 0x5678);
    m.cpu.regs[EBX] = 0xA0010;
    m.code({0x8B, 0x03, 0x8B, 0x03, 0x8B, 0x03}); // MOV EAX,[EBX] three times
    m.memory.set_page(0xA0, m.memory.page_table()[Machine::data_base >> 12]);
    ASSERT_EQ(m.cpu.run(1), RunResult::Budget);
    EXPECT_EQ(m.cpu.regs[EAX], 0x1234u);
    m.memory.set_page(0xA0, nullptr);
    EXPECT_EQ(m.cpu.run(1), RunResult::Error);
    EXPECT_EQ(m.cpu.error, "page fault at 000a0010 (read) by the instruction at 0000:00010002");
    m.memory.set_page(0xA0, m.memory.page_table()[(Machine::data_base >> 12) + 1]);
    ASSERT_EQ(m.cpu.run(2), RunResult::Budget);
    EXPECT_EQ(m.cpu.regs[EAX], 0x5678u);
    m.memory.write32(0xA0010, 0x9ABC);
    EXPECT_EQ(m.memory.read32(Machine::data_base + 0x1010), 0x9ABCu) << "one page, two addresses";
}

// A page shown at two addresses (the VGA window and video memory), written
// through one and read through the other in turn, by the processor and by
// the host, with a write notice on both as the frame output keeps: each
// side sees the other's bytes, and the first write is noticed.
TEST(Cpu, BothShowingsOfAPageSeeEachOthersWrites)
{
    Machine m;
    const uint32_t bank = Machine::data_base, window = 0xA0000;
    m.memory.set_page(window >> 12, m.memory.page_table()[bank >> 12]);
    m.code({0x89, 0x03, 0x8B, 0x01}); // MOV [EBX],EAX; MOV EAX,[ECX]
    for (uint32_t round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool into_window = round % 2 == 0;
        const uint32_t to = (into_window ? window : bank) + 4 * round;
        const uint32_t from = (into_window ? bank : window) + 4 * round;
        m.memory.notice_writes(bank >> 12);
        m.memory.notice_writes(window >> 12);
        const uint64_t noticed = m.memory.noticed_writes;
        m.cpu.eip = Machine::code_base;
        m.cpu.regs[EAX] = 0x1000 + round;
        m.cpu.regs[EBX] = to;
        m.cpu.regs[ECX] = from;
        ASSERT_EQ(m.cpu.run(2), RunResult::Budget) << m.cpu.error;
        EXPECT_EQ(m.cpu.regs[EAX], 0x1000 + round);
        EXPECT_EQ(m.memory.noticed_writes, noticed + 1);
        m.memory.write32(from + 0x100, round);
        EXPECT_EQ(m.memory.read32(to + 0x100), round);
        EXPECT_EQ(m.memory.read32(from), 0x1000 + round);
    }
    m.memory.set_page(window >> 12, nullptr);
    for (uint32_t round = 0; round < 6; ++round)
        EXPECT_EQ(m.memory.read32(bank + 4 * round), 0x1000 + round) << "the bytes stay with the page";
}

// A read across two pages side by side that show the same bytes. Linux maps
// the bytes at both; Windows holds them at one address at a time, so the
// access can never be met there: it ends as a page fault rather than moving
// the bytes to and fro for ever.
TEST(Cpu, AReadAcrossTwoShowingsOfOnePageEnds)
{
    Machine m;
    const uint32_t first = Machine::data_base + 0x1000;
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44}; // at the page's end, then at its start
    for (unsigned k = 0; k < 4; ++k)
        m.memory.write8(Machine::data_base + (0xFFE + k) % page_size, bytes[k]);
    m.memory.set_page(first >> 12, m.memory.page_table()[Machine::data_base >> 12]);
    m.memory.set_page((first >> 12) + 1, m.memory.page_table()[Machine::data_base >> 12]);
    m.cpu.regs[EBX] = first + 0xFFE;
    m.code({0x8B, 0x03}); // MOV EAX,[EBX]
#if QLN_FLAT_MEMORY && defined(_WIN32)
    EXPECT_EQ(m.cpu.run(1), RunResult::Error);
    EXPECT_EQ(m.cpu.error.rfind("page fault at ", 0), 0u) << m.cpu.error;
#else
    ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
    EXPECT_EQ(m.cpu.regs[EAX], 0x44332211u) << "the last two bytes of the page, then its first two";
#endif
    EXPECT_EQ(m.memory.read16(Machine::data_base + 0xFFE), 0x2211u) << "the bytes stay as they were";
    EXPECT_EQ(m.memory.read16(Machine::data_base), 0x4433u);
}

TEST(Cpu, CodeRunsAcrossPages)
{
    Machine m;
    m.cpu.eip = Machine::code_base + 0xFFE;
    m.code({0xB8, 0x01, 0x02, 0x03, 0x04, 0x40}); // MOV EAX, imm32 across the page; INC EAX
    EXPECT_EQ(m.cpu.run(2), RunResult::Budget);
    EXPECT_EQ(m.cpu.regs[EAX], 0x04030202u);
}

TEST(Cpu, PrefixesStack)
{
    Machine m;
    m.cpu.regs[ESI] = 0x12340000 | 0x0010; // SI = 0x10
    m.cpu.regs[EDI] = 0x56780000 | 0x0020;
    m.cpu.regs[ECX] = 0xABCD0002;          // CX = 2
    m.cpu.seg[DS].base = m.cpu.seg[ES].base = Machine::data_base;
    m.memory.write32(Machine::data_base + 0x10, 0x11112222);
    m.code({0x66, 0x66, 0x67, 0xF3, 0xA5}); // REP MOVSW with 16-bit addressing
    EXPECT_EQ(m.cpu.run(1), RunResult::Budget);
    EXPECT_EQ(m.cpu.instructions, 1u);
    EXPECT_EQ(m.memory.read32(Machine::data_base + 0x20), 0x11112222u);
    EXPECT_EQ(m.cpu.regs[ECX], 0xABCD0000u);
    EXPECT_EQ(m.cpu.regs[ESI], 0x12340014u);
    EXPECT_EQ(m.cpu.regs[EDI], 0x56780024u);
}

TEST(Cpu, SegmentLoadsReadTheDescriptorTable)
{
    Machine m;
    m.cpu.descriptor_table = Machine::data_base;
    // Descriptor 1: base 0x12345678.
    const uint8_t d[8] = {0xFF, 0xFF, 0x78, 0x56, 0x34, 0x92, 0xCF, 0x12};
    m.memory.write_block(Machine::data_base + 8, d, 8);
    m.cpu.load_segment(FS, 0x0F);
    EXPECT_EQ(m.cpu.seg[FS].base, 0x12345678u);
    EXPECT_EQ(m.cpu.seg[FS].selector, 0x0F);
    m.cpu.load_segment(GS, 0x0B);
    EXPECT_EQ(m.cpu.seg[GS].base, 0x12345678u);
    m.cpu.descriptor_table = 0x90000000; // unmapped: selectors 0..3 never read it
    m.cpu.load_segment(ES, 3);
    EXPECT_EQ(m.cpu.seg[ES].base, 0u);
    EXPECT_THROW(m.cpu.load_segment(ES, 8), PageFault);
}

TEST(Cpu, DeliverInterrupt)
{
    Machine m;
    m.cpu.eflags = 0x2;
    const uint32_t esp = m.cpu.regs[ESP];
    EXPECT_FALSE(m.cpu.deliver_interrupt(0x10100, 0));
    EXPECT_EQ(m.cpu.regs[ESP], esp);

    m.cpu.eflags = 0x302; // IF and TF
    m.cpu.seg[CS].selector = 0;
    m.cpu.eip = 0x10050;
    EXPECT_TRUE(m.cpu.deliver_interrupt(0x10100, 0));
    EXPECT_EQ(m.cpu.eip, 0x10100u);
    EXPECT_EQ(m.cpu.eflags & 0x300, 0u);
    EXPECT_EQ(m.memory.read32(esp - 4), 0x302u);
    EXPECT_EQ(m.memory.read32(esp - 12), 0x10050u);
    m.code({0xCF}); // IRET
    m.cpu.run(1);
    EXPECT_EQ(m.cpu.eip, 0x10050u);
    EXPECT_EQ(m.cpu.eflags, 0x302u);
    EXPECT_EQ(m.cpu.regs[ESP], esp);
}

TEST(Cpu, ClockWatchCountsCloseAccesses)
{
    Machine m;
    m.cpu.watch_address = Machine::data_base + 0x40;
    m.cpu.watch_gap = 3;
    // MOV EAX,[disp32]; NOP; MOV EAX,[moffs]; NOP x5; MOV EAX,[disp32]
    m.code({0x8B, 0x05, 0x40, 0x00, 0x02, 0x00, 0x90, 0xA1, 0x40, 0x00, 0x02, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90,
            0x8B, 0x05, 0x40, 0x00, 0x02, 0x00});
    m.cpu.run(3);
    EXPECT_EQ(m.cpu.watch_count, 2u);
    m.cpu.run(6);
    EXPECT_EQ(m.cpu.watch_count, 1u) << "more than the gap apart: counting starts again";
    m.cpu.eip = Machine::code_base + 0x100;
    m.code({0x8B, 0x40, 0x40}); // MOV EAX,[EAX+0x40]: not a bare displacement
    m.cpu.regs[EAX] = Machine::data_base;
    m.cpu.run(1);
    EXPECT_EQ(m.cpu.watch_count, 1u);
}

TEST(Cpu, InterruptsAndPortsReachTheHost)
{
    Machine m;
    m.cpu.regs[EDX] = 0x3C8;
    m.code({0xCD, 0x21, 0xE4, 0x60, 0xEE, 0x66, 0xED, 0xCC});
    m.cpu.run(5);
    ASSERT_EQ(m.host.interrupts, (std::vector<uint8_t>{0x21, 3}));
    EXPECT_EQ(m.host.interrupt_eips[0], Machine::code_base + 2) << "EIP after the INT";
    EXPECT_EQ(m.cpu.regs[EAX] & 0xFFFF, 0xA5C8u);
    ASSERT_EQ(m.host.port_writes.size(), 1u);
    EXPECT_EQ(m.host.port_writes[0].port, 0x3C8);
    EXPECT_EQ(m.host.port_writes[0].value, 0x60u);
}

} // namespace
} // namespace qln::machine

namespace qln::machine {
namespace {

// 16-bit addressing forms (the host cannot run them in its 64-bit mode):
// BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP or disp16, BX; sums wrap at 16
// bits; BP-based forms default to SS.
TEST(Cpu, SixteenBitAddressing)
{
    struct Form {
        uint16_t base, index;
        bool stack;
    };
    const uint16_t bx = 0xFFF0, si = 0x0020, di = 0x0140, bp = 0x0380;
    const Form forms[8] = {{bx, si, false}, {bx, di, false}, {bp, si, true}, {bp, di, true},
                           {si, 0, false},  {di, 0, false},  {bp, 0, true},  {bx, 0, false}};
    for (uint8_t mod = 0; mod < 3; ++mod)
        for (uint8_t rm = 0; rm < 8; ++rm) {
            SCOPED_TRACE("mod " + std::to_string(mod) + " rm " + std::to_string(rm));
            Machine m;
            m.memory.map(0x50000, 0x20000);
            m.cpu.seg[DS].base = 0x50000;
            m.cpu.seg[SS].base = 0x60000;
            m.cpu.regs[EBX] = 0xAAAA0000 | bx;
            m.cpu.regs[ESI] = 0xBBBB0000 | si;
            m.cpu.regs[EDI] = 0xCCCC0000 | di;
            m.cpu.regs[EBP] = 0xDDDD0000 | bp;
            m.cpu.regs[EAX] = 0x600DF00D;
            std::vector<uint8_t> code = {0x67, 0x89, static_cast<uint8_t>(mod << 6 | rm)};
            uint16_t disp = 0;
            bool stack = forms[rm].stack;
            uint16_t offset = static_cast<uint16_t>(forms[rm].base + forms[rm].index);
            if (mod == 0 && rm == 6) {
                disp = 0x1234;
                offset = disp;
                stack = false;
                code.push_back(0x34);
                code.push_back(0x12);
            } else if (mod == 1) {
                disp = 0xFFFC; // -4
                code.push_back(0xFC);
            } else if (mod == 2) {
                disp = 0x8001;
                code.push_back(0x01);
                code.push_back(0x80);
            }
            if (!(mod == 0 && rm == 6))
                offset = static_cast<uint16_t>(offset + disp);
            m.code(code);
            ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
            EXPECT_EQ(m.memory.read32((stack ? 0x60000u : 0x50000u) + offset), 0x600DF00Du);
        }
}

TEST(Cpu, HooksOnManyPagesAndAddresses)
{
    Machine m;
    m.memory.map(0x100000, 0x10000);
    std::vector<uint32_t> seen;
    // A chain of short jumps through sixteen pages, a hook on every landing.
    for (uint32_t p = 0; p < 16; ++p) {
        const uint32_t at = 0x100000 + p * 0x1000 + 0x10 * p;
        const uint32_t next = at + 0x1000 + 0x10;
        m.memory.write8(at, 0xE9);
        m.memory.write32(at + 1, next - (at + 5));
        m.cpu.add_hook(at, [&seen, at](Cpu&) { seen.push_back(at); });
        m.cpu.add_hook(at + 1, [&seen](Cpu&) { seen.push_back(0); }); // never reached: mid-instruction
    }
    m.cpu.eip = 0x100000;
    m.cpu.run(16);
    ASSERT_EQ(seen.size(), 16u);
    for (uint32_t p = 0; p < 16; ++p)
        EXPECT_EQ(seen[p], 0x100000 + p * 0x1000 + 0x10 * p);
}

} // namespace
} // namespace qln::machine
