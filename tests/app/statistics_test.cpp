// The statistics' lines: rates over the time since the last lines, the
// turn's counts started again, the sound card's stale interrupts said when
// they grew.
#include "app/statistics.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(Statistics, EveryTenSecondsWhatTheRunDid)
{
    Statistics stats(1000);
    EXPECT_FALSE(stats.due(10999));
    EXPECT_TRUE(stats.due(11000));
    stats.nearly_dry = 2, stats.slow_frames = 3, stats.dropped = 1;
    std::vector<std::string> lines = stats.lines(11000, {300'000'000, 9500, 70.0, 30000, 4}, {600, 5});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "speed: 30.0 M instructions/s, game time 9.5 s, timer 70.0 Hz; sound nearly ran dry 2 times, 3 "
                        "slow frames, 1 dropped; emulated CPU 30 k/ms; 600 pictures presented");
    EXPECT_EQ(lines[1], "sound card: 4 stale interrupts taken back so far");
    EXPECT_EQ(lines[2], "smooth 3D: 5 pictures between the game's frames");
    EXPECT_EQ(stats.nearly_dry + stats.slow_frames + stats.dropped, 0);

    // The next ten seconds: the rate is of them alone; the stale count did not grow.
    EXPECT_FALSE(stats.due(20999));
    lines = stats.lines(21000, {400'000'000, 19500, 70.0, 30000, 4}, {600, 0});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("speed: 10.0 M instructions/s, game time 19.5 s", 0), 0u) << lines[0];
}

} // namespace
} // namespace qln
