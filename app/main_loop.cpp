#include "app/main_loop.h"

#include "app/log.h"
#include "app/pacing.h"
#include "present/scaling.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qln {

std::atomic<uint64_t> heartbeat{0};

MainLoop::~MainLoop() { presenter_.overlay = nullptr; }

void MainLoop::run()
{
    last_ticks_ = stats_start_ = SDL_GetTicks();
    look_textures();
    fast_key_ = settings_.fast_forward_key == "Grave" ? SDL_SCANCODE_GRAVE
                                                      : SDL_GetScancodeFromName(settings_.fast_forward_key.c_str());
    if (fast_key_ == SDL_SCANCODE_UNKNOWN) {
        log_line("quillon.ini: fast_forward_key=" + settings_.fast_forward_key +
                 " is no key SDL knows; the key left of 1 holds fast-forward");
        fast_key_ = SDL_SCANCODE_GRAVE;
    }
    if (menu_hint_)
        menu_.message("Ctrl+F12 or the Menu key (Start on a gamepad) opens Quillon's menu", last_ticks_);
    TestPad test_pad(last_ticks_);
    test_pad_ = &test_pad;
    while (running_)
        turn();
    test_pad_ = nullptr;
    if (settings_.dump_textures)
        log_line("textures: " + std::to_string(textures_.written()) + " written to textures/dump");
    if (settings_.replace_textures)
        log_line("textures: " + std::to_string(pack_.loaded()) + " drawn from textures/replace");
}

void MainLoop::look_textures()
{
    presenter_.texture_look = pack_.look(settings_.linear_textures, settings_.replace_textures);
}

void MainLoop::handle(const SDL_Event& event)
{
    // The right trigger holds fast-forward; the menu may still take it.
    if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && event.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)
        pad_fast_ = event.gaxis.value > 8000;
    if (event.type == SDL_EVENT_GAMEPAD_REMOVED)
        pad_fast_ = false;
    switch (event.type) {
    case SDL_EVENT_WINDOW_EXPOSED:
    case SDL_EVENT_WINDOW_SHOWN:
    case SDL_EVENT_WINDOW_RESTORED:
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
    case SDL_EVENT_WINDOW_DISPLAY_CHANGED:
        present_.redraw();
        return;
    case SDL_EVENT_QUIT:
        if (machine_.stop_message().empty())
            report_and_save(machine_, save_dir_, "last.state", "window closed");
        running_ = false;
        return;
    case SDL_EVENT_GAMEPAD_ADDED: // SDL may tell of one pad twice: it is opened once
        if (!SDL_GetGamepadFromID(event.gdevice.which) && SDL_OpenGamepad(event.gdevice.which))
            log_line(std::string("gamepad: ") + SDL_GetGamepadNameForID(event.gdevice.which));
        return;
    case SDL_EVENT_GAMEPAD_REMOVED:
        if (SDL_Gamepad* pad = SDL_GetGamepadFromID(event.gdevice.which))
            SDL_CloseGamepad(pad);
        input_.pad_removed();
        return;
    default:
        break;
    }
    if (Menu::is_menu_key(event)) {
        const bool pressed = event.type == SDL_EVENT_KEY_DOWN ? !event.key.repeat
                                                              : event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        if (pressed) {
            if (menu_.is_open())
                close_menu();
            else
                open_menu();
        }
        return;
    }
    const bool menu_open = menu_.is_open();
    if (input_.menus(event, menu_open)) {
        if (!menu_open)
            return; // a repeat or the release of a press the menu took
        if (event.type == SDL_EVENT_KEY_DOWN && event.key.scancode == SDL_SCANCODE_ESCAPE && !event.key.repeat) {
            close_menu();
            return;
        }
        menu_.input(event, SDL_GetWindowPixelDensity(window_));
        return;
    }
    if (event.type == SDL_EVENT_KEY_DOWN && hot_key(event))
        return;
    input_.to_game(event);
}

void MainLoop::dump_textures()
{
    if (scene_.generation() == dumped_generation_ || !scene_.build_draw_list(scene_.published(), nullptr, dump_list_))
        return;
    dumped_generation_ = scene_.generation();
    if (const std::string problem = textures_.add(dump_list_, palette_); !problem.empty() && !dump_failed_) {
        dump_failed_ = true;
        log_line("textures: could not write " + problem);
    }
}

