/*
 * Checks the pacing arithmetic with fixed numbers, so no real clock, sound device or display takes
 * part. The target functions move a game time in milliseconds, and the tuning picks a CPU speed in
 * instructions per millisecond. The refresh functions count in nanoseconds.
 */
#include "app/pacing.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(Pacing, WallClockAsksForAtMostOneHundredMilliseconds)
{
    // The elapsed time is added to the later of the first two arguments: 1000 + 16, then 1050 +
    // 16.
    EXPECT_EQ(wall_clock_target(1000, 990, 16), 1016);
    EXPECT_EQ(wall_clock_target(1000, 1050, 16), 1066) << "an unreached target carries over";
    EXPECT_EQ(wall_clock_target(1000, 0, 5000), 1100) << "no catching up after a stall";
}

TEST(Pacing, FastForwardRunsTheWallClockTimesTheSpeed)
{
    EXPECT_EQ(fast_forward_target(1000, 990, 16, 4), 1064);
    EXPECT_EQ(fast_forward_target(1000, 1050, 16, 4), 1114) << "an unreached target carries over";
    // The stall is cut to 100 ms before the speed multiplies it: 1000 + 100 * 16 = 2600.
    EXPECT_EQ(fast_forward_target(1000, 0, 5000, 16), 2600) << "no catching up after a stall";
    EXPECT_GT(fast_forward_target(1000, 0, 16, 0), 1100) << "max: as far as the turn's host time allows";
}

TEST(Pacing, AudioKeepsAboutOneHundredFiftyMillisecondsQueued)
{
    EXPECT_EQ(audio_target(500, 200), 500);
    // 30 ms are missing from 150, so the target moves by 30; with nothing queued the step stops at
    // 50.
    EXPECT_EQ(audio_target(500, 120), 530);
    EXPECT_EQ(audio_target(500, 0), 550);
}

TEST(Pacing, CpuSpeedTuning)
{
    // The budget is 10 ms at 100000 a millisecond, 1'000'000 instructions: 900'000 counts as used,
    // 500'000 does not.
    EXPECT_EQ(tune_cpu_speed(100000, true, 10, 7, 1'000'000), 80000) << "too costly";
    EXPECT_EQ(tune_cpu_speed(100000, true, 10, 3, 900'000), 110000) << "budget used, time to spare";
    EXPECT_EQ(tune_cpu_speed(100000, true, 10, 3, 500'000), 100000) << "budget not used";
    EXPECT_EQ(tune_cpu_speed(100000, true, 10, 4, 900'000), 100000) << "not enough time to spare";
    EXPECT_EQ(tune_cpu_speed(30000, true, 10, 9, 0), 30000) << "clamped below";
    EXPECT_EQ(tune_cpu_speed(400000, true, 10, 1, 4'000'000), 400000) << "clamped above";
    EXPECT_EQ(tune_cpu_speed(5000, false, 10, 9, 0), 5000) << "fixed speed stays, even out of range";
    EXPECT_EQ(tune_cpu_speed(100000, true, 0.5, 9, 0), 100000) << "less than 1 ms of game time";
}

} // namespace
TEST(Pacing, OneTurnPerDisplayRefreshAtMost)
{
    EXPECT_EQ(refresh_period_ns(60), 16666666u);
    EXPECT_EQ(refresh_period_ns(144), 6944444u);
    EXPECT_EQ(refresh_period_ns(0), 16666666u) << "unknown: 60 Hz";
    EXPECT_EQ(refresh_period_ns(5000), 16666666u);
    const uint64_t period = 16666666;
    // 2 ms of the period have passed, which leaves 14666666 ns.
    EXPECT_EQ(pacing_wait_ns(1000, 1000 + 2000000, period), period - 2000000) << "a quick turn waits for the refresh";
    EXPECT_EQ(pacing_wait_ns(1000, 1000 + period, period), 0u);
    EXPECT_EQ(pacing_wait_ns(1000, 1000 + 3 * period, period), 0u) << "a slow turn does not wait";
    EXPECT_EQ(pacing_wait_ns(5000, 1000, period), period) << "a clock that went back waits one period at most";
}

} // namespace qln
