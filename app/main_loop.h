// The main loop: one turn per presented frame, each turn the same steps in
// the same order (turn() lists them). Each step is an object of its own with
// its own state; the loop keeps only what ties them: the window, the
// machine's lock, the game time to reach, and whether it goes on.
#pragma once

#include "app/audio_output.h"
#include "app/fast_forward.h"
#include "app/fullscreen.h"
#include "app/hot_keys.h"
#include "app/input_router.h"
#include "app/machine_picture.h"
#include "app/menu.h"
#include "app/menu_actions.h"
#include "app/present_scheduler.h"
#include "app/settings.h"
#include "app/settings_now.h"
#include "app/statistics.h"
#include "app/test_pad.h"
#include "app/texture_work.h"
#include "app/time_slices.h"
#include "app/watchdog.h"
#include "app/window_pictures.h"
#include "dos/dos_machine.h"
#include "dos/native/shadow.h"
#include "dos/scene3d/scene3d.h"
#include "present/presenter.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace qln {

// Refreshed by the main loop at every turn and after every time slice.
extern std::atomic<uint64_t> heartbeat;

class MainLoop {
public:
    MainLoop(SDL_Window* window, Presenter& presenter, dos::DosMachine& machine, dos::Shadow& shadow,
             dos::Scene3D& scene, Settings& settings, AudioOutput& audio, MachineGuard& guard,
             const std::filesystem::path& save_dir, const std::filesystem::path& settings_file);
    ~MainLoop();
    // At the first start: a message says which key opens the menu.
    void show_menu_hint() { menu_hint_ = true; }
    void run();

private:
    void turn();
    void handle(const SDL_Event& event, uint64_t now);
    // What a window, quit or gamepad event does; true when that is all.
    bool window_event(const SDL_Event& event);
    void follow(const MenuActions::Then& then);
    // The menu: opening pauses the machine and its sound, closing goes on.
    void open_menu();
    void close_menu();
    // The game time this turn runs to: fast-forward's, the sound's or the wall clock's.
    void pace(uint64_t now, uint64_t elapsed_ms);
    void report_stop();
    void show_overlay(uint64_t now, double game_time);
    void present(bool picture_changed, double game_time);
    void wait_for_refresh(uint64_t turn_start_ns);

    SDL_Window* window_;
    Presenter& presenter_;
    dos::DosMachine& machine_;
    dos::Scene3D& scene_;
    Settings& settings_;
    AudioOutput& audio_;
    MachineGuard& guard_;

    Menu menu_;
    InputRouter input_;
    Fullscreen fullscreen_;
    TextureWork textures_;
    WindowPictures pictures_;
    SettingsNow settings_now_;
    MenuActions actions_;
    HotKeys hot_keys_;
    FastForward fast_forward_;
    TimeSlices slices_;
    Statistics statistics_;
    MachinePicture picture_;
    PresentScheduler present_;

    TestPad* test_pad_ = nullptr; // while run() runs
    std::string error_to_show_;   // shown once the machine lock is released
    bool menu_hint_ = false;
    bool menu_shown_ = false; // the overlay was drawn last turn
    bool hold_game_ = false;  // the game does not go on this turn: the picture stays the saved moment's
    bool running_ = true;
    bool stop_reported_ = false;
    uint64_t last_ticks_ = 0;
    double target_ = 0; // the game time to reach
};

} // namespace qln