// The keys Quillon keeps for itself while the game runs; true for one of them.
bool MainLoop::hot_key(const SDL_Event& event)
{
    const SDL_Scancode code = event.key.scancode;
    const bool pressed = !event.key.repeat;
    if (code == fast_key_)
        return true; // held, it is read each turn
    if (code == SDL_SCANCODE_F12) { // the snapshot key is the program's
        if (pressed && (event.key.mod & SDL_KMOD_SHIFT)) {
            restore("snapshot.state"); // Shift+F12: the quick load to F12's quick save
        } else if (pressed) {
            if (const std::string problem = report_and_save(machine_, save_dir_, "snapshot.state", "F12 snapshot");
                !problem.empty())
                menu_.message("Can't save the snapshot: " + problem, SDL_GetTicks());
            log_line("F12: " + machine_.status_line());
            std::string report = machine_.sound_report();
            while (!report.empty() && report.back() == '\n')
                report.pop_back();
            if (!report.empty())
                log_line(report);
        }
        return true;
    }
    // The window's picture to save/screenshots; never the game's. By key too:
    // some keyboards send Print Screen under another scan code.
    if (code == SDL_SCANCODE_PRINTSCREEN || event.key.key == SDLK_PRINTSCREEN) {
        if (pressed) {
            presenter_.screenshot.wanted = player_shot_ = true;
            present_.redraw();
        }
        return true;
    }
    if (code == SDL_SCANCODE_F11 || (code == SDL_SCANCODE_RETURN && (event.key.mod & SDL_KMOD_ALT))) {
        if (pressed) {
            fullscreen_ = !fullscreen_;
            SDL_SetWindowFullscreenMode(window_, nullptr);
            SDL_SetWindowFullscreen(window_, fullscreen_);
            present_.redraw();
        }
        return true;
    }
    return false;
}

namespace {

std::string game_time_text(double ms)
{
    char text[48];
    std::snprintf(text, sizeof text, "game time %.1f s", ms / 1000);
    return text;
}

} // namespace

// Fast-forward runs while its key or the right trigger is held and the
// menu is shut; letting go returns to the wall clock at once, with nothing
// to catch up.
void MainLoop::follow_fast_forward(uint64_t now)
{
    const bool* keys = SDL_GetKeyboardState(nullptr);
    const bool fast = !menu_.is_open() && !hold_game_ && ((keys && keys[fast_key_]) || pad_fast_);
    if (fast == fast_)
        return;
    fast_ = fast;
    const std::string speed =
        settings_.fast_forward == 0 ? std::string("as fast as possible") : std::to_string(settings_.fast_forward) + "x";
    if (fast) {
        menu_.message("Fast-forward: " + speed, now);
        log_line("fast-forward at " + speed + " from " + game_time_text(machine_.game_time()));
    } else {
        target_ = machine_.game_time();
        log_line("fast-forward let go at " + game_time_text(machine_.game_time()));
    }
}

void MainLoop::open_menu()
{
    std::vector<Slot> slots = read_slots(machine_, save_dir_);
    for (const Slot& s : slots)
        if (s.used && !s.problem.empty())
            log_line("menu: save/" + s.file + " cannot be loaded: " + s.problem);
    menu_.open(std::move(slots));
    input_.menu_opened();
    audio_.pause(true);
    log_line("menu: opened at " + game_time_text(machine_.game_time()));
    present_.redraw();
}

void MainLoop::close_menu()
{
    menu_.close();
    audio_.pause(false);
    target_ = machine_.game_time(); // the time in the menu is no time of the game's
    log_line("menu: closed at " + game_time_text(machine_.game_time()));
    present_.redraw();
}

