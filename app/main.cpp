// Quillon's main function: start-up, finding the game, starting the machine,
// the main loop and the shutdown, in that order.
#include "app/audio_output.h"
#include "app/find_game.h"
#include "app/log.h"
#include "app/main_loop.h"
#include "app/settings.h"
#include "app/shift_key.h"
#include "app/watchdog.h"
#include "app/x11_errors.h"
#include "dos/dos_machine.h"
#include "dos/native/native_table.h"
#include "dos/native/shadow.h"
#include "dos/scene3d/scene3d.h"
#include "present/gl_presenter.h"
#include "present/sdl_presenter.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace qln;

namespace {

constexpr char window_title[] = "Quillon 0.1.2-alpha - Star Trek: The Next Generation, A Final Unity";

// FNV-1a over the program's bytes: for the log reader, it decides nothing.
uint32_t fingerprint(const std::vector<uint8_t>& bytes)
{
    // The multiplication wraps at 32 bits, as FNV-1a wants it. An empty program would log the
    // start value, 811c9dc5.
    uint32_t hash = 0x811C9DC5;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 16777619u;
    return hash;
}

fs::path base_dir()
{
    // The settings, the log and the save folder all hang on this folder. SDL may not know it; then
    // the current folder stands in.
    if (const char* base = SDL_GetBasePath())
        return dos::from_utf8(base);
    return fs::current_path();
}

} // namespace

