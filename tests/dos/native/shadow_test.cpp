// Shadow execution on small pieces of game code in a started machine: the
// replace and shadow modes, the comparison's messages and limits, the
// time-out and the report.
#include "dos/native/shadow.h"

#include "dos/dos_machine.h"
#include "tests/dos/le_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace qln::dos {
namespace {

using namespace machine;
using Bytes = std::vector<uint8_t>;

// Hand-encoded x86 routines are written into a freshly started machine, a native counterpart is
// registered for each with Shadow, and a small caller runs until HLT. The checks then read
// registers, memory, the per-function counters, the logged lines and whether write tracking has
// been switched off again. In replace mode the native's effects stand unless it gives up; in
// shadow mode the game's effects stand and the native's are only compared with them. Code is
// placed by link address, and the bias is added wherever memory or EIP is touched. Tests that loop
// over cases call SetUp() again, so each case starts from the same state.
constexpr uint32_t bias = DosMachine::load_bias;
constexpr uint32_t caller = 0x10800;   // link addresses
constexpr uint32_t function = 0x11000;
constexpr uint32_t second = 0x11100;
constexpr uint32_t data = 0x30000;

// A few instructions, encoded by hand.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Low byte first, as x86 stores immediates and displacements: 0x11223344 becomes 44 33 22 11.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The instruction holds an absolute address, so the bias must be encoded in it; the other helpers
// that take no address need none.
Bytes mov_mem32(uint32_t link, uint32_t v) { return Bytes{0xC7, 0x05} + le32(bias + link) + le32(v); }
Bytes mov_mem8(uint32_t link, uint8_t v) { return Bytes{0xC6, 0x05} + le32(bias + link) + Bytes{v}; }
Bytes mov_eax(uint32_t v) { return Bytes{0xB8} + le32(v); }
Bytes mov_ecx(uint32_t v) { return Bytes{0xB9} + le32(v); }
Bytes mov_edx(uint32_t v) { return Bytes{0xBA} + le32(v); }
Bytes push(uint32_t v) { return Bytes{0x68} + le32(v); }
// game_function further down is built from ret during static initialisation, which runs from top
// to bottom within a file, so these must stay above it.
const Bytes ret = {0xC3}, hlt = {0xF4}, stc = {0xF9}, pop_ecx = {0x59};
// The displacement counts from the end of the five-byte instruction. From 0x10810 to 0x11000 it is
// 0x11000 - 0x10815 = 0x7EB; a backward call wraps to a large unsigned value, which is the right
// encoding. Both addresses are link addresses, so the bias cancels out, but from_link must be
// exactly where the call is placed.
Bytes call(uint32_t from_link, uint32_t to_link) { return Bytes{0xE8} + le32(to_link - (from_link + 5)); }

class ShadowTest : public ::testing::Test {
protected:
    // Also called from inside tests to get a new machine. Everything a test has set up is lost
    // then: code, registers, registered functions and logged lines.
    void SetUp() override
    {
        // The shadow refers to the machine, so it goes first. The member order below gives the
        // same sequence on destruction.
        shadow.reset();
        machine.reset();
        lines.clear();
        test::LeImage image;
        image.objects.push_back({0x10000, 0x10000, 0x2005, {Bytes(16, 0x90)}});
        image.objects.push_back({0x20000, 0x20000, 0x2003, {}});
        // Objects are numbered from 1, so this is the second one, which also holds the data
        // address the tests write to.
        image.stack_object = 2;
        image.stack_offset = 0x2000;
        test::write_file(dir / "STTNG.OVL", image.build());
        DosMachine::Config config;
        config.program = dir / "STTNG.OVL";
        config.save_dir = dir / "save";
        machine = std::make_unique<DosMachine>(std::move(config));
        machine->start();
        shadow = std::make_unique<Shadow>(*machine);
        shadow->log = [this](const std::string& line) { lines.push_back(line); };
    }

