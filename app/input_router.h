// Who owns each press: the game, or not the game (the menu, or nobody since
// the machine's input changed owner). A press belongs to whoever had it when
// it went down; its repeats and its release go to the same owner, so nothing
// the menu took ever reaches the game. When the input changes owner (the menu
// opens, a state is saved or loaded, the window loses focus) let_go() is the
// one rule: what the game holds is let go in it, so no state is ever saved
// with a key held, and what is still held down is the game's no more. The
// fast-forward hold (its key, the right trigger) follows the same rule.
#pragma once

#include "app/stick_pointer.h"

#include <bitset>
#include <cstdint>
#include <functional>

union SDL_Event;

namespace qln {

class InputRouter {
public:
    struct Game {
        std::function<void(uint8_t)> key;                       // one scan code byte
        std::function<void(int x, int y, unsigned buttons)> mouse; // in the game's 640 x 480 space
        // A window position into the game's 640 x 480 space.
        std::function<void(float window_x, float window_y, float& x, float& y)> map;
    };
    explicit InputRouter(Game game) : game_(std::move(game)) {}

    // True when the event is the menu's: any input while it is open, and
    // after it closed the repeats and the release of a press it took.
    bool menus(const SDL_Event& event, bool menu_open);
    // An input event that is the game's (menus() said no).
    void to_game(const SDL_Event& event);
    // A PC key for the game by SDL scancode; only the release of a key the game saw pressed reaches it.
    void send_key(int sdl_scancode, bool down);

    // The machine's input changes owner: every key, button, stick motion and
    // fast-forward hold the game has is let go in the game, and what is still
    // held down is no longer the game's: its repeats and release go nowhere.
    void let_go();
    // A gamepad went away: its stick and its trigger rest.
    void pad_removed() { stick_x_ = stick_y_ = 0, trigger_held_ = trigger_blocked_ = false; }

    // The key (an SDL scancode) that holds fast-forward: never the game's.
    void set_fast_forward_key(int sdl_scancode) { fast_key_ = sdl_scancode; }
    // The right trigger's position, menu open or not: pulled past a third it
    // holds fast-forward, unless it was pulled while the input had another owner.
    void trigger(int16_t value, bool menu_open);
    // Fast-forward is held by a press the game's side made.
    bool fast_forward_held() const { return fast_key_held_ || trigger_held_; }

    // The left stick moves the game's pointer, once per turn while the game runs.
    void move_stick(double elapsed_ms, int speed);

    int pointer_x() const { return pointer_x_; }
    int pointer_y() const { return pointer_y_; }

private:
    void pad(const SDL_Event& event);
    void send_mouse() { game_.mouse(pointer_x_, pointer_y_, buttons_); }

    Game game_;
    // What each side holds: the game by PC scan code (0x100: E0) and by SDL
    // scancode, mouse button (bit n: SDL button n) and gamepad button (bit n: SDL button n).
    std::bitset<512> game_keys_, game_sdl_keys_, menu_keys_;
    unsigned game_mouse_ = 0, menu_mouse_ = 0;
    uint64_t game_pad_ = 0, menu_pad_ = 0;
    unsigned buttons_ = 0;        // the game's mouse buttons: 1 left, 2 right
    int pointer_x_ = 320, pointer_y_ = 240;
    int16_t stick_x_ = 0, stick_y_ = 0;
    StickPointer stick_;
    int fast_key_ = -1;
    bool fast_key_held_ = false;
    bool trigger_held_ = false, trigger_blocked_ = false; // blocked: pulled while not the game's, until let go
};

} // namespace qln
