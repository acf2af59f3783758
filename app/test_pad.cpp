/*
 * Plays a timed script from the environment on a virtual SDL gamepad. The constructor attaches the
 * pad and keeps the script; each run call applies the entries now due and cuts them off the front.
 * Without a pad, run does nothing.
 */
#include "app/test_pad.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <utility>

namespace qln {

TestPad::TestPad(uint64_t start_ms) : start_(start_ms)
{
#ifdef QLN_TEST_HOOKS
    const char* script = std::getenv("QLN_TEST_PAD");
    if (!script)
        return;
    SDL_VirtualJoystickDesc desc;
    // Must come before the fields are set, because it clears the whole description.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Quillon test pad";
    if (const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc))
        pad_ = SDL_OpenJoystick(id);
    script_ = script;
#endif
}

TestPad::~TestPad()
{
    if (pad_) {
        // The id is read while the joystick is still open, since detaching needs it after the
        // close.
        const SDL_JoystickID id = SDL_GetJoystickID(pad_);
        SDL_CloseJoystick(pad_);
        SDL_DetachVirtualJoystick(id);
    }
}

void TestPad::run(uint64_t now)
{
    while (pad_ && !script_.empty()) {
        const size_t end = script_.find(',');
        const std::string entry = script_.substr(0, end);
        const size_t colon = entry.find(':'), equals = entry.find('=');
        // One malformed entry drops the rest of the script.
        if (colon == std::string::npos || equals == std::string::npos) {
            script_.clear();
            return;
        }
        // Reading the number stops at the colon: "1500:a=1" with a start of 2000 waits until now
        // is 3500. An early entry also holds back those after it, so the script must be in time
        // order.
        if (now - start_ < std::strtoull(entry.c_str(), nullptr, 10))
            return;
        const std::string control = entry.substr(colon + 1, equals - colon - 1);
        const int value = std::atoi(entry.c_str() + equals + 1);
        static const std::pair<const char*, int> axes[] = {{"leftx", SDL_GAMEPAD_AXIS_LEFTX},
                                                           {"lefty", SDL_GAMEPAD_AXIS_LEFTY},
                                                           {"rt", SDL_GAMEPAD_AXIS_RIGHT_TRIGGER}};
        static const std::pair<const char*, int> buttons[] = {
            {"a", SDL_GAMEPAD_BUTTON_SOUTH},     {"b", SDL_GAMEPAD_BUTTON_EAST},
            {"back", SDL_GAMEPAD_BUTTON_BACK},   {"start", SDL_GAMEPAD_BUTTON_START},
            {"up", SDL_GAMEPAD_BUTTON_DPAD_UP},  {"down", SDL_GAMEPAD_BUTTON_DPAD_DOWN},
            {"left", SDL_GAMEPAD_BUTTON_DPAD_LEFT}, {"right", SDL_GAMEPAD_BUTTON_DPAD_RIGHT}};
        // A name in neither table sets nothing, and its entry is still used up.
        for (const auto& [name, axis] : axes)
            if (control == name)
                SDL_SetJoystickVirtualAxis(pad_, axis, static_cast<int16_t>(value));
        for (const auto& [name, button] : buttons)
            if (control == name)
                SDL_SetJoystickVirtualButton(pad_, button, value != 0);
        // The last entry has no comma, so the script becomes empty and the loop ends.
        script_ = end == std::string::npos ? std::string() : script_.substr(end + 1);
    }
}

} // namespace qln
