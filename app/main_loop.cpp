/*
 * Drives the game in turns until running_ goes false. A turn collects SDL's events, then under the
 * machine's lock hands them to the menu, the hot keys or the game, settles target_, runs the
 * machine up to it and takes its picture. With the lock released it shows an error if there is
 * one, builds the overlay, presents, and waits out the refresh. The order matters: follow() and
 * pace() set target_ before slices_ runs to it, and last_ticks_ moves on only after both the stick
 * and pace() have used the elapsed time.
 */
#include "app/main_loop.h"

#include "app/log.h"
#include "app/pacing.h"

#include <SDL3/SDL.h>

#include <cstdio>

namespace qln {

// Holds the SDL_GetTicks() value in milliseconds of its last refresh, not a count of turns.
std::atomic<uint64_t> heartbeat{0};

namespace {

void log_it(const std::string& line) { log_line(line); }

} // namespace

// Members are built in the order the class declares them, not the order of this list.
// settings_now_, actions_ and hot_keys_ are given members declared above them, so moving a
// declaration can hand over an object that is not built yet. The textures folder stands beside the
// save folder: "x/save" gives "x/textures", but "x/save/", with a slash at its end, gives
// "x/save/textures".
MainLoop::MainLoop(SDL_Window* window, Presenter& presenter, dos::DosMachine& machine, dos::Shadow& shadow,
                   dos::Scene3D& scene, Settings& settings, AudioOutput& audio, MachineGuard& guard,
                   const std::filesystem::path& save_dir, const std::filesystem::path& settings_file)
    : window_(window), presenter_(presenter), machine_(machine), scene_(scene), settings_(settings), audio_(audio),
      guard_(guard), menu_(presenter),
      input_({[this](uint8_t code) { machine_.key(code); },
              [this](int x, int y, unsigned buttons) { machine_.mouse(x, y, buttons); },
              [this](float wx, float wy, float& x, float& y) { presenter_.map_mouse(wx, wy, x, y); }}),
      fullscreen_(window, settings.fullscreen), textures_(save_dir.parent_path() / "textures", log_it),
      pictures_(presenter, save_dir, log_it),
      settings_now_(presenter, fullscreen_, audio, textures_, scene, machine, menu_),
      actions_({machine, shadow, scene, audio}, {save_dir, settings_file}, settings, menu_, input_, pictures_,
               settings_now_),
      hot_keys_(actions_, pictures_, fullscreen_), slices_(machine, shadow, guard, heartbeat),
      statistics_(SDL_GetTicks())
{
}

// This body runs before the members are destroyed, so the presenter lets go of the overlay while
// menu_, whose context owns that draw data, still exists.
MainLoop::~MainLoop() { presenter_.overlay = nullptr; }

void MainLoop::run()
{
    // Without this the first turn would count the time since SDL started as elapsed.
    last_ticks_ = SDL_GetTicks();
    presenter_.texture_look = textures_.look(settings_);
    std::string problem;
    input_.set_fast_forward_key(FastForward::hold_key(settings_.fast_forward_key, problem));
    if (!problem.empty())
        log_line(problem);
    if (menu_hint_)
        menu_.message("Ctrl+F12 or the Menu key (Start on a gamepad) opens Quillon's menu", last_ticks_);
    // The pad lives on this function's stack, so test_pad_ has to be cleared before run() returns.
    TestPad test_pad(last_ticks_);
    test_pad_ = &test_pad;
    while (running_)
        turn();
    test_pad_ = nullptr;
    for (const std::string& line : textures_.summary(settings_))
        log_line(line);
}

void MainLoop::turn()
{
    const uint64_t turn_start = SDL_GetTicksNS();
    heartbeat = SDL_GetTicks();
    // Events are taken without the machine lock: the window system may hold them up.
    std::vector<SDL_Event> events;
    for (SDL_Event event; SDL_PollEvent(&event);)
        events.push_back(event);
    // Read once and passed on, so that events, actions, messages and pacing agree on the time of
    // this turn.
    const uint64_t now = SDL_GetTicks();
    bool picture_changed = false;
    double game_time = 0;
    {
        // This block holds the turn's direct use of machine_. The steps after it work from
        // picture_ and the copied game_time, so an error box or a slow present does not keep the
        // lock.
        std::unique_lock hold(guard_.lock);
        for (const SDL_Event& event : events)
            handle(event, now);
        // These were chosen while the overlay was built in the turn before, so a click in the menu
        // takes effect one turn later.
        for (const MenuAction& action : menu_.take_actions())
            follow(actions_.act(action, now));
        if (test_pad_)
            test_pad_->run(now);
        if (!menu_.is_open())
            input_.move_stick(static_cast<double>(now - last_ticks_), settings_.pad_speed);
        pace(now, now - last_ticks_);
        const TimeSlices::Result ran = slices_.run(target_, settings_);
        statistics_.slow_frames += ran.slow && !fast_forward_.on() ? 1 : 0; // fast-forward runs as fast as it can
        if (!ran.error.empty()) {
            error_to_show_ = ran.error;
            running_ = false;
        }
        // The third figure is a rate per second: a timer divisor of 65536 gives 1193182 / 65536,
        // about 18.2. present_.take_counts() is called only when a report is due.
        if (statistics_.due(now))
            for (const std::string& line : statistics_.lines(
                     now,
                     {machine_.cpu.instructions, machine_.game_time(), 1193182.0 / machine_.timer_divisor(),
                      static_cast<uint32_t>(settings_.cpu_speed), machine_.sb_irqs_withdrawn},
                     present_.take_counts()))
                log_line(line);
        report_stop();
        last_ticks_ = now;
        audio_.hand_over(machine_, statistics_.dropped);
        if (fast_forward_.on())
            audio_.clear(); // muted: played faster it would be noise, and need the device's rate times the speed
        picture_changed = picture_.take(machine_);
        if (settings_.dump_textures)
            textures_.dump_new(scene_, picture_.palette());
        game_time = machine_.game_time();
    }
    // Clearing the text makes the box appear once. When the error also set running_ to false, the
    // rest of this turn still runs before the loop ends.
    if (!error_to_show_.empty()) {
        show_error(window_, error_to_show_);
        error_to_show_.clear();
        present_.redraw();
    }
    show_overlay(now, game_time);
    present(picture_changed, game_time);
    pictures_.use_taken(settings_.scaling);
    // A hold lasts one turn: follow() sets it, pace() obeys it, and it ends here once the saved
    // moment's picture had its chance to be presented.
    hold_game_ = false;
    pictures_.report(menu_, now);
    wait_for_refresh(turn_start);
}

// The takers come in a fixed order: window, menu key, hot keys, open menu, game. An event that one
// of them takes goes no further; the trigger alone is noted and still passed on.
void MainLoop::handle(const SDL_Event& event, uint64_t now)
{
    if (window_event(event))
        return;
    // The right trigger holds fast-forward; the menu may still take it.
    if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && event.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)
        input_.trigger(event.gaxis.value, menu_.is_open());
    if (Menu::is_menu_key(event)) {
        // Key repeats do not count as presses, or holding the key would open and close the menu in
        // turn. Repeats and releases still end here, so neither the menu nor the game sees them.
        const bool pressed = event.type == SDL_EVENT_KEY_DOWN ? !event.key.repeat
                                                              : event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        if (pressed && menu_.is_open())
            close_menu();
        else if (pressed)
            open_menu();
        return;
    }
    if (event.type == SDL_EVENT_KEY_DOWN) {
        const HotKeys::Then then = hot_keys_.press(event, menu_.is_open(), now);
        if (then.redraw)
            present_.redraw();
        if (!then.box.empty())
            error_to_show_ = then.box;
        follow(then.actions);
        if (then.taken)
            return;
    }
    // Asked again after the hot keys, because following their actions may have closed the menu.
    const bool menu_open = menu_.is_open();
    if (input_.menus(event, menu_open)) {
        if (!menu_open)
            return; // a repeat or the release of a press the menu took
        // Escape leaves the menu from whichever page is up, before Dear ImGui gets to see the key.
        if (event.type == SDL_EVENT_KEY_DOWN && event.key.scancode == SDL_SCANCODE_ESCAPE && !event.key.repeat) {
            close_menu();
            return;
        }
        // The menu is laid out in pixels while SDL gives mouse positions in window coordinates;
        // the density relates the two.
        menu_.input(event, SDL_GetWindowPixelDensity(window_));
        return;
    }
    input_.to_game(event);
}

