// The game runs in time slices up to the turn's target and no further; a
// stopped game runs no more; the automatic CPU speed is tuned by what ran.
#include "app/time_slices.h"

#include "tests/app/small_machine.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(TimeSlices, UpToTheTargetAndNoFurther)
{
    ASSERT_TRUE(SDL_Init(0)) << SDL_GetError();
    test::TempDir dir;
    const auto machine = test::small_machine(dir, {0x90, 0xEB, 0xFD}); // NOP; JMP back
    dos::Shadow shadow(*machine);
    MachineGuard guard;
    std::atomic<uint64_t> beat{0};
    TimeSlices slices(*machine, shadow, guard, beat);
    Settings settings;
    settings.cpu_auto = false;
    settings.cpu_speed = 5000;

    double target = 12;
    TimeSlices::Result ran = slices.run(target, settings);
    EXPECT_EQ(ran.error, "");
    EXPECT_GE(machine->game_time(), 12);
    EXPECT_LT(machine->game_time(), 13);
    EXPECT_EQ(guard.read().game_time, machine->game_time()) << "the watchdog sees each slice";
    EXPECT_NE(beat.load(), 0u);
    EXPECT_EQ(settings.cpu_speed, 5000) << "a fixed speed stays";

    const double reached = machine->game_time();
    target = reached; // nothing to run
    slices.run(target, settings);
    EXPECT_EQ(machine->game_time(), reached);

    machine->stop("the game ended (exit code 0)");
    target = reached + 50;
    ran = slices.run(target, settings);
    EXPECT_EQ(machine->game_time(), reached) << "a stopped game runs no more";
    SDL_Quit();
}

} // namespace
} // namespace qln
