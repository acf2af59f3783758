// quillon.ini: the program's settings, one per line, beside the executable.
#pragma once

#include "dos/native/shadow_mode.h"
#include "present/scaling.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qln {

struct Settings {
    int32_t cpu_speed = 30000; // instructions per millisecond of game time
    bool cpu_auto = true;      // the main loop tunes cpu_speed
    bool skip_title = true;
    int32_t hires3d = -1;      // -1 automatic, 0 off, 2..6 fixed scale
    bool smooth3d = false;     // the 3D scenes drawn between the game's frames, one frame late
    Scaling scaling = Scaling::sharp;
    bool opengl = true;        // renderer=opengl|sdl, read at start
    bool fullscreen = false;
    int32_t volume = 100;      // per cent
    int32_t pad_speed = 5;     // the gamepad pointer's speed, 1 to 10
    std::map<std::string, dos::ShadowMode> native_modes; // "*" stands for every function
    std::filesystem::path game;
    std::filesystem::path program;
    std::vector<std::filesystem::path> data_folders;
    std::vector<std::string> lines; // every line read, trimmed, for the rewrite
};

// Reads the settings; a missing or unreadable file leaves the defaults.
Settings read_settings(const std::filesystem::path& file);
// Applies one (trimmed) line to the settings.
void apply_setting(Settings& settings, const std::string& line);
// Writes "game=" + game first, then every other line that does not set the game.
void rewrite_settings(const std::filesystem::path& file, const Settings& settings);

// Why KEY=VALUE is no setting the menu may write; empty when it is one.
std::string setting_problem(const std::string& key, const std::string& value);
// Sets KEY=VALUE in the settings and in the file: the last line for the key
// is replaced (or the line added at the end); every other line, comment and
// line ending stays as it was. The file is replaced whole or not at all.
// Returns an error text, empty on success; a bad value changes nothing.
std::string write_setting(const std::filesystem::path& file, Settings& settings, const std::string& key,
                          const std::string& value);

} // namespace qln
