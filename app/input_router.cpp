/*
 * Splits SDL's input between the menu and the game by remembering which side holds each key and
 * button. An event goes to menus() first; what it declines goes to to_game(), which turns it into
 * scan code bytes or a pointer position with a button mask for the Game callbacks. let_go() moves
 * what the game holds into the menu's sets, so that menus() then swallows the leftover repeats and
 * releases. The trigger and the stick are kept as positions, and move_stick() turns the stick's
 * into pointer steps.
 */
#include "app/input_router.h"

#include "app/key_table.h"

#include <SDL3/SDL.h>

#include <algorithm>

namespace qln {

namespace {

// The mask keeps the shift inside the type's width: SDL button 1 gives 2, button 33 would give 2
// again.
unsigned mouse_bit(uint8_t button) { return 1u << (button & 31); }
uint64_t pad_bit(uint8_t button) { return uint64_t{1} << (button & 63); }

// A press the menu takes: down while it is open. Its release, and its
// repeats after it closed, are the menu's too. Returns whether the event is the menu's.
template <typename Bits, typename Bit>
bool take(Bits& menu_owned, Bit bit, bool down, bool repeat, bool open)
{
    const bool owned = (menu_owned & bit) != 0;
    if (down && open) {
        menu_owned |= bit;
        return true;
    }
    if (down) {
        if (owned && repeat)
            return true;
        menu_owned &= ~bit; // a fresh press: its release was never seen
        return false;
    }
    // A release ends the ownership in either case. While the menu is open it also takes releases
    // of presses it never owned, which the game therefore does not see.
    menu_owned &= ~bit;
    return open || owned;
}

} // namespace

bool InputRouter::menus(const SDL_Event& event, bool open)
{
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
        // Keeps the index inside the 512 bits of the set.
        const size_t code = static_cast<size_t>(event.key.scancode) & 511;
        const bool down = event.type == SDL_EVENT_KEY_DOWN;
        // The same rule as take(), written out because a bitset is addressed by index and not by a
        // mask.
        if (down && open) {
            menu_keys_.set(code);
            return true;
        }
        if (down) {
            if (menu_keys_[code] && event.key.repeat)
                return true;
            menu_keys_.reset(code);
            return false;
        }
        const bool owned = menu_keys_[code];
        menu_keys_.reset(code);
        return open || owned;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        return take(menu_mouse_, mouse_bit(event.button.button), event.type == SDL_EVENT_MOUSE_BUTTON_DOWN, false, open);
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        return take(menu_pad_, pad_bit(event.gbutton.button), event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN, false,
                    open);
    default:
        return open; // motion, the wheel and the sticks: whoever is in front
    }
}

void InputRouter::to_game(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
        // The fast-forward key ends here and never becomes a scan code; its repeats just set the
        // flag again.
        if (event.key.scancode == fast_key_)
            fast_key_held_ = event.type == SDL_EVENT_KEY_DOWN;
        else
            send_key(event.key.scancode, event.type == SDL_EVENT_KEY_DOWN);
        return;
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        float window_x, window_y;
        if (event.type == SDL_EVENT_MOUSE_MOTION) {
            window_x = event.motion.x;
            window_y = event.motion.y;
        } else {
            window_x = event.button.x;
            window_y = event.button.y;
            const bool down = event.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
            // A button other than left and right gets 0 and leaves the game's mask alone, but
            // game_mouse_ still records it, so let_go() can hand its release to the menu's side.
            const unsigned bit = event.button.button == SDL_BUTTON_LEFT    ? 1
                                 : event.button.button == SDL_BUTTON_RIGHT ? 2
                                                                           : 0;
            // With left held (1), pressing right gives 1 | 2 = 3; letting left go then gives 3 &
            // ~1 = 2.
            buttons_ = down ? buttons_ | bit : buttons_ & ~bit;
            const unsigned held = mouse_bit(event.button.button);
            game_mouse_ = down ? game_mouse_ | held : game_mouse_ & ~held;
        }
        float x, y;
        game_.map(window_x, window_y, x, y);
        pointer_x_ = static_cast<int>(x);
        pointer_y_ = static_cast<int>(y);
        send_mouse();
        return;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        pad(event);
        return;
    default:
        return;
    }
}

