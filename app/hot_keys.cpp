#include "app/hot_keys.h"

#include <SDL3/SDL.h>

namespace qln {

HotKeys::Then HotKeys::press(const SDL_Event& event, bool menu_open, uint64_t now_ms)
{
    Then then;
    const SDL_Scancode code = event.key.scancode;
    const bool fresh = !event.key.repeat;
    if (code == SDL_SCANCODE_F11 || (code == SDL_SCANCODE_RETURN && (event.key.mod & SDL_KMOD_ALT))) {
        then.taken = true;
        if (fresh) {
            fullscreen_.toggle();
            then.redraw = true;
        }
        return then;
    }
    if (menu_open)
        return then; // the menu's keys
    if (code == SDL_SCANCODE_F12) {
        then.taken = true;
        if (fresh && (event.key.mod & SDL_KMOD_SHIFT))
            then.actions = actions_.restore("snapshot.state", false, now_ms, then.box); // the quick load to F12's quick save
        else if (fresh)
            actions_.snapshot(now_ms);
        return then;
    }
    // The window's picture to save/screenshots; never the game's. By key too:
    // some keyboards send Print Screen under another scan code.
    if (code == SDL_SCANCODE_PRINTSCREEN || event.key.key == SDLK_PRINTSCREEN) {
        then.taken = true;
        if (fresh) {
            pictures_.want_screenshot();
            then.redraw = true;
        }
    }
    return then;
}

} // namespace qln
