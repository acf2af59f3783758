// The main loop in a window of SDL's dummy video driver: a turn in which the
// window is closed after the game has stopped still reports the stop.
#include "app/log.h"
#include "app/main_loop.h"

#include "dos/native/shadow.h"
#include "dos/scene3d/scene3d.h"
#include "present/sdl_presenter.h"
#include "tests/app/small_machine.h"
#include "tests/support/temp_dir.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <fstream>

namespace qln {
namespace {

TEST(MainLoop, AStopIsReportedInTheTurnTheWindowCloses)
{
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("test", 640, 480, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SdlPresenter presenter;
    ASSERT_TRUE(presenter.setup(window)) << SDL_GetError();

    test::TempDir dir;
    open_log(dir / "quillon.log");
    const auto halting = test::small_machine(dir, {0xF4}); // HLT
    dos::DosMachine& machine = *halting;
    dos::Shadow shadow(machine);
    dos::Scene3D scene(machine.memory);
    Settings settings;
    AudioOutput audio;
    MachineGuard guard;

    // The game has stopped, and the window is closed before the loop looks.
    machine.stop("the game ended (exit code 0)");
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    MainLoop(window, presenter, machine, shadow, scene, settings, audio, guard, dir / "save", dir / "quillon.ini").run();
    close_log();

    std::ifstream in(dir / "quillon.log");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("stopped: the game ended (exit code 0)\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "save/last.state")) << "no state saved for a game that had stopped";
    presenter.destroy();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace
} // namespace qln
