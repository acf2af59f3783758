// The game's turn of running: 1 ms time slices up to the turn's target game
// time, for at most 30 ms of host time (then the target is given up: a slow
// frame); the emulated CPU's speed is tuned from how long they took. An
// internal error ends the run with its reason for the player.
#pragma once

#include "app/settings.h"
#include "app/watchdog.h"
#include "dos/dos_machine.h"
#include "dos/native/shadow.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qln {

class TimeSlices {
public:
    TimeSlices(dos::DosMachine& machine, dos::Shadow& shadow, MachineGuard& guard, std::atomic<uint64_t>& heartbeat)
        : machine_(machine), shadow_(shadow), guard_(guard), heartbeat_(heartbeat)
    {
    }
    struct Result {
        bool slow = false;  // the host could not keep up this turn
        std::string error;  // an internal error stopped the machine
    };
    // Runs up to target (brought back to the game time reached when slow);
    // settings: the CPU speed, tuned when automatic.
    Result run(double& target, Settings& settings);

private:
    dos::DosMachine& machine_;
    dos::Shadow& shadow_;
    MachineGuard& guard_;
    std::atomic<uint64_t>& heartbeat_;
};

} // namespace qln
