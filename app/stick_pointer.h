// A gamepad's stick as a mouse in the game's 640 x 480 space: nothing within
// the dead zone, then a speed that rises with the square of the tilt, and the
// fractions of a pixel carried from one step to the next so that a slow,
// steady tilt still moves.
#pragma once

#include <cstdint>

namespace qln {

class StickPointer {
public:
    static constexpr int dead_zone = 8000; // of 32767
    // Game pixels per second at full tilt for each step of the speed setting.
    static constexpr double pixels_per_second = 100;

    // Whole pixels to move for a stick held at (x, y) for ms milliseconds at
    // speed 1 to 10.
    void step(int16_t x, int16_t y, double ms, int speed, int& dx, int& dy);

private:
    double carry_x_ = 0, carry_y_ = 0;
};

} // namespace qln
