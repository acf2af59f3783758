/*
 * Turns the machine's running totals and the counts gathered since the last call into log lines.
 * lines does not check due itself: each call closes one stretch of time and starts the next.
 */
#include "app/statistics.h"

#include <cstdio>

namespace qln {

std::vector<std::string> Statistics::lines(uint64_t now_ms, const Machine& m, const PresentScheduler::Counts& counts)
{
    const double seconds = static_cast<double>(now_ms - start_) / 1000;
    char line[200];
    // 300,000,000 more instructions in 10 s show as 30.0; a call with no time passed shows 0.0
    // instead of dividing by zero.
    std::snprintf(line, sizeof line,
                  "speed: %.1f M instructions/s, game time %.1f s, timer %.1f Hz; sound nearly ran dry %d times, %d slow "
                  "frames, %d dropped; emulated CPU %u k/ms; %d pictures presented",
                  seconds > 0 ? static_cast<double>(m.instructions - instructions_) / seconds / 1e6 : 0.0,
                  m.game_time / 1000, m.timer_hz, nearly_dry, slow_frames, dropped, m.cpu_speed / 1000,
                  counts.presented);
    std::vector<std::string> out = {line};
    // A total, so it is logged only when it has changed.
    if (m.stale_interrupts != logged_stale_) {
        out.push_back("sound card: " + std::to_string(m.stale_interrupts) + " stale interrupts taken back so far");
        logged_stale_ = m.stale_interrupts;
    }
    if (counts.smoothed > 0)
        out.push_back("smooth 3D: " + std::to_string(counts.smoothed) + " pictures between the game's frames");
    nearly_dry = slow_frames = dropped = 0;
    start_ = now_ms;
    instructions_ = m.instructions;
    return out;
}

} // namespace qln
