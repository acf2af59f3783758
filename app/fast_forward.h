// Fast-forward: while its hold is held and the game runs, game time runs at
// the set speed (or as fast as the host can) with the sound muted; let go,
// it is back to the wall clock at once, with nothing to catch up. What holds
// it is the input's to say (InputRouter); this keeps what follows from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qln {

class FastForward {
public:
    // The SDL scancode of the hold key by its name in the settings ("Grave",
    // the key left of 1, or SDL's name); the key left of 1, and the reason in
    // problem, for a name SDL does not know.
    static int hold_key(const std::string& name, std::string& problem);

    // Whether it runs this turn, from the hold and whether the game runs at
    // all; a change is said in the log (and, starting, on the picture).
    // speed: times as fast, 2 to 16; 0 as fast as the host allows (the
    // setting, which the menu may change). Returns true when it was let go
    // this turn.
    struct Said {
        std::function<void(const std::string&)> log, message;
    };
    bool follow(bool held, bool game_runs, double game_time, int speed, const Said& said);
    bool on() const { return on_; }
    // The game time to reach this turn, elapsed_ms of the wall clock after the last.
    static double target(double game_time, double last_target, uint64_t elapsed_ms, int speed);

private:
    bool on_ = false;
};

} // namespace qln
