#include "app/input_router.h"

#include "tests/app/key_event.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

// What the game received, as text: "1c", "9c", "m320,240,1".
struct Recorder {
    std::vector<std::string> got;
    InputRouter router{{[this](uint8_t code) {
                            char text[8];
                            std::snprintf(text, sizeof text, "%02x", code);
                            got.push_back(text);
                        },
                        [this](int x, int y, unsigned buttons) {
                            got.push_back("m" + std::to_string(x) + "," + std::to_string(y) + "," +
                                          std::to_string(buttons));
                        },
                        [](float wx, float wy, float& x, float& y) { x = wx / 2, y = wy / 2; }}};

    // Routes as the main loop does: the menu's, or the game's.
    void route(const SDL_Event& event, bool menu_open)
    {
        if (!router.menus(event, menu_open))
            router.to_game(event);
    }
};

using test::key;

SDL_Event mouse_button(uint8_t button, bool down, float x, float y)
{
    SDL_Event e{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.button = button;
    e.button.down = down;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event pad_button(SDL_GamepadButton button, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.button = static_cast<uint8_t>(button);
    e.gbutton.down = down;
    return e;
}

SDL_Event axis(SDL_GamepadAxis which, int16_t value)
{
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.axis = static_cast<uint8_t>(which);
    e.gaxis.value = value;
    return e;
}

using Got = std::vector<std::string>;

// Everything the game holds when the menu opens is let go in it, whatever gave it.
TEST(InputRouter, TheMenuOpeningLetsGoOfWhatTheGameHolds)
{
    Recorder r;
    r.route(key(SDL_SCANCODE_LCTRL, true), false);
    r.route(key(SDL_SCANCODE_RIGHT, true), false); // an E0 key
    r.route(mouse_button(SDL_BUTTON_LEFT, true, 200, 100), false);
    r.route(pad_button(SDL_GAMEPAD_BUTTON_DPAD_UP, true), false);
    r.route(axis(SDL_GAMEPAD_AXIS_LEFTX, 32767), false);
    EXPECT_EQ(r.got, (Got{"1d", "e0", "4d", "m100,50,1", "e0", "48"}));
    r.got.clear();
    r.router.let_go();
    EXPECT_EQ(r.got, (Got{"e0", "cd", "e0", "c8", "9d", "m100,50,0"}));
    // The stick's motion is let go too: closed again, the pointer stays.
    r.got.clear();
    r.router.move_stick(100, 5);
    EXPECT_EQ(r.got, Got{});
    // The releases of what was held then are the menu's, open or closed.
    for (const SDL_Event& e : {key(SDL_SCANCODE_LCTRL, false), key(SDL_SCANCODE_RIGHT, true, true),
                               key(SDL_SCANCODE_RIGHT, false), mouse_button(SDL_BUTTON_LEFT, false, 10, 10),
                               pad_button(SDL_GAMEPAD_BUTTON_DPAD_UP, false)})
        r.route(e, false);
    EXPECT_EQ(r.got, Got{});
}

// The press that closed the menu, held on, never reaches the game: not its
// repeats, not its release. A fresh press after it does.
TEST(InputRouter, APressTheMenuTookStaysTheMenus)
{
    struct Case {
        const char* name;
        SDL_Event down, repeat, up;
    };
    const Case cases[] = {
        {"Return", key(SDL_SCANCODE_RETURN, true), key(SDL_SCANCODE_RETURN, true, true), key(SDL_SCANCODE_RETURN, false)},
        {"A", pad_button(SDL_GAMEPAD_BUTTON_SOUTH, true), pad_button(SDL_GAMEPAD_BUTTON_SOUTH, true),
         pad_button(SDL_GAMEPAD_BUTTON_SOUTH, false)},
        {"a click", mouse_button(SDL_BUTTON_LEFT, true, 4, 4), mouse_button(SDL_BUTTON_LEFT, true, 4, 4),
         mouse_button(SDL_BUTTON_LEFT, false, 4, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_TRUE(r.router.menus(c.down, true));
        // The menu closes on the press; 23 repeats and the release follow.
        for (int k = 0; k < 23; ++k)
            if (c.repeat.type == SDL_EVENT_KEY_DOWN)
                r.route(c.repeat, false);
        r.route(c.up, false);
        EXPECT_EQ(r.got, Got{});
        r.route(c.down, false);
        EXPECT_FALSE(r.got.empty()) << "a fresh press is the game's";
    }
}

TEST(InputRouter, KeysTheGameNeverSawPressedAreNotReleasedInIt)
{
    Recorder r;
    r.route(key(SDL_SCANCODE_ESCAPE, false), false);
    r.route(key(SDL_SCANCODE_A, true), false);
    r.route(key(SDL_SCANCODE_A, true, true), false);
    r.route(key(SDL_SCANCODE_A, false), false);
    EXPECT_EQ(r.got, (Got{"1e", "1e", "9e"}));
}

// The fast-forward hold is the game side's: its key and the trigger never
// reach the game; held from the menu, or across any change of owner, they
// hold nothing until let go and pressed again.
TEST(InputRouter, FastForwardIsHeldOnlyByAPressTheGameSideMade)
{
    Recorder r;
    r.router.set_fast_forward_key(SDL_SCANCODE_GRAVE);
    const SDL_Event down = key(SDL_SCANCODE_GRAVE, true), repeat = key(SDL_SCANCODE_GRAVE, true, true),
                    up = key(SDL_SCANCODE_GRAVE, false);

    // Pressed while the game runs: held, and the game sees nothing of it.
    r.route(down, false);
    EXPECT_TRUE(r.router.fast_forward_held());
    r.route(repeat, false);
    r.route(up, false);
    EXPECT_FALSE(r.router.fast_forward_held());
    EXPECT_EQ(r.got, Got{});

    // Pressed in the menu and held on after it closed: nothing, repeats included.
    r.route(down, true);
    r.route(repeat, false);
    EXPECT_FALSE(r.router.fast_forward_held());
    r.route(up, false);
    r.route(down, false);
    EXPECT_TRUE(r.router.fast_forward_held()) << "a fresh press holds it";

    // Held while the owner changes (the menu opens, a state is saved): let go.
    r.router.let_go();
    EXPECT_FALSE(r.router.fast_forward_held());
    r.route(repeat, false);
    EXPECT_FALSE(r.router.fast_forward_held());
    r.route(up, false);
    EXPECT_EQ(r.got, Got{});

    // The trigger: pulled in the menu, it holds nothing after, until it rests.
    r.router.trigger(30000, true);
    EXPECT_FALSE(r.router.fast_forward_held());
    r.router.trigger(32000, false);
    EXPECT_FALSE(r.router.fast_forward_held());
    r.router.trigger(0, false);
    r.router.trigger(32000, false);
    EXPECT_TRUE(r.router.fast_forward_held());
    r.router.let_go();
    r.router.trigger(32767, false);
    EXPECT_FALSE(r.router.fast_forward_held()) << "let go while pulled: pulled further is still nothing";
    r.router.trigger(100, false);
    r.router.trigger(20000, false);
    EXPECT_TRUE(r.router.fast_forward_held());
    r.router.pad_removed();
    EXPECT_FALSE(r.router.fast_forward_held());
}

} // namespace
} // namespace qln