void MainLoop::menu_action(const MenuAction& action)
{
    const uint64_t now = SDL_GetTicks();
    switch (action.kind) {
    case MenuAction::Resume:
        close_menu();
        return;
    case MenuAction::Save: {
        char text[64];
        try {
            save_slot(machine_, save_dir_, action.slot);
        } catch (const std::exception& e) {
            menu_.message(std::string("Can't save: ") + e.what(), now);
            log_line("could not save slot " + std::to_string(action.slot) + ": " + e.what());
            return;
        }
        // Its picture is the window's at this moment, the menu left out: the
        // next present takes it, before the game goes on.
        thumbnail_slot_ = action.slot;
        presenter_.screenshot.wanted = true;
        hold_game_ = true;
        std::snprintf(text, sizeof text, "Saved to slot %d", action.slot);
        log_line(std::string(text) + " (" + game_time_text(machine_.game_time()) + ")");
        close_menu();
        menu_.message(text, now);
        return;
    }
    case MenuAction::Load:
        if (restore(action.file, true)) {
            close_menu();
            menu_.message("Loaded", now);
        }
        return;
    case MenuAction::Screenshot:
        close_menu();
        presenter_.screenshot.wanted = player_shot_ = true;
        return;
    case MenuAction::Quit:
        if (machine_.stop_message().empty())
            report_and_save(machine_, save_dir_, "last.state", "quit from the menu");
        running_ = false;
        return;
    case MenuAction::Setting: {
        // A bad value changes nothing; a good one applies for this run even when the file cannot keep it.
        const bool good = setting_problem(action.key, action.value).empty();
        const std::string problem = write_setting(settings_file_, settings_, action.key, action.value);
        if (!problem.empty())
            menu_.setting_refused(problem);
        if (!good)
            return;
        log_line("setting: " + action.key + "=" + action.value + (problem.empty() ? "" : ", for this run only: " + problem));
        apply_setting_now(action.key);
        return;
    }
    }
}

// What takes effect at once; the renderer, the native functions and the
// title skip wait for the next start (the menu says so).
void MainLoop::apply_setting_now(const std::string& key)
{
    if (key == "scaling") {
        presenter_.set_scaling(settings_.scaling);
    } else if (key == "fullscreen") {
        fullscreen_ = settings_.fullscreen;
        SDL_SetWindowFullscreen(window_, fullscreen_);
    } else if (key == "volume") {
        audio_.set_volume(settings_.volume);
    } else if (key == "texture_filter") {
        look_textures();
    } else if (key == "smooth3d") {
        scene_.set_smooth(settings_.smooth3d);
    } else if (key == "hires3d" && settings_.hires3d == 0) {
        scene_.set_take_over(false); // the game draws its own 3D again, from its next frame
    } else if (key == "hires3d" && !scene_.attach(machine_.cpu, true)) {
        menu_.setting_refused("hi-res 3D: this game version is not the one Quillon knows");
        settings_.hires3d = 0;
    }
    present_.redraw();
}

bool MainLoop::restore(const std::string& file_name, bool from_menu)
{
    const std::string shown = "save/" + file_name;
    try {
        machine_.restore_state(save_dir_ / file_name);
    } catch (const std::exception& e) {
        if (from_menu)
            menu_.message(std::string("Can't load: ") + e.what(), SDL_GetTicks());
        else
            error_to_show_ = "Quillon could not restore " + shown + ": " + e.what();
        return false;
    }
    // What the native layer, the 3D capture and the speaker were in the middle of belongs to the state before.
    shadow_.cancel();
    scene_.reset();
    audio_.clear();
    target_ = machine_.game_time();
    log_line("restored " + shown + " (" + game_time_text(machine_.game_time()) + ")");
    return true;
}

bool MainLoop::take_picture(int& width, int& height)
{
    if (machine_.picture_version() == picture_version_)
        return false;
    fresh_pixels_.resize(pixels_.size());
    machine_.frame(fresh_pixels_, width, height, &fresh_indices_, fresh_palette_);
    picture_version_ = machine_.picture_version(); // taken after frame(), which watches video memory anew
    // A game may draw the same picture again: only a different one counts.
    const bool changed = width != width_ || height != height_ || fresh_pixels_ != pixels_ ||
                         fresh_indices_ != indices_ || std::memcmp(fresh_palette_, palette_, sizeof palette_) != 0;
    if (changed) {
        pixels_.swap(fresh_pixels_);
        indices_.swap(fresh_indices_);
        std::memcpy(palette_, fresh_palette_, sizeof palette_);
        width_ = width;
        height_ = height;
    }
    return changed;
}

