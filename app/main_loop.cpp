#include "app/main_loop.h"

#include "app/key_table.h"
#include "app/log.h"
#include "app/pacing.h"
#include "present/png.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qln {

std::atomic<uint64_t> heartbeat{0};

MainLoop::~MainLoop()
{
    presenter_.overlay = nullptr;
    if (test_pad_) {
        const SDL_JoystickID id = SDL_GetJoystickID(test_pad_);
        SDL_CloseJoystick(test_pad_);
        SDL_DetachVirtualJoystick(id);
    }
}

void MainLoop::run()
{
    last_ticks_ = stats_start_ = SDL_GetTicks();
    if (menu_hint_)
        menu_.message("Ctrl+F12 or the Menu key (Start on a gamepad) opens Quillon's menu", last_ticks_);
#ifdef QLN_TEST_HOOKS
    // A virtual gamepad driven by "MS:CONTROL=VALUE,..." from the loop's start.
    if (const char* script = std::getenv("QLN_TEST_PAD")) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = "Quillon test pad";
        if (const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc))
            test_pad_ = SDL_OpenJoystick(id);
        test_pad_script_ = script;
        test_pad_start_ = last_ticks_;
    }
#endif
    while (running_)
        turn();
}

// Applies the test pad's script entries that are due.
void MainLoop::run_test_pad(uint64_t now)
{
    while (test_pad_ && !test_pad_script_.empty()) {
        const size_t end = test_pad_script_.find(',');
        const std::string entry = test_pad_script_.substr(0, end);
        const size_t colon = entry.find(':'), equals = entry.find('=');
        if (colon == std::string::npos || equals == std::string::npos) {
            test_pad_script_.clear();
            return;
        }
        if (now - test_pad_start_ < std::strtoull(entry.c_str(), nullptr, 10))
            return;
        const std::string control = entry.substr(colon + 1, equals - colon - 1);
        const int value = std::atoi(entry.c_str() + equals + 1);
        static const std::pair<const char*, int> axes[] = {{"leftx", SDL_GAMEPAD_AXIS_LEFTX}, {"lefty", SDL_GAMEPAD_AXIS_LEFTY}};
        static const std::pair<const char*, int> buttons[] = {
            {"a", SDL_GAMEPAD_BUTTON_SOUTH}, {"b", SDL_GAMEPAD_BUTTON_EAST},  {"back", SDL_GAMEPAD_BUTTON_BACK},
            {"start", SDL_GAMEPAD_BUTTON_START}, {"up", SDL_GAMEPAD_BUTTON_DPAD_UP}, {"down", SDL_GAMEPAD_BUTTON_DPAD_DOWN}};
        for (const auto& [name, axis] : axes)
            if (control == name)
                SDL_SetJoystickVirtualAxis(test_pad_, axis, static_cast<int16_t>(value));
        for (const auto& [name, button] : buttons)
            if (control == name)
                SDL_SetJoystickVirtualButton(test_pad_, button, value != 0);
        test_pad_script_ = end == std::string::npos ? std::string() : test_pad_script_.substr(end + 1);
    }
}

