/*
 * Works out, from the numbers passed in and with no state of its own, how far a turn runs the
 * game, how fast the emulated CPU goes and how long the loop waits.
 */
#include "app/pacing.h"

#include <algorithm>

namespace qln {

double wall_clock_target(double game_time, double previous_target, uint64_t elapsed_ms)
{
    // A game still short of its last target carries the rest over; one that overran it starts from
    // where it is.
    return std::max(game_time, previous_target) + static_cast<double>(std::min<uint64_t>(elapsed_ms, 100));
}

double fast_forward_target(double game_time, double previous_target, uint64_t elapsed_ms, int speed)
{
    if (speed == 0)
        return game_time + 1000.0; // the turn's 30 ms of host time end it first
    return std::max(game_time, previous_target) + static_cast<double>(std::min<uint64_t>(elapsed_ms, 100)) * speed;
}

double audio_target(double game_time, double queued_ms)
{
    // With 120 ms queued this asks for 30; from 150 up it asks for none.
    return game_time + std::clamp(150.0 - queued_ms, 0.0, 50.0);
}

int32_t tune_cpu_speed(int32_t cpu_speed, bool automatic, double game_ms, double host_ms, uint64_t instructions)
{
    if (!automatic || game_ms < 1.0)
        return cpu_speed;
    // 7 ms of host time for 10 of the game is 0.7, so the speed drops by a fifth.
    const double cost = host_ms / game_ms;
    double speed = cpu_speed;
    if (cost > 0.6)
        speed *= 0.8;
    else if (static_cast<double>(instructions) / (game_ms * speed) > 0.8 && cost < 0.35)
        speed *= 1.1;
    return static_cast<int32_t>(std::clamp(speed, 30000.0, 400000.0));
}

uint64_t refresh_period_ns(float refresh_rate)
{
    const double rate = refresh_rate >= 20 && refresh_rate <= 1000 ? refresh_rate : 60.0;
    return static_cast<uint64_t>(1e9 / rate);
}

uint64_t pacing_wait_ns(uint64_t turn_start, uint64_t now, uint64_t period)
{
    const uint64_t next = turn_start + period;
    return now < next ? std::min(next - now, period) : 0;
}

} // namespace qln