void MainLoop::turn()
{
    const uint64_t turn_start = SDL_GetTicksNS();
    heartbeat = SDL_GetTicks();
    // Events are taken without the machine lock: the window system may hold them up.
    std::vector<SDL_Event> events;
    for (SDL_Event event; SDL_PollEvent(&event);)
        events.push_back(event);

    const uint64_t now = SDL_GetTicks();
    const uint64_t elapsed = now - last_ticks_;
    int width = 640, height = 480;
    bool picture_changed = false;
    double game_time = 0;
    {
        std::unique_lock hold(guard_.lock);
        for (const SDL_Event& event : events)
            handle(event);
        for (const MenuAction& action : menu_.take_actions())
            menu_action(action);
        if (test_pad_)
            test_pad_->run(now);
        if (!menu_.is_open())
            input_.move_stick(static_cast<double>(elapsed), settings_.pad_speed);

        follow_fast_forward(now);
        // The sound paces the game while it plays; otherwise the wall clock does.
        if (fast_)
            target_ = fast_forward_target(machine_.game_time(), target_, elapsed, settings_.fast_forward);
        else if (audio_.paces(machine_.game_time()))
            target_ = audio_.target(machine_.game_time(), nearly_dry_);
        else
            target_ = wall_clock_target(machine_.game_time(), target_, elapsed);

        const uint64_t start_ns = SDL_GetTicksNS();
        const double start_game_time = machine_.game_time();
        const uint64_t start_instructions = machine_.cpu.instructions;
        // While the menu is open the machine waits, and so does game time.
        if (menu_.is_open() || hold_game_)
            target_ = machine_.game_time();
        while (target_ > machine_.game_time() && machine_.stop_message().empty()) {
            try {
                machine_.run_for(1.0, static_cast<uint32_t>(settings_.cpu_speed));
                shadow_.check_timeout();
            } catch (const std::exception& e) {
                error_to_show_ = std::string("Quillon stopped because of an internal error: ") + e.what();
                running_ = false;
                break;
            } catch (const machine::PageFault& f) { // not a std::exception: a guest access outside the processor
                char text[120];
                std::snprintf(text, sizeof text,
                              "Quillon stopped because of an internal error: guest memory at %08x is on no page",
                              f.address);
                error_to_show_ = text;
                running_ = false;
                break;
            }
            guard_.publish(machine_);
            heartbeat = SDL_GetTicks();
            if (SDL_GetTicksNS() - start_ns > 30'000'000) {
                slow_frames_ += fast_ ? 0 : 1; // fast-forward runs until the host can do no more
                target_ = machine_.game_time();
                break;
            }
        }
        const double advanced = machine_.game_time() - start_game_time;
        settings_.cpu_speed = tune_cpu_speed(settings_.cpu_speed, settings_.cpu_auto, advanced,
                                             static_cast<double>(SDL_GetTicksNS() - start_ns) / 1e6,
                                             machine_.cpu.instructions - start_instructions);

        if (now - stats_start_ >= 10000)
            log_statistics(now);

        // Also in the turn in which the window was closed: the reason is never lost.
        if (!machine_.stop_message().empty() && !stop_reported_) {
            stop_reported_ = true;
            log_line("stopped: " + machine_.stop_message());
            if (machine_.stop_message().rfind("the game ended (exit code 0)", 0) != 0)
                error_to_show_ = machine_.stop_message();
            running_ = false;
        }
        last_ticks_ = now;
        audio_.hand_over(machine_, dropped_);
        if (fast_)
            audio_.clear(); // muted: played faster it would be noise, and need the device's rate times the speed
        picture_changed = take_picture(width, height);
        if (settings_.dump_textures)
            dump_textures();
        game_time = machine_.game_time();
    }
    if (!error_to_show_.empty()) {
        show_error(window_, error_to_show_);
        error_to_show_.clear();
        present_.redraw();
    }
    int pixel_width = 0, pixel_height = 0;
    SDL_GetWindowSizeInPixels(window_, &pixel_width, &pixel_height);
    const bool menu_shown = menu_.frame(pixel_width, pixel_height, now, settings_, game_time,
                                        (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0);
    if (menu_shown || menu_shown_) // the overlay moves, or has just gone
        present_.redraw();
    menu_shown_ = menu_shown;
    PresentScheduler::Scene scene;
    scene.on = settings_.hires3d != 0 && scene_.showing();
    // Smooth 3D moves the scene between the game's frames: a new picture at each refresh.
    scene.moved = scene.on && scene_.show_at(game_time) && scene_.smooth();
    scene.generation = scene_.generation();
    if (present_.due(picture_changed, scene)) {
        presenter_.present(pixels_, width_, height_, indices_, palette_, settings_.hires3d, scene_);
        present_.presented(scene, scene.on && &scene_.shown() != &scene_.published());
    }
    if (presenter_.screenshot.taken)
        use_screenshot();
    hold_game_ = false;
    report_screenshots(now);
    // Without vsync, or with nothing to present, the turn waits for the next refresh itself.
    float rate = 0;
    if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window_)))
        rate = mode->refresh_rate;
    if (const uint64_t wait = pacing_wait_ns(turn_start, SDL_GetTicksNS(), refresh_period_ns(rate)))
        SDL_DelayPrecise(wait);
}

