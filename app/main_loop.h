// The main loop: input to the machine, game time by the wall clock, 1 ms
// time slices with CPU speed tuning, statistics, the stop check and the
// frame, once per presented frame.
#pragma once

#include "app/audio_output.h"
#include "app/menu.h"
#include "app/present_scheduler.h"
#include "app/screenshot_writer.h"
#include "app/settings.h"
#include "app/input_router.h"
#include "app/log.h"
#include "app/test_pad.h"
#include "app/watchdog.h"
#include "dos/dos_machine.h"
#include "dos/native/shadow.h"
#include "dos/scene3d/scene3d.h"
#include "present/presenter.h"
#include "present/texture_dump.h"
#include "present/texture_pack.h"

#include <atomic>
#include <cstdint>

struct SDL_Window;
union SDL_Event;

namespace qln {

// Refreshed by the main loop at every turn and after every time slice.
extern std::atomic<uint64_t> heartbeat;

class MainLoop {
public:
    MainLoop(SDL_Window* window, Presenter& presenter, dos::DosMachine& machine, dos::Shadow& shadow,
             dos::Scene3D& scene, Settings& settings, AudioOutput& audio, MachineGuard& guard,
             std::filesystem::path save_dir, std::filesystem::path settings_file)
        : window_(window), presenter_(presenter), machine_(machine), shadow_(shadow), scene_(scene),
          settings_(settings), audio_(audio), guard_(guard), save_dir_(std::move(save_dir)),
          settings_file_(std::move(settings_file)), screenshots_(save_dir_ / "screenshots"), menu_(presenter),
          input_({[this](uint8_t code) { machine_.key(code); },
                  [this](int x, int y, unsigned buttons) { machine_.mouse(x, y, buttons); },
                  [this](float wx, float wy, float& x, float& y) { presenter_.map_mouse(wx, wy, x, y); }}),
          fullscreen_(settings.fullscreen), textures_(save_dir_.parent_path() / "textures"),
          pack_(save_dir_.parent_path() / "textures", [](const std::string& line) { log_line(line); })
    {
    }
    ~MainLoop();
    // At the first start: a message says which key opens the menu.
    void show_menu_hint() { menu_hint_ = true; }
    void run();

private:
    void turn();
    void handle(const SDL_Event& event);
    void log_statistics(uint64_t now);
    // The window's picture taken at the last present: a slot's thumbnail, Print Screen's picture.
    void use_screenshot();
    void report_screenshots(uint64_t now);
    // The machine's picture, taken only when its version moved; true when it differs from the one shown.
    bool take_picture(int& width, int& height);
    // Puts a state file of the save folder into the running machine; a box
    // (or, from the menu, a message) says why not. True when it did.
    bool restore(const std::string& file_name, bool from_menu = false);
    // The menu: opening pauses the machine and its sound, closing goes on.
    void open_menu();
    void close_menu();
    void menu_action(const MenuAction& action);
    void apply_setting_now(const std::string& key);
    bool hot_key(const SDL_Event& event);
    // Whether fast-forward is held now, and what follows when that changes.
    void follow_fast_forward(uint64_t now);
    // textures=dump: the textures of each new 3D frame not written yet.
    void dump_textures();
    // The filter and the pack the hi-res 3D draws textures with, from the settings.
    void look_textures();

    SDL_Window* window_;
    Presenter& presenter_;
    dos::DosMachine& machine_;
    dos::Shadow& shadow_;
    dos::Scene3D& scene_;
    Settings& settings_;
    AudioOutput& audio_;
    MachineGuard& guard_;
    std::filesystem::path save_dir_;
    std::filesystem::path settings_file_;
    ScreenshotWriter screenshots_;
    std::string error_to_show_; // shown once the machine lock is released
    Menu menu_;
    InputRouter input_;
    bool fullscreen_;
    bool menu_hint_ = false;
    bool menu_shown_ = false; // the overlay was drawn last turn
    int thumbnail_slot_ = 0;  // a slot saved this turn: the next present gives its picture
    bool player_shot_ = false; // Print Screen or the menu's Screenshot asked for the next present's picture
    bool hold_game_ = false;  // the game does not go on this turn: the picture stays the saved moment's
    TestPad* test_pad_ = nullptr; // while run() runs
    int fast_key_ = 0;            // the hold key's SDL scancode
    bool pad_fast_ = false;       // the gamepad's right trigger is pulled
    bool fast_ = false;           // fast-forward this turn
    TextureDump textures_;
    uint64_t dumped_generation_ = 0;
    dos::Scene3D::DrawList dump_list_;
    bool dump_failed_ = false;
    TexturePack pack_;

    bool running_ = true;
    bool stop_reported_ = false;
    uint64_t last_ticks_ = 0;
    double target_ = 0;
    uint64_t stats_start_ = 0;
    uint64_t stats_instructions_ = 0;
    int nearly_dry_ = 0, slow_frames_ = 0, dropped_ = 0;
    uint64_t logged_stale_ = 0;
    std::vector<uint32_t> pixels_ = std::vector<uint32_t>(640 * 480, 0);
    std::vector<uint8_t> indices_;
    uint32_t palette_[256] = {};
    int width_ = 640, height_ = 480;
    // The machine's picture as last taken, to tell whether it changed.
    std::vector<uint32_t> fresh_pixels_;
    std::vector<uint8_t> fresh_indices_;
    uint32_t fresh_palette_[256] = {};
    uint64_t picture_version_ = ~uint64_t{0};
    PresentScheduler present_;
};

} // namespace qln
