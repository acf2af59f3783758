// The hang watchdog and state reports, with short limits: one HANG line per
// stall and a whole hang.state, for a stall outside the emulation and for a
// time slice that blocks.
#include "app/log.h"
#include "app/watchdog.h"

#include "dos/state_reader.h"
#include "tests/app/small_machine.h"
#include "tests/support/temp_dir.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace qln {
namespace {

namespace fs = std::filesystem;

// The loop is three bytes: NOP at 0x8000000, then a two-byte JMP at 0x8000001 whose displacement
// of -3 leads back to the NOP. It never ends and passes 0x8000001 on each round, which is where
// the hook below waits.
std::unique_ptr<dos::DosMachine> jump_in_place(const test::TempDir& dir)
{
    return test::small_machine(dir, {0x90, 0xEB, 0xFD}); // NOP; JMP back
}

std::vector<std::string> log_lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Watchdog, OneReportPerStallWithAWholeStateFile)
{
    test::TempDir dir;
    open_log(dir / "quillon.log");
    auto machine = jump_in_place(dir);
    // The guard and the beat are shared with the watchdog, so both stand before it here and
    // outlive it.
    MachineGuard guard;
    std::atomic<uint64_t> beat{SDL_GetTicks()};
    HangWatchdog watchdog(beat, *machine, guard, dir / "save", 20, 400);
    watchdog.start();

    const auto healthy = [&](int ms) {
        const uint64_t until = SDL_GetTicks() + static_cast<uint64_t>(ms);
        while (SDL_GetTicks() < until) {
            {
                // The lock covers only the slice and its publishing. It is given up before the
                // sleep, so the watchdog gets a chance to take it between slices.
                std::lock_guard hold(guard.lock);
                machine->run_for(1, 1000);
                guard.publish(*machine);
            }
            beat = SDL_GetTicks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    healthy(150);
    // A stall outside the emulation (a modal box): the lock is free.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A fresh beat ends the first stall; without it the blocked slice below would be part of the
    // same stall and bring no second report.
    healthy(150);
    // A time slice that blocks: a hook that sleeps inside the processor's run.
    bool blocked = false;
    machine->cpu.add_hook(0x8000001, [&blocked](machine::Cpu&) {
        // The loop reaches this address many times in one slice, so the flag makes only the first
        // pass sleep.
        if (!blocked) {
            blocked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(650));
        }
    });
    {
        // The lock is held while the hook sleeps, so the machine can't be saved until the slice
        // returns.
        std::lock_guard hold(guard.lock);
        machine->run_for(1, 1000);
    }
    // The beat is still old here while the lock is free again; beating before this pause would end
    // the stall too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the watchdog saves now
    beat = SDL_GetTicks();
    healthy(100);
    // Stopped before the log is closed and counted, so that no line is written after the count.
    watchdog.stop();
    close_log();

    int hangs = 0, saved = 0;
    for (const std::string& line : log_lines(dir / "quillon.log")) {
        // The prefix takes only reports made before a full second had passed, though the first
        // stall lasts 1000 ms.
        if (line.rfind("HANG: no progress for 0.", 0) == 0) {
            ++hangs;
            EXPECT_NE(line.find("instructions, eax "), std::string::npos) << line;
        }
        if (line == "saved the machine state to save/hang.state")
            ++saved;
    }
    EXPECT_EQ(hangs, 2);
    EXPECT_EQ(saved, 2);
    // Both stalls save under the same name, so this reads the file left by the last save.
    const dos::MachineState state = dos::read_state(dir / "save" / "hang.state");
    EXPECT_EQ(state.selectors[machine::CS], 0x08);
    EXPECT_GE(state.eip, 0x8000000u);
}

TEST(Watchdog, ReportAndSave)
{
    test::TempDir dir;
    open_log(dir / "quillon.log");
    auto machine = jump_in_place(dir);
    report_and_save(*machine, dir / "save", "snapshot.state", "F12 snapshot");
    report_and_save(*machine, dir / "missing", "x.state", "window closed");
    close_log();
    const auto lines = log_lines(dir / "quillon.log");
    // Each call logs two lines, the report and then the outcome of the save. The third line, the
    // report for "window closed", is not compared.
    ASSERT_EQ(lines.size(), 4u);
    // The machine is started but has not run, so the program counter is still at the entry and the
    // registers are zero.
    EXPECT_EQ(lines[0], "F12 snapshot: eip 08000000, eax 00000000 ecx 00000000 esi 00000000 edi 00000000; last call "
                        "int 00 ax=0000 at 00000000; game time 0.0 s");
    EXPECT_EQ(lines[1], "saved the machine state to save/snapshot.state");
    EXPECT_EQ(lines[3], "could not save the state: cannot write " + dos::utf8(dir / "missing" / "x.state") +
                            ": No such file or directory")
        << "a file that could not be written is never announced as saved";
    EXPECT_TRUE(fs::exists(dir / "save" / "snapshot.state"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
} // namespace qln
