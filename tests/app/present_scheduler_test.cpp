/*
 * Drives the scheduler through a run of turns by hand. Asking due changes nothing that the test
 * relies on; presented records what was shown, and the next due compares against it.
 */
#include "app/present_scheduler.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

// A still picture is presented once; each change presents it again.
TEST(PresentScheduler, PresentsOnlyWhatChanged)
{
    using Scene = PresentScheduler::Scene;
    PresentScheduler s;
    // moved differs from shown only in its second field and next has a new number, so a change in
    // either must be noticed.
    const Scene off{}, shown{true, false, 7}, moved{true, true, 7}, next{true, false, 8};
    EXPECT_TRUE(s.due(false, off)) << "the first turn";
    s.presented(off, false);
    EXPECT_FALSE(s.due(false, off)) << "a still picture";
    EXPECT_TRUE(s.due(true, off)) << "the game's picture changed";
    s.redraw();
    EXPECT_TRUE(s.due(false, off)) << "the window asked for it";
    s.presented(off, false);
    EXPECT_TRUE(s.due(false, shown)) << "the 3D scene came";
    s.presented(shown, false);
    EXPECT_FALSE(s.due(false, shown));
    EXPECT_TRUE(s.due(false, moved)) << "smoothed between the game's frames";
    s.presented(moved, true);
    EXPECT_TRUE(s.due(false, next)) << "a new 3D frame";
    s.presented(next, false);
    EXPECT_TRUE(s.due(false, off)) << "the 3D scene went";
    const PresentScheduler::Counts counts = s.take_counts();
    // Five calls to presented were made, one of them with true. The last due is not followed by a
    // call, so it does not count.
    EXPECT_EQ(counts.presented, 5);
    EXPECT_EQ(counts.smoothed, 1);
    // Taking the counts also resets them.
    EXPECT_EQ(s.take_counts().presented, 0);
}

} // namespace
} // namespace qln