int main(int, char**)
{
    // Read before anything slow happens, as the key may be let go by the time find_game() looks
    // again.
    const bool shift_at_start = shift_held();
    if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        SDL_Log("SDL_Init failed: %s", SDL_GetError());
        return 1;
    }
    forgive_x11_errors_about_gone_windows();
    // Has to come before the window: SDL picks the window's pixel format from these attributes.
    GlPresenter::set_context_attributes();
    SDL_Window* window = SDL_CreateWindow(window_title, 1280, 960, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (!window) {
        // Second try, without multisampling, for drivers that offer no such format.
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
        window = SDL_CreateWindow(window_title, 1280, 960, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    }
    // Last try, without OpenGL: enough for SDL's renderer.
    if (!window)
        window = SDL_CreateWindow(window_title, 1280, 960, SDL_WINDOW_RESIZABLE);

    const fs::path base = base_dir();
    const fs::path settings_file = base / "quillon.ini";
    Settings settings = read_settings(settings_file);
    // Taken now, because find_game() fills settings.game in.
    const bool first_start = settings.game.empty();

    // OpenGL when it can be set up (and is not switched off), else SDL's renderer.
    GlPresenter gl;
    SdlPresenter sdl;
    Presenter* presenter = nullptr;
    std::string gl_failure = settings.opengl ? "" : "renderer=sdl in quillon.ini";
    // The variable's presence is enough, whatever its value. gl_failure decides nothing; it ends
    // up in the log line about drawing.
    if (settings.opengl && std::getenv("QLN_NO_GL"))
        gl_failure = "QLN_NO_GL is set";
    else if (window && settings.opengl) {
        if (gl.setup(window)) {
            SDL_GL_SetSwapInterval(1);
            presenter = &gl;
        } else {
            gl_failure = gl.failure();
        }
    }
    // Every SDL object goes before SDL_Quit, on every way out: OpenGL's context too.
    const auto close_window = [&] {
        // The renderer and the context belong to the window, so they go before it. Both presenters
        // are told, whichever was set up.
        sdl.destroy();
        gl.destroy();
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    };
    // The order of the tests matters: SDL's renderer is set up only when OpenGL was not, and only
    // on a window that exists.
    if (!presenter && (!window || !sdl.setup(window))) {
        SDL_Log("window failed: %s", SDL_GetError());
        close_window();
        return 1;
    }
    if (!presenter)
        presenter = &sdl;

    std::error_code ec;
    // Must come before open_log(), which empties the file. On a first start there is no log to
    // rename, and the error is ignored.
    fs::rename(base / "quillon.log", base / "quillon-previous.log", ec);
    open_log(base / "quillon.log");
    log_line("Quillon 0.1.2-alpha");
    if (!settings.unreadable.empty())
        log_line("quillon.ini cannot be read (" + settings.unreadable + "): the defaults are used, and nothing is written into it");
    // The settings were read before the log was open, so their problems were collected and are
    // written only now.
    for (const std::string& problem : settings.problems)
        log_line(problem);

    presenter->set_scaling(settings.scaling);
    if (settings.fullscreen)
        SDL_SetWindowFullscreen(window, true);
    std::shared_ptr<dos::GameFiles> files = find_game(window, settings, shift_at_start, settings_file);
    // Null is the user's own choice to quit, hence exit code 0 and no error box.
    if (!files) {
        close_window();
        return 0;
    }
    log_line("game: " + files->description());
    const std::vector<uint8_t> program = files->read_program();
    char line[96];
    std::snprintf(line, sizeof line, "game program STTNG.OVL: %zu bytes, fingerprint %08x", program.size(),
                  fingerprint(program));
    log_line(line);
    log_line(presenter == &gl ? "drawing: OpenGL (space combat 3D on the graphics card)"
                              : "drawing: SDL renderer (OpenGL not available: " + gl_failure + ")");

    dos::DosMachine::Config config;
    config.files = files;
    config.save_dir = base / "save";
    config.title_skip = settings.skip_title;
    config.log = [](const std::string& text) { log_line(text); };
    auto machine = std::make_unique<dos::DosMachine>(std::move(config));
    try {
        machine->start();
    } catch (const std::exception& e) {
        // start() reports failure by throwing; the box needs the window, so it is shown before
        // close_window().
        show_error(window, std::string("The game could not be started: ") + e.what());
        close_window();
        return 1;
    }
    if (machine->game_clock() != 0) {
        std::snprintf(line, sizeof line, "game clock at %08x (waiting loops are skipped)", machine->game_clock());
        log_line(line);
    } else {
        log_line("game clock not found: waiting loops run in full");
    }
    // Native functions: only for the program they were written for, which its clock tells.
    // It hooks the machine's processor: it goes before the machine does.
    auto shadow = std::make_unique<dos::Shadow>(*machine);
    if (!settings.native_modes.empty()) {
        if (machine->game_clock() == dos::DosMachine::english_game_clock) {
            shadow->log = [](const std::string& text) { log_line(text); };
            dos::install_natives(*shadow, settings.native_modes);
            log_line("native functions: " + dos::describe_natives(*shadow));
        } else {
            log_line("native functions: off (they are written for the English 1.01a program)");
        }
    }
    // Hi-res 3D: the capture hooks only the build of the game it knows.
    dos::DosMachine& game = *machine;
    // The scene keeps a callback that refers to the machine, so it must not outlive it; the resets
    // at the end of main keep that order.
    auto scene = std::make_unique<dos::Scene3D>(machine->memory, [&game] { return game.game_time(); });
    scene->log = [](const std::string& text) { log_line(text); };
    // Dumping textures captures the scene too, and leaves the drawing to the game unless hi-res is on.
    if ((settings.hires3d != 0 || settings.dump_textures) && !scene->attach(machine->cpu, settings.hires3d != 0)) {
        log_line("space combat 3D: left to the game (this game version is not the one Quillon knows)");
        // Switched off in memory too, since the main loop is given these settings.
        settings.hires3d = 0;
    }
    scene->set_smooth(settings.smooth3d);
    // Continue where the player left off, when the window was closed during this game.
    const fs::path last = base / "save" / "last.state";
    // With the error code, a path that cannot be examined counts as no state. state_is_ours() is
    // asked only about a file that exists, and a state it turns down is not offered.
    if (std::error_code missing; fs::exists(last, missing) && machine->state_is_ours(last)) {
        const SDL_MessageBoxButtonData buttons[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Continue"},
                                                    {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Start anew"}};
        const SDL_MessageBoxData box = {SDL_MESSAGEBOX_INFORMATION, window, "Quillon", "Continue where you left off?",
                                        2, buttons, nullptr};
        // Stays 0 when the box cannot be shown, which then counts as Start anew.
        int answer = 0;
        if (SDL_ShowMessageBox(&box, &answer) && answer == 1) {
            try {
                machine->restore_state(last);
                std::snprintf(line, sizeof line, "continued from save/last.state (game time %.1f s)",
                              machine->game_time() / 1000);
                log_line(line);
            } catch (const std::exception& e) {
                // A failed restore does not end the start-up, and last.state keeps its name.
                show_error(window, std::string("Quillon could not continue where you left off: ") + e.what());
            }
        } else {
            // Renamed so that the next start does not offer it again. It takes the place of an
            // earlier last-previous.state.
            fs::rename(last, base / "save" / "last-previous.state", missing);
            log_line("started anew; the state left off is kept as save/last-previous.state");
        }
    }
    // Only now, after the last start-up box that needs the mouse.
    SDL_HideCursor();
    // Set before the watchdog is made, so the time spent in the boxes above is not in the first
    // value it sees.
    heartbeat = SDL_GetTicks();
    // One guard, handed to both the watchdog and the main loop, which both work with the machine.
    MachineGuard guard;
    HangWatchdog watchdog(heartbeat, *machine, guard, base / "save");
    watchdog.start();
    AudioOutput audio;
    audio.open();
    audio.set_volume(settings.volume);

    {
        // The block ends the loop's life before the shutdown below takes away the audio, the
        // window and the machine it was given.
        MainLoop loop(window, *presenter, *machine, *shadow, *scene, settings, audio, guard, base / "save",
                      settings_file);
        if (first_start)
            loop.show_menu_hint();
        loop.run();
    }

    // The watchdog holds on to the machine and, as a local of main, outlives machine.reset(); so
    // it is stopped first.
    watchdog.stop();
    const std::string report = shadow->report();
    // Logs the report line by line: "a\nb\n" gives "a" (start 0, end 1) and "b" (start 2, end 3),
    // then nothing is found from 4. Text after the last line break would not be logged.
    for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1)
        log_line(report.substr(start, end - start));
    // Before close_window(), whose SDL_Quit() ends the audio system as well.
    audio.close();
    close_window();
    // Scene and shadow are tied to the machine and go before it. The log closes last, because the
    // callbacks given to all three write to it.
    scene.reset();
    shadow.reset();
    machine.reset();
    close_log();
    return 0;
}
