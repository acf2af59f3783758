// The native functions end to end: the stand-in game (random numbers,
// archive lookups and the script functions over generated scenes) under
// quillon-run with the native functions off, compared in shadow mode, and
// replacing the game's code; a deliberately different build; a program they
// are not for.
#include "tests/dos/quillon_run.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <regex>

namespace qln::test {
namespace {

namespace fs = std::filesystem;

// Checks the native functions by comparing whole runs of quillon-run. run_standin starts a game
// directory with a given native setting, report turns the resulting report lines into counters by
// function name, and the tests compare those counters, the console text and the instruction
// counts. In the first test the run without native functions is the reference for the later ones.
// The runs of a test share one TempDir, and with it the save directory.
struct ReportLine {
    std::string mode;
    uint64_t calls, same, different, skipped, outside, nested, not_handled, abandoned, replaced;
};

// The report lines by function name.
std::map<std::string, ReportLine> report(const MachineRun& m)
{
    std::map<std::string, ReportLine> lines;
    for (const std::string& line : m.native) {
        char name[64], mode[16];
        unsigned offset;
        ReportLine r;
        // The widths 63 and 15 leave room for the terminating zero in name and mode. A report line
        // fills 12 values: name, offset, mode and nine counters. A line such as "native rand
        // differs from ..." stops at the missing parenthesis after one value and is passed over.
        if (std::sscanf(line.c_str(),
                        "native %63s (%x, %15[a-z]): %" SCNu64 " calls, %" SCNu64 " same, %" SCNu64
                        " different, %" SCNu64 " skipped (outside world %" SCNu64 ", nested %" SCNu64
                        ", not handled %" SCNu64 ", abandoned %" SCNu64 "), %" SCNu64 " replaced",
                        name, &offset, mode, &r.calls, &r.same, &r.different, &r.skipped, &r.outside, &r.nested,
                        &r.not_handled, &r.abandoned, &r.replaced) == 12) {
            r.mode = mode;
            lines[name] = r;
        }
    }
    return lines;
}

MachineRun run_standin(const fs::path& game, const TempDir& dir, const std::string& natives)
{
    // Escape at once: the space scene is not for these tests.
    std::vector<std::string> arguments = {"--save", (dir / "save").string(), "--key", "1:0x01"};
    // An empty setting leaves the option out altogether, so the tool runs with its default.
    if (!natives.empty())
        arguments.insert(arguments.end(), {"--native", natives});
    arguments.push_back(game.string());
    return quillon_run(arguments);
}

TEST(StandIn, ShadowFindsNoDifferenceAndReplaceGivesTheSameOutputFaster)
{
    TempDir dir;
    const MachineRun off = run_standin(QLN_STANDIN_DIR, dir, "");
    ASSERT_EQ(off.status, 0) << off.stopped;
    EXPECT_NE(off.console.find("the stand-in game ends\n"), std::string::npos) << off.console;
    EXPECT_TRUE(off.native.empty());

    const MachineRun shadow = run_standin(QLN_STANDIN_DIR, dir, "*=shadow");
    EXPECT_EQ(shadow.console, off.console);
    EXPECT_EQ(shadow.instructions, off.instructions) << "shadow mode runs the game's own code";
    const auto compared = report(shadow);
    ASSERT_EQ(compared.size(), 8u);
    for (const auto& [name, r] : compared) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r.mode, "shadow");
        EXPECT_GT(r.same, 100u);
        EXPECT_EQ(r.different, 0u);
        // With different at 0, the compared calls are exactly the same ones: 500 calls with 120
        // nested and 3 not handled must show 377 same.
        EXPECT_EQ(r.same + r.nested + r.not_handled, r.calls) << "every call is compared unless nested or declined";
        // The counters are unsigned, so one check of the sum covers all three.
        EXPECT_EQ(r.outside + r.abandoned + r.replaced, 0u);
    }
    // Holds only if each call of Random makes exactly one nested call of rand, Random's own nested
    // calls included.
    EXPECT_EQ(compared.at("rand").nested, compared.at("Random").calls) << "Random draws through rand";
    EXPECT_GT(compared.at("Random").nested, 0u) << "the digit checks draw through Random";
    // The stand-in's declining cases: debug screen, no self object, walks, the
    // position test, the tricorder and an object loaded from disk.
    EXPECT_GE(compared.at("EvaluateCondition").not_handled, 6u);
    EXPECT_EQ(compared.at("ExecEncounter").not_handled, 1u) << "the debug screen";
    EXPECT_NE(off.console.find("conditions: 8000="), std::string::npos);