bool MainLoop::window_event(const SDL_Event& event)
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
        present_.redraw();
        return true;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        input_.let_go(); // the keys let go in another window are never seen here
        return true;
    case SDL_EVENT_QUIT:
        // Runs under the machine's lock and before this turn's time slice, so the machine stands
        // where the last turn left it.
        actions_.keep_last("window closed");
        running_ = false;
        return true;
    case SDL_EVENT_GAMEPAD_ADDED: // SDL may tell of one pad twice: it is opened once
        if (!SDL_GetGamepadFromID(event.gdevice.which) && SDL_OpenGamepad(event.gdevice.which))
            log_line(std::string("gamepad: ") + SDL_GetGamepadNameForID(event.gdevice.which));
        return true;
    case SDL_EVENT_GAMEPAD_REMOVED:
        if (SDL_Gamepad* pad = SDL_GetGamepadFromID(event.gdevice.which))
            SDL_CloseGamepad(pad);
        input_.pad_removed();
        return true;
    default:
        return false;
    }
}

// A restored game may stand at a quite different time. With target_ at 900 and the loaded game at
// 300, the machine would seem 600 behind, so target_ is set to the game's own time.
void MainLoop::follow(const MenuActions::Then& then)
{
    if (then.restored)
        target_ = machine_.game_time();
    if (then.hold_game)
        hold_game_ = true;
    if (then.close_menu && menu_.is_open())
        close_menu();
    if (then.quit)
        running_ = false;
}

