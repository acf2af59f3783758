#include "app/stick_pointer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qln {
namespace {

TEST(StickPointer, NothingInTheDeadZoneAndFullSpeedAtFullTilt)
{
    StickPointer p;
    int dx = 1, dy = 1;
    p.step(StickPointer::dead_zone, 0, 1000, 5, dx, dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    p.step(0, -StickPointer::dead_zone, 1000, 5, dx, dy);
    EXPECT_EQ(dy, 0);

    struct Case {
        int16_t x, y;
        int speed;
        int dx, dy;
    };
    const Case cases[] = {
        {32767, 0, 5, 500, 0},   // right, 100 pixels a second per speed step
        {0, 32767, 1, 0, 100},   // down, slowest
        {-32767, 0, 10, -1000, 0},
        {0, -32768, 5, 0, -500}, // the stick's far end counts as full tilt
    };
    for (const Case& c : cases) {
        StickPointer q;
        q.step(c.x, c.y, 1000, c.speed, dx, dy);
        EXPECT_EQ(dx, c.dx) << c.x << "," << c.y;
        EXPECT_EQ(dy, c.dy) << c.x << "," << c.y;
    }
}

TEST(StickPointer, SlowTiltAcceleratesAndCarriesFractions)
{
    // Half way past the dead zone: a quarter of full speed (the square of the tilt).
    const auto half = static_cast<int16_t>(StickPointer::dead_zone + (32767 - StickPointer::dead_zone) / 2);
    StickPointer once, steps;
    int dx = 0, dy = 0, total = 0;
    once.step(half, 0, 1000, 4, dx, dy);
    EXPECT_NEAR(dx, 100, 1); // 400 a second at full tilt
    // The same second in 1 ms steps, each well under a pixel: nothing lost.
    for (int k = 0; k < 1000; ++k) {
        steps.step(half, 0, 1, 4, dx, dy);
        EXPECT_LE(std::abs(dx), 1);
        total += dx;
    }
    EXPECT_NEAR(total, 100, 1);
    // Let go, the fraction is forgotten: the pointer stays.
    steps.step(0, 0, 1, 4, dx, dy);
    steps.step(half, 0, 1, 4, dx, dy);
    EXPECT_EQ(dx, 0);
}

} // namespace
} // namespace qln
