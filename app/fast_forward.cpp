/*
 * Reduces the hold and the game's running state to one flag, on_, and speaks only when that flag
 * changes; the key lookup and the time target keep no state, and target() hands its numbers
 * unchanged to fast_forward_target().
 */
#include "app/fast_forward.h"

#include "app/log.h"

#include "app/pacing.h"

#include <SDL3/SDL.h>


namespace qln {

int FastForward::hold_key(const std::string& name, std::string& problem)
{
    // Grave is matched here before SDL is asked about any other name.
    const int code = name == "Grave" ? SDL_SCANCODE_GRAVE : SDL_GetScancodeFromName(name.c_str());
    if (code != SDL_SCANCODE_UNKNOWN)
        return code;
    problem = "quillon.ini: fast_forward_key=" + name + " is no key SDL knows; the key left of 1 holds fast-forward";
    return SDL_SCANCODE_GRAVE;
}

bool FastForward::follow(bool held, bool game_runs, double game_time, int speed, const Said& said)
{
    const bool fast = held && game_runs;
    if (fast == on_)
        return false;
    on_ = fast;
    const std::string rate = speed == 0 ? std::string("as fast as possible") : std::to_string(speed) + "x";
    if (fast) {
        said.message("Fast-forward: " + rate);
        said.log("fast-forward at " + rate + " from " + game_time_text(game_time));
        return false;
    }
    // Also reached when the game stops running while the key is still held.
    said.log("fast-forward let go at " + game_time_text(game_time));
    return true;
}

double FastForward::target(double game_time, double last_target, uint64_t elapsed_ms, int speed)
{
    return fast_forward_target(game_time, last_target, elapsed_ms, speed);
}

} // namespace qln
