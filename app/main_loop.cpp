#include "app/main_loop.h"

#include "app/key_table.h"
#include "app/log.h"
#include "app/pacing.h"
#include "present/png.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

namespace qln {

std::atomic<uint64_t> heartbeat{0};

void MainLoop::run()
{
    last_ticks_ = stats_start_ = SDL_GetTicks();
    while (running_)
        turn();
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
                report_and_save(machine_, save_dir_, "snapshot.state", "F12 snapshot");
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
        const uint16_t pc = pc_scan_code(code);
        if (pc == 0)
            return;
        if (pc & 0x100)
            machine_.key(0xE0);
        machine_.key(static_cast<uint8_t>((pc & 0xFF) | (down ? 0 : 0x80)));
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
        machine_.mouse(static_cast<int>(x), static_cast<int>(y), buttons_);
        return;
    }
    default:
        return;
    }
}

void MainLoop::restore(const char* file_name)
{
    const std::string shown = std::string("save/") + file_name;
    try {
        machine_.restore_state(save_dir_ / file_name);
    } catch (const std::exception& e) {
        error_to_show_ = "Quillon could not restore " + shown + ": " + e.what();
        return;
    }
    // What the native layer and the 3D capture were in the middle of belongs to the state before.
    shadow_.cancel();
    scene_.reset();
    target_ = machine_.game_time();
    char line[96];
    std::snprintf(line, sizeof line, " (game time %.1f s)", machine_.game_time() / 1000);
    log_line("restored " + shown + line);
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
    {
        std::unique_lock hold(guard_.lock);
        for (const SDL_Event& event : events)
            handle(event);

        // The sound paces the game while it plays; otherwise the wall clock does.
        if (audio_.paces(machine_.game_time()))
            target_ = audio_.target(machine_.game_time(), nearly_dry_);
        else
            target_ = wall_clock_target(machine_.game_time(), target_, elapsed);

        const uint64_t start_ns = SDL_GetTicksNS();
        const double start_game_time = machine_.game_time();
        const uint64_t start_instructions = machine_.cpu.instructions;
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
    }
    if (!error_to_show_.empty()) {
        show_error(window_, error_to_show_);
        error_to_show_.clear();
        redraw_ = true;
    }
    const bool scene_on = settings_.hires3d != 0 && scene_.showing();
    if (redraw_ || picture_changed || scene_on != shown_scene_on_ || (scene_on && scene_.generation() != shown_scene_)) {
        presenter_.present(pixels_, width_, height_, indices_, palette_, settings_.hires3d, scene_);
        ++presented_;
        redraw_ = false;
        shown_scene_on_ = scene_on;
        shown_scene_ = scene_.generation();
    }
    if (presenter_.screenshot.taken)
        save_screenshot();
    // Without vsync, or with nothing to present, the turn waits for the next refresh itself.
    float rate = 0;
    if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window_)))
        rate = mode->refresh_rate;
    if (const uint64_t wait = pacing_wait_ns(turn_start, SDL_GetTicksNS(), refresh_period_ns(rate)))
        SDL_DelayPrecise(wait);
}

// The next free number: a screenshot never replaces another.
void MainLoop::save_screenshot()
{
    Presenter::Screenshot& shot = presenter_.screenshot;
    shot.taken = false;
    const std::filesystem::path folder = save_dir_ / "screenshots";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (int n = 1; n <= 99999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "screenshot-%04d.png", n);
        if (std::filesystem::exists(folder / name, error))
            continue;
        if (write_png(folder / name, shot.pixels, shot.width, shot.height))
            log_line(std::string("screenshot: save/screenshots/") + name);
        else
            log_line("could not save the screenshot: cannot write " + dos::utf8(folder / name));
        break;
    }
    shot.pixels = {};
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
    nearly_dry_ = slow_frames_ = dropped_ = presented_ = 0;
    stats_start_ = now;
    stats_instructions_ = machine_.cpu.instructions;
}

} // namespace qln
