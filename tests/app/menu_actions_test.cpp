// What the player asks of the machine, from the menu and by Quillon's own
// keys: saves, loads, the snapshot, the state kept at the end, settings
// applied at once. A state is never saved with a key held in the game.
#include "app/hot_keys.h"
#include "app/menu_actions.h"

#include "dos/state_reader.h"
#include "present/sdl_presenter.h"
#include "tests/app/key_event.h"
#include "tests/app/small_machine.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

namespace qln {
namespace {

namespace fs = std::filesystem;

class Actions : public ::testing::Test {
protected:
    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("test", 640, 480, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ASSERT_TRUE(presenter.setup(window)) << SDL_GetError();
        machine = test::small_machine(dir, {0x90, 0xEB, 0xFD}); // NOP; JMP back
        shadow = std::make_unique<dos::Shadow>(*machine);
        scene = std::make_unique<dos::Scene3D>(machine->memory);
        menu = std::make_unique<Menu>(presenter);
        fullscreen = std::make_unique<Fullscreen>(window, false);
        textures = std::make_unique<TextureWork>(dir / "textures", [](const std::string&) {});
        pictures = std::make_unique<WindowPictures>(presenter, dir / "save", [](const std::string&) {});
        now = std::make_unique<SettingsNow>(presenter, *fullscreen, audio, *textures, *scene, *machine, *menu);
        actions = std::make_unique<MenuActions>(MenuActions::Machine{*machine, *shadow, *scene, audio},
                                                MenuActions::Places{dir / "save", dir / "quillon.ini"}, settings,
                                                *menu, input, *pictures, *now);
        hot_keys = std::make_unique<HotKeys>(*actions, *pictures, *fullscreen);
        machine->run_for(5, 1000);
    }
    void TearDown() override
    {
        hot_keys.reset();
        actions.reset();
        menu.reset();
        presenter.destroy();
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    static SDL_Event key(SDL_Scancode code, bool down, SDL_Keymod mod = 0) { return test::key(code, down, false, mod); }
    // A key the game holds, through the router as the loop routes it.
    void game_holds(SDL_Scancode code)
    {
        const SDL_Event down = key(code, true);
        if (!input.menus(down, false))
            input.to_game(down);
    }
    // The scan codes queued in the state file: what a game continued from it reads first.
    static std::vector<uint8_t> queued_keys(const fs::path& state) { return dos::read_state(state).key_queue; }

    test::TempDir dir;
    SDL_Window* window = nullptr;
    SdlPresenter presenter;
    std::unique_ptr<dos::DosMachine> machine;
    std::unique_ptr<dos::Shadow> shadow;
    std::unique_ptr<dos::Scene3D> scene;
    Settings settings;
    AudioOutput audio;
    std::unique_ptr<Menu> menu;
    std::vector<uint8_t> game_keys;
    InputRouter input{{[this](uint8_t code) {
                           game_keys.push_back(code);
                           machine->key(code);
                       },
                       [](int, int, unsigned) {}, [](float x, float y, float& gx, float& gy) { gx = x, gy = y; }}};
    std::unique_ptr<Fullscreen> fullscreen;
    std::unique_ptr<TextureWork> textures;
    std::unique_ptr<WindowPictures> pictures;
    std::unique_ptr<SettingsNow> now;
    std::unique_ptr<MenuActions> actions;
    std::unique_ptr<HotKeys> hot_keys;
};

// Alt+F4: Alt is down in the game as the window closes. The state kept has
// its release queued after its press, so a game continued from it lets go.
TEST_F(Actions, NoStateIsSavedWithAKeyHeld)
{
    struct Case {
        const char* name;
        std::function<void()> save;
        const char* file;
    };
    const Case cases[] = {
        {"the window closed", [&] { actions->keep_last("window closed"); }, "last.state"},
        {"F12", [&] { EXPECT_TRUE(hot_keys->press(key(SDL_SCANCODE_F12, true), false, 0).taken); }, "snapshot.state"},
        {"a slot", [&] { EXPECT_TRUE(actions->act({MenuAction::Save, 3, {}, {}, {}}, 0).hold_game); }, "slot-3.state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game_keys.clear();
        game_holds(SDL_SCANCODE_LALT);
        game_holds(SDL_SCANCODE_F4);
        c.save();
        ASSERT_TRUE(fs::exists(dir / "save" / c.file));
        EXPECT_EQ(game_keys, (std::vector<uint8_t>{0x38, 0x3E, 0xBE, 0xB8})); // let go in scancode order
        const std::vector<uint8_t> queued = queued_keys(dir / "save" / c.file);
        ASSERT_GE(queued.size(), 2u);
        EXPECT_EQ(std::vector<uint8_t>(queued.end() - 2, queued.end()), (std::vector<uint8_t>{0xBE, 0xB8}));
        // The real release afterwards reaches nobody.
        const SDL_Event up = key(SDL_SCANCODE_LALT, false);
        EXPECT_TRUE(input.menus(up, false));
    }
}

TEST_F(Actions, LoadsAndTheirFailures)
{
    ASSERT_EQ(actions->act({MenuAction::Save, 1, {}, {}, {}}, 0).close_menu, true);
    const double saved = machine->game_time();
    machine->run_for(20, 1000);
    game_holds(SDL_SCANCODE_A);

    MenuActions::Then then = actions->act({MenuAction::Load, 0, "slot-1.state", {}, {}}, 0);
    EXPECT_TRUE(then.restored);
    EXPECT_TRUE(then.close_menu);
    EXPECT_EQ(machine->game_time(), saved);
    EXPECT_TRUE(input.menus(key(SDL_SCANCODE_A, false), false)) << "a key held across a load is the loaded game's no more";

    // A load that fails changes nothing and says why: from the menu a message, by Shift+F12 a box.
    then = actions->act({MenuAction::Load, 0, "slot-9.state", {}, {}}, 0);
    EXPECT_FALSE(then.restored);
    EXPECT_FALSE(then.close_menu);
    const HotKeys::Then quick = hot_keys->press(key(SDL_SCANCODE_F12, true, SDL_KMOD_SHIFT), false, 0);
    EXPECT_TRUE(quick.taken);
    EXPECT_FALSE(quick.actions.restored);
    EXPECT_EQ(quick.box.rfind("Quillon could not restore save/snapshot.state: ", 0), 0u) << quick.box;
    EXPECT_EQ(machine->game_time(), saved);
}

TEST_F(Actions, SettingsAndQuittingAndTheKeysInTheMenu)
{
    // A good setting is kept in quillon.ini and applied; a bad one is neither.
    actions->act({MenuAction::Setting, 0, {}, "volume", "40"}, 0);
    EXPECT_EQ(settings.volume, 40);
    actions->act({MenuAction::Setting, 0, {}, "volume", "400"}, 0);
    EXPECT_EQ(settings.volume, 40);
    const std::vector<uint8_t> ini = test::read_file(dir / "quillon.ini");
    EXPECT_EQ(std::string(ini.begin(), ini.end()), "volume=40\n");
    // Hi-res 3D on a program that is not the game's: refused, set back to off.
    actions->act({MenuAction::Setting, 0, {}, "hires3d", "3"}, 0);
    EXPECT_EQ(settings.hires3d, 0);

    // F11 switches fullscreen, the menu open or not; F12 and Print Screen are the menu's while it is open.
    EXPECT_TRUE(hot_keys->press(key(SDL_SCANCODE_F11, true), true, 0).taken);
    EXPECT_TRUE(fullscreen->on());
    EXPECT_TRUE(hot_keys->press(key(SDL_SCANCODE_RETURN, true, SDL_KMOD_ALT), false, 0).taken);
    EXPECT_FALSE(fullscreen->on());
    EXPECT_FALSE(hot_keys->press(key(SDL_SCANCODE_F12, true), true, 0).taken);
    EXPECT_FALSE(hot_keys->press(key(SDL_SCANCODE_PRINTSCREEN, true), true, 0).taken);
    EXPECT_FALSE(fs::exists(dir / "save/snapshot.state"));
    EXPECT_TRUE(hot_keys->press(key(SDL_SCANCODE_PRINTSCREEN, true), false, 0).taken);
    EXPECT_TRUE(presenter.screenshot.wanted);
    EXPECT_FALSE(hot_keys->press(key(SDL_SCANCODE_A, true), false, 0).taken);

    // Quit keeps the moment; a game that had stopped keeps none.
    EXPECT_TRUE(actions->act(MenuAction::of(MenuAction::Quit), 0).quit);
    EXPECT_TRUE(fs::exists(dir / "save/last.state"));
    fs::remove(dir / "save/last.state");
    machine->stop("the game ended (exit code 0)");
    actions->keep_last("window closed");
    EXPECT_FALSE(fs::exists(dir / "save/last.state"));
}

} // namespace
} // namespace qln