// Only the release of a key the game saw pressed reaches it: the Escape that
// closed the menu ends there.
void InputRouter::send_key(int sdl_scancode, bool down)
{
    const uint16_t pc = pc_scan_code(sdl_scancode);
    if (pc == 0)
        return;
    // Indexed by PC code, so two sources of one key share a bit: the D-pad's Up and the keyboard's
    // Up are one key, and the first release ends it for both.
    const size_t held = pc & 0x1FF;
    if (!down && !game_keys_[held])
        return;
    game_keys_[held] = down;
    // Kept by SDL scancode as well, because menu_keys_ is, and let_go() has to carry the key over.
    game_sdl_keys_[static_cast<size_t>(sdl_scancode) & 511] = down;
    if (pc & 0x100)
        game_.key(0xE0);
    // Bit 7 marks a release. The right arrow is 0x14D: pressed it sends E0 4D, let go E0 CD. A
    // repeat sends the press bytes again, as a PC keyboard does.
    game_.key(static_cast<uint8_t>((pc & 0xFF) | (down ? 0 : 0x80)));
}

// A and B are the mouse's buttons, the D-pad the arrow keys, Back is Escape;
// the left stick moves the pointer each turn.
void InputRouter::pad(const SDL_Event& event)
{
    if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTX)
            stick_x_ = event.gaxis.value;
        else if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTY)
            stick_y_ = event.gaxis.value;
        return;
    }
    const bool down = event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    const uint64_t held = pad_bit(event.gbutton.button);
    // Recorded for every button, also those without a meaning below, so that let_go() can pass
    // them on.
    game_pad_ = down ? game_pad_ | held : game_pad_ & ~held;
    switch (event.gbutton.button) {
    case SDL_GAMEPAD_BUTTON_SOUTH:
    case SDL_GAMEPAD_BUTTON_EAST: {
        const unsigned bit = event.gbutton.button == SDL_GAMEPAD_BUTTON_SOUTH ? 1 : 2;
        buttons_ = down ? buttons_ | bit : buttons_ & ~bit;
        send_mouse();
        return;
    }
    case SDL_GAMEPAD_BUTTON_DPAD_UP: send_key(SDL_SCANCODE_UP, down); return;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: send_key(SDL_SCANCODE_DOWN, down); return;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: send_key(SDL_SCANCODE_LEFT, down); return;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: send_key(SDL_SCANCODE_RIGHT, down); return;
    case SDL_GAMEPAD_BUTTON_BACK: send_key(SDL_SCANCODE_ESCAPE, down); return;
    default: return;
    }
}

void InputRouter::trigger(int16_t value, bool menu_open)
{
    // Up to 8000 of 32767, about a quarter, the trigger counts as let go. Only this clears the
    // block.
    if (value <= 8000) {
        trigger_held_ = trigger_blocked_ = false;
        return;
    }
    // The block outlasts the menu: a trigger pulled while it was open stays without effect after
    // it closes, until it is let go once.
    if (menu_open)
        trigger_blocked_ = true;
    trigger_held_ = !trigger_blocked_;
}

void InputRouter::let_go()
{
    // Marked as the menu's, or the next repeat of the key still held would start fast-forward
    // again.
    if (fast_key_held_)
        menu_keys_.set(static_cast<size_t>(fast_key_) & 511);
    fast_key_held_ = false;
    // Must come before trigger_held_ is cleared, as the block is derived from it.
    if (trigger_held_)
        trigger_blocked_ = true;
    trigger_held_ = false;
    for (size_t code = 0; code < game_sdl_keys_.size(); ++code)
        if (game_sdl_keys_[code]) {
            send_key(static_cast<int>(code), false);
            menu_keys_.set(code);
        }
    // A D-pad direction is a key the game held by a scancode no keyboard gave.
    for (size_t held = 0; held < game_keys_.size(); ++held)
        if (game_keys_[held]) {
            game_keys_.reset(held);
            if (held & 0x100)
                game_.key(0xE0);
            game_.key(static_cast<uint8_t>((held & 0xFF) | 0x80));
        }
    game_sdl_keys_.reset();
    // Added to what the menu's side already holds, not put in its place.
    menu_mouse_ |= game_mouse_;
    menu_pad_ |= game_pad_;
    game_mouse_ = 0;
    game_pad_ = 0;
    if (buttons_ != 0) {
        buttons_ = 0;
        send_mouse();
    }
    // SDL reports an axis only when it moves, so a stick held still leaves the pointer at rest
    // until its next motion.
    stick_x_ = stick_y_ = 0;
}

void InputRouter::move_stick(double elapsed_ms, int speed)
{
    int dx = 0, dy = 0;
    stick_.step(stick_x_, stick_y_, elapsed_ms, speed, dx, dy);
    if (dx == 0 && dy == 0)
        return;
    // Keeps the pointer in the 640 x 480 space: 635 + 10 becomes 639.
    pointer_x_ = std::clamp(pointer_x_ + dx, 0, 639);
    pointer_y_ = std::clamp(pointer_y_ + dy, 0, 479);
    send_mouse();
}

} // namespace qln
