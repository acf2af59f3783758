// Finding the user's copy of the game: the stored place, or the user's
// choice of a folder, drive or CD image, remembered in the settings.
#pragma once

#include "app/settings.h"
#include "dos/files/game_files.h"

#include <filesystem>
#include <memory>

struct SDL_Window;

namespace qln {

// Null when the user chose to quit.
std::shared_ptr<dos::GameFiles> find_game(SDL_Window* window, Settings& settings, bool shift_at_start,
                                          const std::filesystem::path& settings_file);

} // namespace qln
