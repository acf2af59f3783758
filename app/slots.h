// The menu's saved moments: nine slots of machine state files in the save
// folder ("slot-N.state", a picture of the moment beside each as
// "slot-N.png"), and the two states the program keeps itself.
#pragma once

#include "dos/dos_machine.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qln {

constexpr int slot_count = 9;

struct Slot {
    std::string file;  // in the save folder
    std::string title; // "Slot 3", "Where you left off", "F12 snapshot"
    bool used = false;
    std::string problem; // why it cannot be loaded; empty when it can
    double game_time = 0; // ms
    std::string saved;    // local date and time of the file, "2026-12-17 03:10"
    std::vector<uint32_t> picture; // ARGB, empty without one
    int picture_width = 0, picture_height = 0;
};

std::string slot_file(int n);
// Slots 1 to 9, then "Where you left off" (last.state) and the F12 snapshot.
std::vector<Slot> read_slots(const dos::DosMachine& machine, const std::filesystem::path& save_dir);

// The thumbnail size: a quarter of the game's picture each way.
constexpr int thumbnail_width = 160, thumbnail_height = 120;
// The game's picture (any size) reduced to the thumbnail by averaging.
std::vector<uint32_t> thumbnail(const std::vector<uint32_t>& pixels, int width, int height);

// The part of a window's picture (pixels of width x height) where the game's
// picture is shown, reduced to the thumbnail.
std::vector<uint32_t> window_thumbnail(const std::vector<uint32_t>& pixels, int width, int height, int x, int y,
                                       int w, int h);

// Saves the machine into slot n, whole or not at all; throws
// std::runtime_error with the reason when the state cannot be written. The
// slot's old picture goes with its old state.
void save_slot(dos::DosMachine& machine, const std::filesystem::path& save_dir, int n);
// The slot's picture, a thumbnail (the picture is a nicety: one that cannot
// be written is left out). Returns why not, empty when it was written.
std::string save_slot_picture(const std::filesystem::path& save_dir, int n, const std::vector<uint32_t>& thumbnail);

// "1:02:03" or "2:03" of game time.
std::string clock_text(double ms);

} // namespace qln
