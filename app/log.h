// The program's one log: every line goes to quillon.log and to SDL's log
// output; errors the user must see also go to a message box.
#pragma once

#include <filesystem>
#include <string>

struct SDL_Window;

namespace qln {

// Opens (emptying) the log file. Until then, and after a write error, lines
// reach SDL's log output only.
void open_log(const std::filesystem::path& file);
void close_log();

// Writes one line (without its line break) to the file and to SDL's log.
// Safe from several threads; lines never interleave.
void log_line(const std::string& text);

// Game time in milliseconds as the log gives it: "game time 12.5 s".
std::string game_time_text(double ms);

// Logs "error: " + text, then shows text in a box titled "Quillon" and
// returns when the user has closed it.
void show_error(SDL_Window* window, const std::string& text);

} // namespace qln
