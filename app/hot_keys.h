// The keys Quillon keeps for itself while the game runs: F12 saves a
// snapshot and Shift+F12 goes back to it, Print Screen saves what the window
// shows, F11 and Alt+Enter switch fullscreen (these two in the menu too).
// Never the game's, pressed or let go.
#pragma once

#include "app/fullscreen.h"
#include "app/menu_actions.h"
#include "app/window_pictures.h"

#include <cstdint>
#include <string>

union SDL_Event;

namespace qln {

class HotKeys {
public:
    HotKeys(MenuActions& actions, WindowPictures& pictures, Fullscreen& fullscreen)
        : actions_(actions), pictures_(pictures), fullscreen_(fullscreen)
    {
    }
    struct Then {
        bool taken = false;  // the key is Quillon's: it goes no further
        bool redraw = false; // the window is drawn again
        MenuActions::Then actions;
        std::string box; // why a restore failed
    };
    // A key going down (or repeating).
    Then press(const SDL_Event& event, bool menu_open, uint64_t now_ms);

private:
    MenuActions& actions_;
    WindowPictures& pictures_;
    Fullscreen& fullscreen_;
};

} // namespace qln