void MainLoop::open_menu()
{
    std::vector<Slot> slots = read_slots(machine_, actions_.save_dir());
    for (const Slot& s : slots)
        if (s.used && !s.problem.empty())
            log_line("menu: save/" + s.file + " cannot be loaded: " + s.problem);
    menu_.open(std::move(slots));
    // While the menu is open, key releases go to it and not to the game, so keys held now would
    // otherwise stay down in the game.
    input_.let_go();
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

// Fast-forward runs while it is held by the game's side and the game goes
// on; the sound paces the game while it plays; otherwise the wall clock does.
// While the menu is open, or a saved moment is shown, game time waits.
void MainLoop::pace(uint64_t now, uint64_t elapsed_ms)
{
    const bool game_runs = !menu_.is_open() && !hold_game_;
    if (fast_forward_.follow(input_.fast_forward_held(), game_runs, machine_.game_time(), settings_.fast_forward,
                             {log_it, [&](const std::string& text) { menu_.message(text, now); }}))
        target_ = machine_.game_time(); // let go: nothing to catch up
    if (fast_forward_.on())
        target_ = FastForward::target(machine_.game_time(), target_, elapsed_ms, settings_.fast_forward);
    else if (audio_.paces(machine_.game_time()))
        target_ = audio_.target(machine_.game_time(), statistics_.nearly_dry);
    else
        target_ = wall_clock_target(machine_.game_time(), target_, elapsed_ms);
    // Overrides whichever target was picked above, leaving slices_ no time to run. last_ticks_
    // still moves on in turn(), so the wait is not added to the elapsed time later.
    if (!game_runs)
        target_ = machine_.game_time();
}

// Also in the turn in which the window was closed: the reason is never lost.
void MainLoop::report_stop()
{
    if (machine_.stop_message().empty() || stop_reported_)
        return;
    stop_reported_ = true;
    log_line("stopped: " + machine_.stop_message());
    // rfind() from position 0 compares only the start of the message, so text after the exit code
    // does not matter. A normal end is logged and closes the loop without a box; other messages
    // replace an error noted earlier in the turn.
    if (machine_.stop_message().rfind("the game ended (exit code 0)", 0) != 0)
        error_to_show_ = machine_.stop_message();
    running_ = false;
}

void MainLoop::show_overlay(uint64_t now, double game_time)
{
    int pixel_width = 0, pixel_height = 0;
    SDL_GetWindowSizeInPixels(window_, &pixel_width, &pixel_height);
    // Called with the menu closed too, since frame() also shows and expires the messages.
    const bool menu_shown = menu_.frame(pixel_width, pixel_height, now, settings_, game_time,
                                        (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0);
    if (menu_shown || menu_shown_) // the overlay moves, or has just gone
        present_.redraw();
    menu_shown_ = menu_shown;
}

void MainLoop::present(bool picture_changed, double game_time)
{
    PresentScheduler::Scene scene;
    scene.on = settings_.hires3d != 0 && scene_.showing();
    // Smooth 3D moves the scene between the game's frames: a new picture at each refresh.
    scene.moved = scene.on && scene_.show_at(game_time) && scene_.smooth();
    scene.generation = scene_.generation();
    if (!present_.due(picture_changed, scene))
        return;
    presenter_.present(picture_.pixels(), picture_.width(), picture_.height(), picture_.indices(), picture_.palette(),
                       settings_.hires3d, scene_);
    // Compares addresses: the second argument is true when the scene on show is another object
    // than the published one.
    present_.presented(scene, scene.on && &scene_.shown() != &scene_.published());
}

// Without vsync, or with nothing to present, the turn waits for the next refresh itself.
void MainLoop::wait_for_refresh(uint64_t turn_start_ns)
{
    float rate = 0;
    if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window_)))
        rate = mode->refresh_rate;
    // The turn's own work counts toward the wait, which is measured from the turn's start; a
    // result of 0 means no delay. If the display has no mode to report, the rate stays 0.
    if (const uint64_t wait = pacing_wait_ns(turn_start_ns, SDL_GetTicksNS(), refresh_period_ns(rate)))
        SDL_DelayPrecise(wait);
}

} // namespace qln