void MainLoop::handle(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_EVENT_WINDOW_EXPOSED:
    case SDL_EVENT_WINDOW_SHOWN:
    case SDL_EVENT_WINDOW_RESTORED:
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
    case SDL_EVENT_WINDOW_DISPLAY_CHANGED:
        redraw_ = true;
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
        stick_x_ = stick_y_ = 0;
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
    if (menu_.is_open()) {
        // A key the game holds is let go for it too: it never stays down in the game.
        if (event.type == SDL_EVENT_KEY_UP)
            send_key(event.key.scancode, false);
        if (event.type == SDL_EVENT_KEY_DOWN && event.key.scancode == SDL_SCANCODE_ESCAPE) {
            close_menu();
            return;
        }
        menu_.input(event, SDL_GetWindowPixelDensity(window_));
        return;
    }
    switch (event.type) {
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        gamepad(event);
        return;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
        const SDL_Scancode code = event.key.scancode;
        const bool down = event.type == SDL_EVENT_KEY_DOWN;
        if (code == SDL_SCANCODE_F12) { // the snapshot key is the program's
            if (down && !event.key.repeat && (event.key.mod & SDL_KMOD_SHIFT)) {
                restore("snapshot.state"); // Shift+F12: the quick load to F12's quick save
                return;
            }
            if (down && !event.key.repeat) {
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
            return;
        }
        // The window's picture to save/screenshots; never the game's. By key too:
        // some keyboards send Print Screen under another scan code.
        if (code == SDL_SCANCODE_PRINTSCREEN || event.key.key == SDLK_PRINTSCREEN) {
            if (down && !event.key.repeat) {
                presenter_.screenshot.wanted = true;
                redraw_ = true;
            }
            return;
        }
        if (code == SDL_SCANCODE_F11 || (code == SDL_SCANCODE_RETURN && (event.key.mod & SDL_KMOD_ALT))) {
            if (down && !event.key.repeat) {
                fullscreen_ = !fullscreen_;
                SDL_SetWindowFullscreenMode(window_, nullptr);
                SDL_SetWindowFullscreen(window_, fullscreen_);
                redraw_ = true;
            }
            return;
        }
        send_key(code, down);
        return;
    }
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
            const unsigned bit = event.button.button == SDL_BUTTON_LEFT    ? 1
                                 : event.button.button == SDL_BUTTON_RIGHT ? 2
                                                                           : 0;
            if (event.type == SDL_EVENT_MOUSE_BUTTON_DOWN)
                buttons_ |= bit;
            else
                buttons_ &= ~bit;
        }
        float x, y;
        presenter_.map_mouse(window_x, window_y, x, y);
        pointer_x_ = static_cast<int>(x);
        pointer_y_ = static_cast<int>(y);
        send_mouse();
        return;
    }
    default:
        return;
    }
}

// Only the release of a key the game saw pressed reaches it: the Escape that
// closed the menu ends there.
void MainLoop::send_key(int sdl_scancode, bool down)
{
    const uint16_t pc = pc_scan_code(sdl_scancode);
    if (pc == 0)
        return;
    const size_t held = pc & 0x1FF;
    if (!down && !game_keys_[held])
        return;
    game_keys_[held] = down;
    if (pc & 0x100)
        machine_.key(0xE0);
    machine_.key(static_cast<uint8_t>((pc & 0xFF) | (down ? 0 : 0x80)));
}

namespace {

std::string game_time_text(double ms)
{
    char text[48];
    std::snprintf(text, sizeof text, "game time %.1f s", ms / 1000);
    return text;
}

} // namespace

void MainLoop::send_mouse()
{
    machine_.mouse(pointer_x_, pointer_y_, buttons_);
}

// A and B are the mouse's buttons, the D-pad the arrow keys, Back is Escape;
// the left stick moves the pointer each turn.
void MainLoop::gamepad(const SDL_Event& event)
{
    if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTX)
            stick_x_ = event.gaxis.value;
        else if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTY)
            stick_y_ = event.gaxis.value;
        return;
    }
    const bool down = event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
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

void MainLoop::move_stick_pointer(uint64_t elapsed_ms)
{
    int dx = 0, dy = 0;
    stick_.step(stick_x_, stick_y_, static_cast<double>(elapsed_ms), settings_.pad_speed, dx, dy);
    if (dx == 0 && dy == 0)
        return;
    pointer_x_ = std::clamp(pointer_x_ + dx, 0, 639);
    pointer_y_ = std::clamp(pointer_y_ + dy, 0, 479);
    send_mouse();
}

void MainLoop::open_menu()
{
    std::vector<Slot> slots = read_slots(machine_, save_dir_);
    for (const Slot& s : slots)
        if (s.used && !s.problem.empty())
            log_line("menu: save/" + s.file + " cannot be loaded: " + s.problem);
    menu_.open(std::move(slots));
    audio_.pause(true);
    log_line("menu: opened at " + game_time_text(machine_.game_time()));
    redraw_ = true;
}

