/*
 * Tries three sources in order: a program and data folders set by hand, the remembered place, then
 * a loop of question and dialog that ends with a usable copy or with null. The SDL dialogs answer
 * through a callback, so the loop lends them a DialogState and keeps polling events until its flag
 * is set. GameFiles::detect() judges each place and fills the message shown, on success as on
 * failure. A choice that cannot be saved is still played; only the words and the icon of the box
 * change.
 */
#include "app/find_game.h"

#include "app/log.h"
#include "app/shift_key.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <string>

namespace qln {
namespace fs = std::filesystem;

namespace {

struct DialogState {
    std::string path;
    std::string error; // the dialog could not be shown at all (not a cancel)
    // Atomic because SDL may run the callback on another thread than the waiting loop.
    std::atomic<bool> done{false};
};

// SDL passes a null list for an error and an empty list for a cancel. Both leave path empty, so
// only error tells them apart.
void SDLCALL chosen(void* userdata, const char* const* files, int)
{
    auto* state = static_cast<DialogState*>(userdata);
    if (files && files[0])
        state->path = files[0];
    if (!files)
        state->error = SDL_GetError();
    // Set last: the waiting loop reads path and error as soon as it sees true.
    state->done = true;
}

} // namespace

std::string found_message(const std::string& found, const std::string& not_remembered)
{
    if (not_remembered.empty())
        return "Found your game: " + found +
               "\n\nQuillon remembers this. Hold Shift while starting Quillon to choose again.";
    return "Found your game: " + found + "\n\nQuillon could not remember this (" + not_remembered +
           "), so it will ask again at the next start.";
}

std::string not_found_message(const fs::path& place, const std::string& why)
{
    return "The game was not found in " + dos::utf8(place) + ": " + why;
}

std::shared_ptr<dos::GameFiles> find_game(SDL_Window* window, Settings& settings, bool shift_at_start,
                                          const fs::path& settings_file)
{
    std::error_code ec;
    // With an error code is_regular_file() does not throw; a missing program just falls through to
    // the next source. Shift has no effect on this branch.
    if (!settings.program.empty() && fs::is_regular_file(settings.program, ec) && !settings.data_folders.empty())
        return dos::GameFiles::from_program(settings.program, settings.data_folders);

    // Either reading counts, so Shift may be let go, or pressed, while the window is being set up.
    const bool choose_again = shift_at_start || shift_held();
    std::string message;
    if (!settings.game.empty() && !choose_again) {
        if (auto files = dos::GameFiles::detect(settings.game, message))
            return files;
        show_error(window, "Quillon could not use the game copy it used before (" + dos::utf8(settings.game) +
                               "): " + message);
    }

    for (;;) {
        const SDL_MessageBoxButtonData buttons[] = {
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Choose folder..."},
            {0, 2, "Choose CD image..."},
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Quit"},
        };
        const SDL_MessageBoxData box = {
            SDL_MESSAGEBOX_INFORMATION, window, "Quillon - where is your game?",
            "Quillon plays your own copy of Star Trek: The Next Generation - A Final Unity (GOG, Steam or the "
            "original CD). Nothing is installed or changed.\n\nChoose the folder where the game is installed, your "
            "CD drive, or a CD image file (.cue, .iso, .bin, GOG's .gog).",
            3, buttons, nullptr};
        int answer = 0;
        // A box that cannot be shown counts as Quit, so the loop never goes round without having
        // asked.
        if (!SDL_ShowMessageBox(&box, &answer) || answer == 0)
            return nullptr;

        DialogState state;
        if (answer == 1) {
            SDL_ShowOpenFolderDialog(chosen, &state, window, nullptr, false);
        } else {
            // Static, as SDL needs the filters until the callback has run, and the call returns
            // before that.
            static const SDL_DialogFileFilter filters[] = {{"CD images", "cue;iso;bin;img;gog;inst;dat"},
                                                           {"All files", "*"}};
            SDL_ShowOpenFileDialog(chosen, &state, window, filters, 2, nullptr, false);
        }
        while (!state.done) {
            SDL_Event event;
            while (SDL_PollEvent(&event))
                if (event.type == SDL_EVENT_QUIT)
                    return nullptr;
            SDL_Delay(10);
        }
        if (!state.error.empty()) {
            // Without a dialog (no desktop portal, no zenity) the box would come back with no word forever.
            show_error(window, "Quillon could not open a file dialog (" + state.error +
                                   "). Write the place of your game into quillon.ini as a line game=PATH.");
            continue;
        }
        if (state.path.empty())
            continue;
        // SDL gives UTF-8, hence the conversion. The place enters the settings in memory before it
        // is checked, but quillon.ini is written only after detect() accepts it.
        settings.game = dos::from_utf8(state.path);
        auto files = dos::GameFiles::detect(settings.game, message);
        if (!files) {
            show_error(window, not_found_message(settings.game, message));
            continue;
        }
        const std::string problem = save_game_place(settings_file, settings);
        if (!problem.empty())
            log_line("the place of the game is not remembered: " + problem);
        const std::string found = found_message(message, problem);
        SDL_ShowSimpleMessageBox(problem.empty() ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING, "Quillon",
                                 found.c_str(), window);
        return files;
    }
}

} // namespace qln
