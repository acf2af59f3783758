// The window's events as Dear ImGui takes them: keys, the mouse and the
// gamepad. Our own glue, for SDL3's events.
#include "app/menu.h"

#include <SDL3/SDL.h>
#include <imgui.h>

namespace qln {

namespace {

// Looks keys up by keycode, the meaning the keyboard layout gives them, not by position. A key
// outside the list gives ImGuiKey_None, which input() takes as nothing to send.
ImGuiKey key_for(SDL_Keycode key)
{
    switch (key) {
    case SDLK_UP: return ImGuiKey_UpArrow;
    case SDLK_DOWN: return ImGuiKey_DownArrow;
    case SDLK_LEFT: return ImGuiKey_LeftArrow;
    case SDLK_RIGHT: return ImGuiKey_RightArrow;
    case SDLK_RETURN: return ImGuiKey_Enter;
    case SDLK_KP_ENTER: return ImGuiKey_KeypadEnter;
    case SDLK_SPACE: return ImGuiKey_Space;
    case SDLK_TAB: return ImGuiKey_Tab;
    case SDLK_HOME: return ImGuiKey_Home;
    case SDLK_END: return ImGuiKey_End;
    case SDLK_PAGEUP: return ImGuiKey_PageUp;
    case SDLK_PAGEDOWN: return ImGuiKey_PageDown;
    case SDLK_BACKSPACE: return ImGuiKey_Backspace;
    case SDLK_LCTRL: return ImGuiKey_LeftCtrl;
    case SDLK_RCTRL: return ImGuiKey_RightCtrl;
    case SDLK_LSHIFT: return ImGuiKey_LeftShift;
    case SDLK_RSHIFT: return ImGuiKey_RightShift;
    case SDLK_LALT: return ImGuiKey_LeftAlt;
    case SDLK_RALT: return ImGuiKey_RightAlt;
    default: return ImGuiKey_None;
    }
}

// SDL names the face buttons by position, so "south" is the lower one whatever is printed on it.
// Start is not listed: it falls to ImGuiKey_None here and is recognised by is_menu_key() instead.
ImGuiKey pad_key_for(uint8_t button)
{
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH: return ImGuiKey_GamepadFaceDown;  // A / Cross: activate
    case SDL_GAMEPAD_BUTTON_EAST: return ImGuiKey_GamepadFaceRight;  // B / Circle: back
    case SDL_GAMEPAD_BUTTON_WEST: return ImGuiKey_GamepadFaceLeft;
    case SDL_GAMEPAD_BUTTON_NORTH: return ImGuiKey_GamepadFaceUp;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return ImGuiKey_GamepadDpadUp;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return ImGuiKey_GamepadDpadDown;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return ImGuiKey_GamepadDpadLeft;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return ImGuiKey_GamepadDpadRight;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: return ImGuiKey_GamepadL1;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: return ImGuiKey_GamepadR1;
    default: return ImGuiKey_None;
    }
}

} // namespace

// True for the release as well as the press, so a caller that acts once per press has to look at
// event.type too.
bool Menu::is_menu_key(const SDL_Event& event)
{
    // F12 counts only while Ctrl is held in that same event; plain F12 does not match. The Menu
    // key is accepted by scancode or by keycode, so either one is enough.
    if (event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP)
        return (event.key.scancode == SDL_SCANCODE_F12 && (event.key.mod & SDL_KMOD_CTRL)) ||
               event.key.scancode == SDL_SCANCODE_APPLICATION || event.key.key == SDLK_MENU;
    if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || event.type == SDL_EVENT_GAMEPAD_BUTTON_UP)
        return event.gbutton.button == SDL_GAMEPAD_BUTTON_START;
    return false;
}

void Menu::input(const SDL_Event& event, float pixel_density)
{
    // Dear ImGui's current context is global and GetIO() answers for it, so this menu's context
    // has to be selected first.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
        const bool down = event.type == SDL_EVENT_KEY_DOWN;
        // The modifiers go in ahead of the key, taken from the event's own state, so Dear ImGui
        // sees the key together with them. Either Ctrl sets ImGuiMod_Ctrl, besides its own left or
        // right key event.
        io.AddKeyEvent(ImGuiMod_Ctrl, (event.key.mod & SDL_KMOD_CTRL) != 0);
        io.AddKeyEvent(ImGuiMod_Shift, (event.key.mod & SDL_KMOD_SHIFT) != 0);
        io.AddKeyEvent(ImGuiMod_Alt, (event.key.mod & SDL_KMOD_ALT) != 0);
        if (const ImGuiKey key = key_for(event.key.key); key != ImGuiKey_None)
            io.AddKeyEvent(key, down);
        break;
    }
    case SDL_EVENT_MOUSE_MOTION:
        // The overlay is laid out in pixels while SDL reports window coordinates: at density 2 a
        // pointer at (100, 50) becomes (200, 100). Without the factor the pointer would miss the
        // items on a high-density display.
        io.AddMousePosEvent(event.motion.x * pixel_density, event.motion.y * pixel_density);
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        // Dear ImGui numbers the buttons left 0, right 1, middle 2, which is not SDL's order.
        // Other buttons become -1 and send no click.
        const int button = event.button.button == SDL_BUTTON_LEFT    ? 0
                           : event.button.button == SDL_BUTTON_RIGHT ? 1
                           : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                      : -1;
        // The position goes before the button, so the click lands where it was made even if no
        // motion event came first.
        io.AddMousePosEvent(event.button.x * pixel_density, event.button.y * pixel_density);
        if (button >= 0)
            io.AddMouseButtonEvent(button, event.type == SDL_EVENT_MOUSE_BUTTON_DOWN);
        break;
    }
    case SDL_EVENT_MOUSE_WHEEL:
        // Wheel values are scroll steps, not positions, so the pixel density does not apply.
        io.AddMouseWheelEvent(event.wheel.x, event.wheel.y);
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        if (const ImGuiKey key = pad_key_for(event.gbutton.button); key != ImGuiKey_None)
            io.AddKeyEvent(key, event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN);
        break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        // The left stick moves through the menu as the D-pad does, past a dead zone.
        const float v = static_cast<float>(event.gaxis.value) / 32767.0f;
        // Both directions are sent for each event, so leaving one side releases it. A value of
        // -16384 gives v of about -0.5: the negative key is down at 0.5 and the positive one is up
        // at 0. Between -0.3 and 0.3 both are up.
        const auto analog = [&](ImGuiKey negative, ImGuiKey positive) {
            io.AddKeyAnalogEvent(negative, v < -0.3f, v < -0.3f ? -v : 0.0f);
            io.AddKeyAnalogEvent(positive, v > 0.3f, v > 0.3f ? v : 0.0f);
        };
        // SDL's stick axes are negative to the left and upwards, hence Left and Up as the negative
        // keys.
        if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTX)
            analog(ImGuiKey_GamepadLStickLeft, ImGuiKey_GamepadLStickRight);
        else if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTY)
            analog(ImGuiKey_GamepadLStickUp, ImGuiKey_GamepadLStickDown);
        break;
    }
    default:
        break;
    }
}

} // namespace qln