// The window's picture, for a slot saved this turn and for the player: the
// slot's thumbnail is made here, a screenshot goes to the writer's thread
// and its result comes back in a later turn.
void MainLoop::use_screenshot()
{
    Presenter::Screenshot& shot = presenter_.screenshot;
    shot.taken = false;
    if (thumbnail_slot_ != 0) {
        const Placement area = place_picture(shot.width, shot.height, settings_.scaling);
        const std::string problem = save_slot_picture(
            save_dir_, thumbnail_slot_, window_thumbnail(shot.pixels, shot.width, shot.height, area.x, area.y, area.w, area.h));
        if (!problem.empty())
            log_line("the picture of slot " + std::to_string(thumbnail_slot_) + " is left out: " + problem);
        thumbnail_slot_ = 0;
    }
    if (player_shot_)
        screenshots_.save(std::move(shot.pixels), shot.width, shot.height);
    player_shot_ = false;
    shot.pixels = {};
}

void MainLoop::report_screenshots(uint64_t now)
{
    for (const ScreenshotWriter::Result& result : screenshots_.take_results()) {
        if (result.problem.empty()) {
            log_line("screenshot: save/screenshots/" + result.name);
            menu_.message("Screenshot saved: save/screenshots/" + result.name, now);
        } else {
            log_line("could not save the screenshot: " + result.problem);
            menu_.message("Can't save the screenshot: " + result.problem, now);
        }
    }
}

void MainLoop::log_statistics(uint64_t now)
{
    const PresentScheduler::Counts counts = present_.take_counts();
    const double seconds = static_cast<double>(now - stats_start_) / 1000;
    char line[200];
    std::snprintf(line, sizeof line,
                  "speed: %.1f M instructions/s, game time %.1f s, timer %.1f Hz; sound nearly ran dry %d times, %d slow "
                  "frames, %d dropped; emulated CPU %u k/ms; %d pictures presented",
                  static_cast<double>(machine_.cpu.instructions - stats_instructions_) / seconds / 1e6,
                  machine_.game_time() / 1000, 1193182.0 / machine_.timer_divisor(), nearly_dry_, slow_frames_,
                  dropped_, static_cast<unsigned>(settings_.cpu_speed) / 1000, counts.presented);
    log_line(line);
    if (machine_.sb_irqs_withdrawn != logged_stale_) {
        log_line("sound card: " + std::to_string(machine_.sb_irqs_withdrawn) + " stale interrupts taken back so far");
        logged_stale_ = machine_.sb_irqs_withdrawn;
    }
    if (counts.smoothed > 0)
        log_line("smooth 3D: " + std::to_string(counts.smoothed) + " pictures between the game's frames");
    nearly_dry_ = slow_frames_ = dropped_ = 0;
    stats_start_ = now;
    stats_instructions_ = machine_.cpu.instructions;
}

} // namespace qln
