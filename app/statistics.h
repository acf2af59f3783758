// The log's lines on how the run goes, every ten seconds: emulation speed,
// game time, the timer's rate, the sound's near misses, slow and dropped
// frames, the emulated CPU's speed and the pictures presented.
#pragma once

#include "app/present_scheduler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qln {

class Statistics {
public:
    explicit Statistics(uint64_t now_ms) : start_(now_ms) {}

    // What the turn counts: filled in by the steps that see them.
    int nearly_dry = 0; // the sound queue nearly ran out
    int slow_frames = 0; // a turn's slices took more than 30 ms of host time
    int dropped = 0;    // sound the device could not take

    bool due(uint64_t now_ms) const { return now_ms - start_ >= 10000; }
    // What the machine did since the last lines.
    struct Machine {
        uint64_t instructions;
        double game_time;
        double timer_hz;
        uint32_t cpu_speed;
        uint64_t stale_interrupts; // the sound card's, withdrawn so far
    };
    // The lines for the time since the last ones; the counts start again.
    std::vector<std::string> lines(uint64_t now_ms, const Machine& machine, const PresentScheduler::Counts& counts);

private:
    uint64_t start_;
    uint64_t instructions_ = 0;
    uint64_t logged_stale_ = 0;
};

} // namespace qln
