// A key event as SDL gives one, for the tests of what takes keys.
#pragma once

#include <SDL3/SDL.h>

namespace qln::test {

inline SDL_Event key(SDL_Scancode code, bool down, bool repeat = false, SDL_Keymod mod = 0)
{
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = code;
    e.key.down = down;
    e.key.repeat = repeat;
    e.key.mod = mod;
    return e;
}

} // namespace qln::test
