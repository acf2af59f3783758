// quillon.ini: the program's settings, one per line, beside the executable.
// One table (settings.cpp) says, for every setting, which values it takes:
// reading the file, the menu's writes and the README's list all follow it.
#pragma once

#include "dos/native/shadow_mode.h"
#include "present/scaling.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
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
    int32_t fast_forward = 4;  // times as fast while the hold key is down, 2 to 16; 0 as fast as the host allows
    bool dump_textures = false;    // textures=dump: the hi-res 3D's textures written to textures/dump
    bool replace_textures = false; // textures=replace: drawn from textures/replace where a picture is there
    bool linear_textures = true;   // texture_filter=linear: the hi-res 3D's textures filtered
    std::string fast_forward_key = "Grave"; // the hold key, by SDL's name for it ("Grave": the key left of 1)
    std::map<std::string, dos::ShadowMode> native_modes; // "*" stands for every function
    std::filesystem::path game;
    std::filesystem::path program;
    std::vector<std::filesystem::path> data_folders;
    // Lines whose value was refused, each saying which and what was kept:
    // "quillon.ini line 7: cpu=Auto is not a setting value (auto, or 5000 to 500000); keeping auto".
    std::vector<std::string> problems;
    // Why the file that is there could not be read; empty when it was (or is missing).
    std::string unreadable;
};

// Reads the settings; a missing or unreadable file leaves the defaults.
Settings read_settings(const std::filesystem::path& file);
// Applies one line to the settings: NAME=VALUE, blanks around either
// allowed; blank lines and comments (# or ;) say nothing. Returns why the
// line was not taken: a value refused (the setting keeps its value then), a
// name Quillon has no setting for, a section, a line without '='.
std::string apply_setting(Settings& settings, const std::string& line);

// A value the menu offers for a setting, under the name it shows.
struct SettingChoice {
    const char* label;
    const char* value;
};
// The values the menu offers for KEY, in its order; empty for a setting it
// does not offer as a list.
std::span<const SettingChoice> setting_choices(const std::string& key);
// KEY's value as the menu writes it ("auto", "3", "on"); empty for no such setting.
std::string setting_value(const Settings& settings, const std::string& key);
// Why KEY=VALUE is no setting the menu may write; empty when it is one.
std::string setting_problem(const std::string& key, const std::string& value);
// Sets KEY=VALUE in the settings, and in the file by editing it: the last
// line for the key is replaced (or the line added at the end); every other
// line, comment and line ending stays as it was. A bad value changes nothing
// and returns setting_problem's text. Otherwise the settings take the value
// even when the file cannot be changed, and the text says why it was not saved.
std::string write_setting(const std::filesystem::path& file, Settings& settings, const std::string& key,
                          const std::string& value);
// The same edit for the place of the game, after the player chose it.
std::string save_game_place(const std::filesystem::path& file, const Settings& settings);

// The list of settings and their values, one Markdown line each, as the README gives it:
// "- `volume=` 0 to 100 (default `100`)".
std::string describe_settings();

} // namespace qln
