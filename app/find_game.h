// Finding the user's copy of the game: the stored place, or the user's
// choice of a folder, drive or CD image, remembered in the settings.
#pragma once

#include "app/settings.h"
#include "dos/files/game_files.h"

#include <filesystem>
#include <memory>
#include <string>

struct SDL_Window;

namespace qln {

// The box's words once the player's choice held the game: what was found,
// and that quillon.ini keeps the place, or why it could not.
std::string found_message(const std::string& found, const std::string& not_remembered);
// The box's words for a choice that held no game: which place, and why.
std::string not_found_message(const std::filesystem::path& place, const std::string& why);

// Null when the user chose to quit.
std::shared_ptr<dos::GameFiles> find_game(SDL_Window* window, Settings& settings, bool shift_at_start,
                                          const std::filesystem::path& settings_file);

} // namespace qln