void MainLoop::close_menu()
{
    menu_.close();
    audio_.pause(false);
    target_ = machine_.game_time(); // the time in the menu is no time of the game's
    log_line("menu: closed at " + game_time_text(machine_.game_time()));
    redraw_ = true;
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
            save_slot(machine_, save_dir_, action.slot, pixels_, width_, height_);
        } catch (const std::exception& e) {
            menu_.message(std::string("Can't save: ") + e.what(), now);
            log_line("could not save slot " + std::to_string(action.slot) + ": " + e.what());
            return;
        }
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
        presenter_.screenshot.wanted = true;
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
    } else if (key == "smooth3d") {
        scene_.set_smooth(settings_.smooth3d);
    } else if (key == "hires3d" && settings_.hires3d != 0 && !scene_.attach(machine_.cpu, true)) {
        menu_.setting_refused("hi-res 3D: this game version is not the one Quillon knows");
        settings_.hires3d = 0;
    }
    redraw_ = true;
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
    // What the native layer and the 3D capture were in the middle of belongs to the state before.
    shadow_.cancel();
    scene_.reset();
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
        run_test_pad(now);
        if (!menu_.is_open())
            move_stick_pointer(elapsed);

        // The sound paces the game while it plays; otherwise the wall clock does.
        if (audio_.paces(machine_.game_time()))
            target_ = audio_.target(machine_.game_time(), nearly_dry_);
        else
            target_ = wall_clock_target(machine_.game_time(), target_, elapsed);

        const uint64_t start_ns = SDL_GetTicksNS();
        const double start_game_time = machine_.game_time();
        const uint64_t start_instructions = machine_.cpu.instructions;
        // While the menu is open the machine waits, and so does game time.
        if (menu_.is_open())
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
                ++slow_frames_;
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
        picture_changed = take_picture(width, height);
        game_time = machine_.game_time();
    }
    if (!error_to_show_.empty()) {
        show_error(window_, error_to_show_);
        error_to_show_.clear();
        redraw_ = true;
    }
    int pixel_width = 0, pixel_height = 0;
    SDL_GetWindowSizeInPixels(window_, &pixel_width, &pixel_height);
    const bool menu_shown = menu_.frame(pixel_width, pixel_height, now, settings_, game_time);
    if (menu_shown || menu_shown_) // the overlay moves, or has just gone
        redraw_ = true;
    menu_shown_ = menu_shown;
    const bool scene_on = settings_.hires3d != 0 && scene_.showing();
    // Smooth 3D moves the scene between the game's frames: a new picture at each refresh.
    const bool scene_moved = scene_on && scene_.show_at(game_time) && scene_.smooth();
    if (redraw_ || picture_changed || scene_moved || scene_on != shown_scene_on_ ||
        (scene_on && scene_.generation() != shown_scene_)) {
        presenter_.present(pixels_, width_, height_, indices_, palette_, settings_.hires3d, scene_);
        ++presented_;
        if (scene_on && &scene_.shown() != &scene_.published())
            ++smoothed_;
        redraw_ = false;
        shown_scene_on_ = scene_on;
        shown_scene_ = scene_.generation();
    }
    if (presenter_.screenshot.taken)
        save_screenshot();
    report_screenshots(now);
    // Without vsync, or with nothing to present, the turn waits for the next refresh itself.
    float rate = 0;
    if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window_)))
        rate = mode->refresh_rate;
    if (const uint64_t wait = pacing_wait_ns(turn_start, SDL_GetTicksNS(), refresh_period_ns(rate)))
        SDL_DelayPrecise(wait);
}

// The picture goes to the writer's thread; its result comes back in a later turn.
void MainLoop::save_screenshot()
{
    Presenter::Screenshot& shot = presenter_.screenshot;
    shot.taken = false;
    screenshots_.save(std::move(shot.pixels), shot.width, shot.height);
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
    const double seconds = static_cast<double>(now - stats_start_) / 1000;
    char line[200];
    std::snprintf(line, sizeof line,
                  "speed: %.1f M instructions/s, game time %.1f s, timer %.1f Hz; sound nearly ran dry %d times, %d slow "
                  "frames, %d dropped; emulated CPU %u k/ms; %d pictures presented",
                  static_cast<double>(machine_.cpu.instructions - stats_instructions_) / seconds / 1e6,
                  machine_.game_time() / 1000, 1193182.0 / machine_.timer_divisor(), nearly_dry_, slow_frames_,
                  dropped_, static_cast<unsigned>(settings_.cpu_speed) / 1000, presented_);
    log_line(line);
    if (machine_.sb_irqs_withdrawn != logged_stale_) {
        log_line("sound card: " + std::to_string(machine_.sb_irqs_withdrawn) + " stale interrupts taken back so far");
        logged_stale_ = machine_.sb_irqs_withdrawn;
    }
    if (smoothed_ > 0)
        log_line("smooth 3D: " + std::to_string(smoothed_) + " pictures between the game's frames");
    nearly_dry_ = slow_frames_ = dropped_ = presented_ = smoothed_ = 0;
    stats_start_ = now;
    stats_instructions_ = machine_.cpu.instructions;
}

} // namespace qln
