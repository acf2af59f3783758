// How much game time a turn of the main loop asks for, and how the emulated
// CPU speed follows the host's.
#pragma once

#include <cstdint>

namespace qln {

// Following the wall clock: at most 100 ms per turn, no catching up after a stall.
double wall_clock_target(double game_time, double previous_target, uint64_t elapsed_ms);

// Following the sound: about 150 ms queued, at most 50 ms of game time per turn.
double audio_target(double game_time, double queued_ms);

// The next CPU speed after slices that advanced the game by game_ms in
// host_ms, using instructions of their budget; unchanged unless tuning is on.
int32_t tune_cpu_speed(int32_t cpu_speed, bool automatic, double game_ms, double host_ms, uint64_t instructions);

} // namespace qln
