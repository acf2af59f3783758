/*
 * Guards one file stream with one mutex, and log_line() writes to the file and to SDL under the
 * same lock, so both show the lines in the same order.
 */
#include "app/log.h"

#include <cstdio>

#include <SDL3/SDL.h>

#include <fstream>
#include <mutex>

namespace qln {
namespace {

std::mutex log_mutex;
std::ofstream log_file;

} // namespace

void open_log(const std::filesystem::path& file)
{
    std::lock_guard lock(log_mutex);
    if (log_file.is_open())
        log_file.close();
    // A line logged before the first open fails on the closed stream and leaves its error bits
    // set.
    log_file.clear();
    log_file.open(file, std::ios::out | std::ios::trunc);
}

void close_log()
{
    std::lock_guard lock(log_mutex);
    log_file.close();
}

void log_line(const std::string& text)
{
    std::lock_guard lock(log_mutex);
    if (log_file.good()) {
        log_file << text << '\n';
        log_file.flush();
    }
    // Through "%s", so a percent sign in the text is not read as a format.
    SDL_Log("%s", text.c_str());
}

std::string game_time_text(double ms)
{
    char text[48];
    std::snprintf(text, sizeof text, "game time %.1f s", ms / 1000);
    return text;
}

void show_error(SDL_Window* window, const std::string& text)
{
    log_line("error: " + text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillon", text.c_str(), window);
}

} // namespace qln
