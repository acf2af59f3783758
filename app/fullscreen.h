// The window's fullscreen state: F11 and Alt+Enter switch it without the
// setting, the setting switches it and is kept.
#pragma once

struct SDL_Window;

namespace qln {

class Fullscreen {
public:
    Fullscreen(SDL_Window* window, bool on) : window_(window), on_(on) {}
    void set(bool on);
    void toggle() { set(!on_); }
    bool on() const { return on_; }

private:
    SDL_Window* window_;
    bool on_;
};

} // namespace qln
