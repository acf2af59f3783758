#include "app/fullscreen.h"

#include <SDL3/SDL.h>

namespace qln {

void Fullscreen::set(bool on)
{
    on_ = on;
    SDL_SetWindowFullscreenMode(window_, nullptr); // the desktop's own mode: no mode switch
    SDL_SetWindowFullscreen(window_, on_);
}

} // namespace qln