    void code(uint32_t link, const Bytes& bytes)
    {
        machine->memory.write_block(bias + link, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // The caller: ECX 7, EDX 9, carry set, one argument, the call, then HLT.
    void call_once(uint32_t target = function, uint32_t argument = 3)
    {
        // The call sits at offset 16: three five-byte instructions and the one-byte STC come
        // before it. Changing anything in front of it means changing that offset too. POP ECX
        // removes the argument, so ECX ends up holding it when the function returns with a plain
        // RET.
        code(caller, mov_ecx(7) + mov_edx(9) + push(argument) + stc + call(caller + 16, target) + pop_ecx + hlt);
        run_from(caller);
    }
    // ASSERT_EQ leaves only this helper, not the test that called it, so a failed run is recorded
    // and the test's later checks still execute.
    void run_from(uint32_t link)
    {
        machine->cpu.eip = bias + link;
        ASSERT_EQ(machine->cpu.run(100000), RunResult::Halted) << machine->cpu.error;
    }
    uint32_t data32(uint32_t offset = 0) { return machine->memory.read32(bias + data + offset); }
    // Entries are looked up by link address without the bias, the same value that was given to
    // add().
    const Shadow::Entry& entry(uint32_t link = function) { return shadow->entries().at(link); }

    test::TempDir dir;
    std::unique_ptr<DosMachine> machine;
    std::unique_ptr<Shadow> shadow;
    std::vector<std::string> lines;
};

// The game's function: writes 0x11223344 to data and returns 5.
const Bytes game_function = mov_mem32(data, 0x11223344) + mov_eax(5) + ret;

// Matches game_function in both its write and its result, so a comparison of the two finds no
// difference.
uint64_t writes_like_the_game(NativeCall& call)
{
    write32(*call.guest, call.at(data), 0x11223344);
    return 5;
}

TEST_F(ShadowTest, ReplaceThatGivesUpLeavesEverythingAsTheGameWouldHaveIt)
{
    struct Case {
        const char* name;
        NativeFunction native;
    };
    // Each native writes a byte before giving up, so there is something to discard. The last one
    // even returns normally with 77: the write outside mapped memory alone must make the call
    // count as not handled.
    const Case cases[] = {
        {"not handled", [](NativeCall& c) -> uint64_t { c.guest->write8(c.at(data), 0xEE); throw NotHandled{"x"}; }},
        {"page fault", [](NativeCall& c) -> uint64_t { c.guest->write8(c.at(data), 0xEE); return c.guest->read8(0x7000000); }},
        {"write to an unmapped page", [](NativeCall& c) -> uint64_t { c.guest->write8(c.at(data), 0xEE); c.guest->write8(0x7000000, 1); return 77; }},
    };
    // What the game's own code leaves: the reference.
    code(function, game_function);
    call_once();
    // Taken after the caller's HLT with no function registered, so it covers the whole path
    // through the call and back.
    const auto reference_regs = machine->cpu.regs;
    const uint32_t reference_eflags = machine->cpu.eflags, reference_eip = machine->cpu.eip;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        code(function, game_function);
        // The signature gives the number of arguments, the result size (0 none, 1 EAX, 2 EDX:EAX)
        // and whether the function pops its own arguments.
        shadow->add(function, "f", {1, 1, false}, c.native, ShadowMode::Replace);
        call_once();
        EXPECT_EQ(machine->cpu.regs, reference_regs);
        EXPECT_EQ(machine->cpu.eflags, reference_eflags);
        EXPECT_EQ(machine->cpu.eip, reference_eip);
        EXPECT_EQ(data32(), 0x11223344u);
        EXPECT_EQ(entry().calls, 1u);
        EXPECT_EQ(entry().not_handled, 1u);
        EXPECT_EQ(entry().replaced, 0u);
    }
}

TEST_F(ShadowTest, ReplaceAppliesWritesAndResultAndReturnsForTheGame)
{
    struct Case {
        Signature signature;
        // With ESP at S before the caller runs, the push and the call bring it to S - 8. A plain
        // return gives S - 4 and POP ECX reads the argument 3, ending at S. When the callee pops
        // its argument the return already gives S, so the POP reads the dword there, 0x700000, and
        // ends at S + 4.
        uint32_t eax, edx, ecx, esp_change; // after the caller's POP ECX, against ESP before the call
    };
    const Case cases[] = {
        {{1, 0, false}, 0, 9, 3, 0},                   // no result: EAX as the caller left it (0)
        {{1, 1, false}, 0x11223344, 9, 3, 0},          // EAX only
        {{1, 2, false}, 0x11223344, 0xAABBCCDD, 3, 0}, // EDX:EAX
        {{1, 1, true}, 0x11223344, 9, 0x700000, 4},    // RET 4: the caller's POP takes the next dword
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature.result + 10 * c.signature.callee_pops);
        SetUp();
        code(function, game_function);
        // The caller loads ECX and EDX but not EAX, so the case without a result needs a known
        // value here.
        machine->cpu.regs[EAX] = 0;
        const uint32_t esp = machine->cpu.regs[ESP];
        shadow->add(function, "f", c.signature, [](NativeCall& call) -> uint64_t {
            // A different address from the one game_function writes, so memory shows which of the
            // two ran.
            call.guest->write8(call.at(data + 8), 0x5A);
            return 0xAABBCCDD11223344ull;
        }, ShadowMode::Replace);
        call_once();
        EXPECT_EQ(machine->cpu.regs[EAX], c.eax);
        EXPECT_EQ(machine->cpu.regs[EDX], c.edx);
        EXPECT_EQ(machine->cpu.regs[ECX], c.ecx);
        EXPECT_EQ(machine->cpu.regs[ESP], esp + c.esp_change);
        EXPECT_TRUE(machine->cpu.eflags & flag::CF) << "flags untouched";
        EXPECT_EQ(data32(), 0u) << "the game's code did not run";
        EXPECT_EQ(machine->memory.read8(bias + data + 8), 0x5A);
        EXPECT_EQ(entry().replaced, 1u);
    }
}

TEST_F(ShadowTest, ShadowComparesResultAndWrites)
{
    struct Case {
        const char* name;
        Bytes game;
        NativeFunction native;
        const char* line; // empty: no difference
    };
    const Case cases[] = {
        {"same", game_function, writes_like_the_game, ""},
        {"a write of the value already there", mov_eax(5) + ret,
         [](NativeCall& c) -> uint64_t { c.guest->write8(c.at(data), 0); return 5; }, ""},
        {"the stack frame and the arguments", Bytes{0x55, 0x89, 0x44, 0x24, 0x08, 0x5D} + mov_eax(5) + ret, // push ebp; mov [esp+8],eax; pop ebp
         [](NativeCall& c) -> uint64_t { c.guest->write8(c.esp - 0x100, 1); c.guest->write8(c.esp + 4, 2); return 5; }, ""},
        {"every kind of message, in order",
         mov_mem8(data, 0x11) + mov_mem8(data + 1, 0x22) + mov_eax(5) + ret,
         [](NativeCall& c) -> uint64_t {
             c.guest->write8(c.at(data), 0x10);
             c.guest->write8(c.at(data + 4), 0x44);
             c.guest->write8(c.at(data + 0x100), 0x55);
             // Messages print link addresses, so this address, which lies below the bias, wraps
             // round to ff010010. Its real address is lower than that of data, which is why it is
             // listed before 00030004. In shadow mode such a write is a reported difference, while
             // in replace mode it makes the call not handled.
             c.guest->write8(0x7000010, 0x66);
             return 6;
         },
         "native f differs from the original (args 3 700000 0 0): returned 6, the original 5; "
         "00030000: original wrote 11, native 10; 00030001: original wrote 22, native did not write; "
         "ff010010: native wrote 66 outside the game's memory; 00030004: native wrote 44, original left 00; "
         "00030100: native wrote 55, original left 00"},
        {"eight differences: six shown and the count",
         mov_mem32(data, 0x01020304) + mov_mem32(data + 4, 0x05060708) + mov_eax(5) + ret,
         [](NativeCall&) -> uint64_t { return 5; },
         "native f differs from the original (args 3 700000 0 0): 00030000: original wrote 04, native did not write; "
         "00030001: original wrote 03, native did not write; 00030002: original wrote 02, native did not write; "
         "00030003: original wrote 01, native did not write; 00030004: original wrote 08, native did not write; "
         "00030005: original wrote 07, native did not write; ... (8 differences)"},
        {"result in EDX", mov_edx(1) + mov_eax(5) + ret, [](NativeCall&) -> uint64_t { return 0x200000005ull; },
         "native f differs from the original (args 3 700000 0 0): returned edx 2, the original 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        code(function, c.game);
        // Only this case declares a two-register result. Its native returns 0x200000005: the low
        // half 5 agrees with EAX and the high half 2 differs from the game's EDX of 1.
        const bool two = std::string(c.name) == "result in EDX";
        shadow->add(function, "f", {1, two ? 2u : 1u, false}, c.native, ShadowMode::Shadow);
        call_once();
        EXPECT_EQ(entry().calls, 1u);
        EXPECT_EQ(machine->cpu.regs[EAX], 5u) << "the game's own result stays";
        if (*c.line) {
            EXPECT_EQ(entry().different, 1u);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_EQ(entry().same, 1u);
            // The streamed text is evaluated only when the check fails, and then lines has at
            // least one element, so lines[0] is not read from an empty vector.
            EXPECT_TRUE(lines.empty()) << lines[0];
        }
        // Write tracking must be off once the comparison has ended, whatever its outcome.
        EXPECT_EQ(machine->memory.tracking(), nullptr);
    }
}

// Each call is compared with what it found, whatever the calls before it
// wrote (the pages a call wrote are copied as the next starts): the second
// call's native writes another value, and the arguments are each call's.
TEST_F(ShadowTest, EveryCallIsComparedWithWhatItFound)
{
    code(function, Bytes{0xFF, 0x05} + le32(bias + data) + Bytes{0x8B, 0x44, 0x24, 0x04} + ret); // inc dword [data]; mov eax,[esp+4]
    int calls = 0;
    shadow->add(function, "f", {1, 1, false}, [&calls](NativeCall& c) -> uint64_t {
        // The game takes data from 0 to 1, 2 and 3. The native computes 1, then 1 + 2 = 3 against
        // the game's 2, then 2 + 1 = 3. The third call agrees only because it starts from the
        // game's 2 and not from the native's earlier 3.
        write32(*c.guest, c.at(data), read32(*c.guest, c.at(data)) + (++calls == 2 ? 2 : 1));
        // The native's ESP is the one at function entry, pointing at the return address, so the
        // first argument is four bytes above it.
        return read32(*c.guest, c.esp + 4);
    }, ShadowMode::Shadow);
    for (const uint32_t argument : {3u, 4u, 5u})
        call_once(function, argument);
    EXPECT_EQ(entry().same, 2u);
    EXPECT_EQ(entry().different, 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "native f differs from the original (args 4 700000 0 0): 00030000: original wrote 02, native 03");
    EXPECT_EQ(data32(), 3u);
}

TEST_F(ShadowTest, OutsideWorldNativeGivingUpAndFaults)
{
    struct Case {
        const char* name;
        Bytes game;
        NativeFunction native;
        // A pointer to member lets each case name the counter that has to go up.
        uint64_t Shadow::Entry::*counter;
    };
    // The first native's 99 differs from the game's 5, yet the call must count as outside world
    // and not as different. A native that faults does count as different, but without a logged
    // line.
    const Case cases[] = {
        {"INT 21h inside", Bytes{0xB4, 0x30, 0xCD, 0x21} + mov_eax(5) + ret, // mov ah,30h; int 21h
         [](NativeCall&) -> uint64_t { return 99; }, &Shadow::Entry::outside_world},
        {"not handled", game_function, [](NativeCall&) -> uint64_t { throw NotHandled{"x"}; }, &Shadow::Entry::not_handled},
        {"page fault", game_function, [](NativeCall& c) -> uint64_t { return c.guest->read8(0x7000000); },
         &Shadow::Entry::different},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        code(function, c.game);
        shadow->add(function, "f", {1, 1, false}, c.native, ShadowMode::Shadow);
        call_once();
        EXPECT_EQ(entry().*c.counter, 1u);
        // The sum shows that a call ends in exactly one of these outcomes.
        EXPECT_EQ(entry().same + entry().different + entry().outside_world + entry().not_handled, 1u);
        EXPECT_TRUE(lines.empty());
    }
}

TEST_F(ShadowTest, AtMostFiveLinesPerFunction)
{
    code(function, game_function);
    shadow->add(function, "f", {1, 1, false}, [](NativeCall&) -> uint64_t { return 6; }, ShadowMode::Shadow);
    for (int i = 0; i < 7; ++i)
        call_once();
    // The limit applies to the log lines only; the counter goes on.
    EXPECT_EQ(entry().different, 7u);
    EXPECT_EQ(lines.size(), 5u);
}

TEST_F(ShadowTest, RecursiveCallsAreNestedAndTheOuterReturnEndsTheComparison)
{
    // R(n): if n, R(n - 1); then add 1 to data.
    const Bytes body = Bytes{0x8B, 0x44, 0x24, 0x04, 0x85, 0xC0, 0x74, 0x0A, 0x48, 0x50} + // mov eax,[esp+4]; test; jz; dec; push
                       call(function + 10, function) + Bytes{0x83, 0xC4, 0x04} +        // call R; add esp,4
                       Bytes{0xFF, 0x05} + le32(bias + data) + ret;                        // inc dword [data]
    // The JZ at offset 6 skips ten bytes from offset 8 to the INC at 18: DEC and PUSH (2), the
    // call (5) and ADD ESP (3). The recursive call must therefore stay at offset 10, as its
    // displacement assumes.
    code(function, body);
    shadow->add(function, "R", {1, 0, false}, [](NativeCall& c) -> uint64_t {
        // Does the work of the whole recursion at once: for n = 2 it adds 2 + 1 = 3, as the game's
        // three levels do together. If the comparison ended at an inner return, the game would
        // have added less and the call would count as different.
        write32(*c.guest, c.at(data), read32(*c.guest, c.at(data)) + c.arg(1) + 1);
        return 0;
    }, ShadowMode::Shadow);
    call_once(function, 2);
    EXPECT_EQ(data32(), 3u);
    EXPECT_EQ(entry().calls, 3u);
    EXPECT_EQ(entry().nested, 2u);
    EXPECT_EQ(entry().same, 1u);
}

TEST_F(ShadowTest, ReplaceInsideAComparisonIsTrackedLikeTheGamesWrites)
{
    // The outer function calls the inner one, which runs natively.
    code(function, call(function, second) + ret);
    // Would leave 1 in data, so both the value and the outer comparison show whether the native
    // ran in its place.
    code(second, mov_mem32(data, 1) + ret);
    // The outer native returns 5, but the signature declares no result, so EAX is not compared.
    shadow->add(function, "outer", {1, 0, false}, writes_like_the_game, ShadowMode::Shadow);
    shadow->add(second, "inner", {0, 0, false}, [](NativeCall& c) -> uint64_t {
        write32(*c.guest, c.at(data), 0x11223344);
        return 0;
    }, ShadowMode::Replace);
    call_once();
    EXPECT_EQ(data32(), 0x11223344u);
    EXPECT_EQ(entry(second).replaced, 1u);
    EXPECT_EQ(entry(function).same, 1u);
}

TEST_F(ShadowTest, AGameFunctionThatNeverReturnsIsAbandonedAfterTwoSeconds)
{
    // The jump goes to itself at offset 1, not to the function's entry, so the loop does not look
    // like a new call and the report shows one.
    code(function, Bytes{0x90, 0xEB, 0xFE}); // nop; jmp $
    code(second, game_function);
    shadow->add(function, "stuck", {1, 1, false}, writes_like_the_game, ShadowMode::Shadow);
    shadow->add(second, "f", {1, 1, false}, writes_like_the_game, ShadowMode::Shadow);
    code(caller, push(3) + call(caller + 5, function));
    machine->cpu.eip = bias + caller;
    // Stops just short of the limit, where the comparison must still be waiting; the single step
    // after the loop crosses it.
    while (machine->game_time() < 1999) {
        machine->run_for(1, 1000);
        shadow->check_timeout();
    }
    EXPECT_EQ(entry().abandoned, 0u);
    machine->run_for(1, 1000);
    shadow->check_timeout();
    EXPECT_EQ(entry().abandoned, 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "native stuck: the original did not return within 2 s of game time; that call is not compared");
    EXPECT_EQ(machine->memory.tracking(), nullptr);

    // The next call of another function is compared as usual.
    machine->cpu.regs[ESP] += 8;
    call_once(second);
    EXPECT_EQ(entry(second).same, 1u);
    // Would be 1 if the abandoned comparison were still taken to be in progress.
    EXPECT_EQ(entry(second).nested, 0u);
    EXPECT_EQ(shadow->report(),
              "native stuck (11000, shadow): 1 calls, 0 same, 0 different, 1 skipped (outside world 0, nested 0, "
              "not handled 0, abandoned 1), 0 replaced\n"
              "native f (11100, shadow): 1 calls, 1 same, 0 different, 0 skipped (outside world 0, nested 0, "
              "not handled 0, abandoned 0), 0 replaced\n");
}

// RET 4: the comparison still ends at the game function's return, and the
// caller finds its stack as the game left it.
TEST_F(ShadowTest, ShadowOfAFunctionThatPopsItsArguments)
{
    code(function, mov_mem32(data, 0x11223344) + mov_eax(5) + Bytes{0xC2, 0x04, 0x00}); // ret 4
    shadow->add(function, "f", {1, 1, true}, writes_like_the_game, ShadowMode::Shadow);
    // Cleared so that the 5 checked below can only come from this call.
    machine->cpu.regs[EAX] = 0;
    const uint32_t esp = machine->cpu.regs[ESP];
    call_once();
    EXPECT_EQ(entry().calls, 1u);
    EXPECT_EQ(entry().same, 1u);
    EXPECT_TRUE(lines.empty()) << lines[0];
    EXPECT_EQ(machine->cpu.regs[ESP], esp + 4) << "the caller's POP took the dword above its argument";
    EXPECT_EQ(machine->cpu.regs[EAX], 5u);
    EXPECT_EQ(machine->memory.tracking(), nullptr);
    // A native that differs is still told apart.
    SetUp();
    code(function, mov_mem32(data, 0x11223344) + mov_eax(5) + Bytes{0xC2, 0x04, 0x00});
    shadow->add(function, "f", {1, 1, true}, [](NativeCall&) -> uint64_t { return 6; }, ShadowMode::Shadow);
    call_once();
    EXPECT_EQ(entry().different, 1u);
}

// A state put back while the game's function is being compared: what was in
// progress belongs to the state before, and leaves nothing behind.
TEST_F(ShadowTest, ARestoreDuringAComparisonCancelsIt)
{
    const std::filesystem::path state = dir / "before.state";
    // Saved before any test code is written, so restoring it also removes that code.
    machine->save_state(state);
    code(function, Bytes{0x90, 0xEB, 0xFE}); // nop; jmp $
    code(second, game_function);
    shadow->add(function, "stuck", {1, 1, false}, writes_like_the_game, ShadowMode::Shadow);
    shadow->add(second, "f", {1, 1, false}, writes_like_the_game, ShadowMode::Shadow);
    code(caller, push(3) + call(caller + 5, function));
    machine->cpu.eip = bias + caller;
    for (int i = 0; i < 100; ++i)
        machine->run_for(1, 1000);
    ASSERT_NE(machine->memory.tracking(), nullptr) << "the comparison is under way";
    machine->restore_state(state);
    // Called after the restore, and needed even though memory and registers are already back: the
    // pending comparison is the shadow's own state.
    shadow->cancel();
    EXPECT_EQ(machine->memory.tracking(), nullptr);
    // The code is part of the state: written again, then a compared call as usual.
    code(second, game_function);
    // The function is not added again, so this also shows that its hook outlasts the restore and
    // the cancel. ESP needs no correction here, since the restore put the registers back.
    call_once(second);
    EXPECT_EQ(entry(second).same, 1u);
    EXPECT_EQ(entry(second).nested, 0u);
    code(caller + 100, hlt);
    // Enough steps to pass the two-second limit, so a comparison left over from before the restore
    // would be abandoned and logged.
    for (int i = 0; i < 2100; ++i) {
        // EIP is set back to the HLT before every step, since execution would otherwise go on past
        // it.
        machine->cpu.eip = bias + caller + 100; // time passes, nothing runs
        machine->run_for(1, 1000);
        shadow->check_timeout();
    }
    EXPECT_EQ(entry().abandoned, 0u) << "nothing left to time out";
    EXPECT_TRUE(lines.empty()) << lines[0];
}

TEST_F(ShadowTest, OffInstallsNoHookAndIsNotReported)
{
    code(function, game_function);
    // The native's 6 would show in EAX if it ran. The entry still exists with mode Off, which is
    // why its call count can be read.
    shadow->add(function, "f", {1, 1, false}, [](NativeCall&) -> uint64_t { return 6; }, ShadowMode::Off);
    call_once();
    EXPECT_EQ(entry().calls, 0u);
    EXPECT_EQ(machine->cpu.regs[EAX], 5u);
    EXPECT_EQ(shadow->report(), "");
}

} // namespace
} // namespace qln::dos
