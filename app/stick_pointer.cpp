#include "app/stick_pointer.h"

#include <algorithm>
#include <cmath>

namespace qln {

void StickPointer::step(int16_t x, int16_t y, double ms, int speed, int& dx, int& dy)
{
    dx = dy = 0;
    const double length = std::hypot(static_cast<double>(x), static_cast<double>(y));
    if (length <= dead_zone) {
        carry_x_ = carry_y_ = 0; // a stick let go stops where it is
        return;
    }
    // Tilt beyond the dead zone, 0 to 1, along the stick's own direction.
    const double tilt = std::min(1.0, (length - dead_zone) / (32767.0 - dead_zone));
    const double pixels = tilt * tilt * pixels_per_second * std::clamp(speed, 1, 10) * ms / 1000;
    carry_x_ += pixels * x / length;
    carry_y_ += pixels * y / length;
    dx = static_cast<int>(std::trunc(carry_x_));
    dy = static_cast<int>(std::trunc(carry_y_));
    carry_x_ -= dx;
    carry_y_ -= dy;
}

} // namespace qln
