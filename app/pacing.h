// How much game time a turn of the main loop asks for, and how the emulated
// CPU speed follows the host's.
#pragma once

#include <cstdint>

namespace qln {

// Following the wall clock: at most 100 ms per turn, no catching up after a stall.
double wall_clock_target(double game_time, double previous_target, uint64_t elapsed_ms);

// Fast-forward: speed times the wall clock (at most 100 ms of it per turn),
// or with speed 0 as far as the turn's host time allows. Game time only
// runs faster: it moves by the same slices, never jumps.
double fast_forward_target(double game_time, double previous_target, uint64_t elapsed_ms, int speed);

// Following the sound: about 150 ms queued, at most 50 ms of game time per turn.
double audio_target(double game_time, double queued_ms);

// The next CPU speed after slices that advanced the game by game_ms in
// host_ms, using instructions of their budget; unchanged unless tuning is on.
int32_t tune_cpu_speed(int32_t cpu_speed, bool automatic, double game_ms, double host_ms, uint64_t instructions);

// One display refresh in nanoseconds for the display mode's rate; 60 Hz
// when the rate is unknown (0) or not believable.
uint64_t refresh_period_ns(float refresh_rate);

// How long a turn that began at turn_start waits at now so that turns come
// no faster than one per period: without vsync (or while nothing is
// presented) the loop waits for the next refresh instead of spinning.
uint64_t pacing_wait_ns(uint64_t turn_start, uint64_t now, uint64_t period);

} // namespace qln