    const MachineRun replace = run_standin(QLN_STANDIN_DIR, dir, "*=replace");
    EXPECT_EQ(replace.console, off.console);
    // Integer arithmetic: if the reference took 1000 instructions, this run may take at most 749.
    EXPECT_LT(replace.instructions, off.instructions * 3 / 4);
    for (const auto& [name, r] : report(replace)) {
        SCOPED_TRACE(name);
        // Unlike in shadow mode, nested calls have no share in this sum: a call is either replaced
        // or declined.
        EXPECT_EQ(r.replaced + r.not_handled, r.calls);
        EXPECT_GT(r.replaced, 100u);
    }

    // One function alone, the rest left to the game.
    const auto only = report(run_standin(QLN_STANDIN_DIR, dir, "ZipFind=replace"));
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only.begin()->first, "ZipFind");
}

TEST(StandIn, ADeliberatelyDifferentFunctionIsReported)
{
    TempDir dir;
    // The last argument overwrites a value already in the environment, so an inherited setting
    // cannot win over the path compiled into the test.
    setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
    setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
    run_ok({QLN_SOURCE_DIR "/scripts/standin", "-D", "STANDIN_WRONG_RAND", "-D", "STANDIN_WRONG_SCRIPT",
            (dir / "wrong").string()});
    const MachineRun m = run_standin(dir / "wrong", dir, "*=shadow");
    ASSERT_EQ(m.status, 0) << m.stopped;
    // regex_match must cover the whole line, so a difference at a second address would fail here.
    // The returned values are optional because a call may differ in memory alone.
    const std::regex difference(
        "native (rand|Random) differs from the original \\(args( [0-9a-f]+){4}\\): "
        "(returned [0-9a-f]+, the original [0-9a-f]+; )?001687f4: original wrote [0-9a-f]{2}, native [0-9a-f]{2}");
    // The second form covers a byte that only the native function wrote, where 02 was already in
    // memory.
    const std::regex trigger("native ExecTrigger differs from the original \\(args( [0-9a-f]+){4}\\): "
                             "[0-9a-f]{8}: (original wrote 02, native 01|native wrote 01, original left 02)");
    std::map<std::string, int> logged;
    for (const std::string& line : m.native)
        if (line.find(" differs ") != std::string::npos) {
            // "native " is 7 characters long: in "native rand differs" the next space is at 11,
            // which leaves 4 characters, "rand".
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            if (name == "rand" || name == "Random") {
                EXPECT_TRUE(std::regex_match(line, difference)) << line;
            } else if (name == "ExecTrigger") {
                EXPECT_TRUE(std::regex_match(line, trigger)) << line;
            }
            ++logged[name];
        }
    // The log stops at five lines for a function, while the report's counter goes on; the checks
    // on different below rely on that.
    EXPECT_EQ(logged["rand"], 5) << "five lines, no more";
    EXPECT_EQ(logged["Random"], 5);
    EXPECT_EQ(logged["ExecTrigger"], 5);
    const auto r = report(m);
    // Every call that is not nested must differ: 500 calls with 120 nested give 380.
    EXPECT_EQ(r.at("rand").different, r.at("rand").calls - r.at("rand").nested);
    EXPECT_EQ(r.at("Random").different, r.at("Random").calls - r.at("Random").nested);
    EXPECT_GT(r.at("ExecTrigger").different, 0u);
    EXPECT_EQ(r.at("ZipFind").different, 0u);
    EXPECT_EQ(r.at("ExecBeamDown").different, 0u);
}

TEST(StandIn, OtherProgramsGetNoNativeFunctions)
{
    TempDir dir;
    const MachineRun m = quillon_run({"--save", (dir / "save").string(), "--native", "*=replace", QLN_DEMO_PROGRAM,
                                      "--time", "200"});
    // Comparing the whole vector also proves that no report line follows the notice.
    EXPECT_EQ(m.native, std::vector<std::string>{"native functions: off (they are written for the English 1.01a program)"});
}

TEST(StandIn, BadNativeOptionsAreRefused)
{
    // In turn: no mode, an unknown mode, an unknown function and an empty name.
    for (const char* option : {"rand", "rand=on", "Srand=shadow", "=shadow"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(quillon_run({"--native", option, QLN_STANDIN_DIR}).status, 2);
    }
    EXPECT_EQ(quillon_run({"--hires3d", "1", QLN_STANDIN_DIR}).status, 2);
}

} // namespace
} // namespace qln::test
