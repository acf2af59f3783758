/*
 * Builds the menu's list of saved moments from the files in the save folder, and writes the
 * numbered ones. Reading asks the machine whether each state would load, then adds the file's date
 * and, for a numbered slot, its picture. Saving takes two calls in a fixed order, state first and
 * picture second, because saving the state deletes the slot's picture. Pictures are shrunk by
 * averaging blocks of pixels, after the game's area is cut out when the source is a whole window.
 */
#include "app/slots.h"

#include "dos/calendar.h"
#include "dos/files/file.h"
#include "present/png.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qln {

std::string slot_file(int n) { return "slot-" + std::to_string(n) + ".state"; }

namespace {

std::string picture_file(int n) { return "slot-" + std::to_string(n) + ".png"; }

std::string date_text(const fs::path& file)
{
    std::error_code error;
    const auto written = fs::last_write_time(file, error);
    // A date that cannot be read leaves the text empty; the slot is listed all the same.
    if (error)
        return {};
    // From the file clock by the two clocks' distance now: portable to every standard library here.
    const auto system = std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::system_clock::now() +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(written - fs::file_time_type::clock::now()));
    const std::tm local = dos::local_time(std::chrono::system_clock::to_time_t(system));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

Slot read_slot(const dos::DosMachine& machine, const fs::path& save_dir, const std::string& file,
               const std::string& title, const std::string& picture)
{
    Slot s;
    s.file = file;
    s.title = title;
    std::error_code error;
    // With the error argument a folder that cannot be read does not throw: its slots just show as
    // unused.
    s.used = fs::exists(save_dir / file, error);
    if (!s.used)
        return s;
    // A state that cannot be loaded still counts as used, and keeps its date and picture beside
    // the reason.
    s.problem = machine.state_problem(save_dir / file, &s.game_time);
    s.saved = date_text(save_dir / file);
    // Only an empty pixel list marks a slot without a picture; the width and height are not reset
    // here.
    if (!picture.empty() && !read_png(save_dir / picture, s.picture, s.picture_width, s.picture_height))
        s.picture.clear();
    return s;
}

} // namespace

std::vector<Slot> read_slots(const dos::DosMachine& machine, const fs::path& save_dir)
{
    std::vector<Slot> slots;
    for (int n = 1; n <= slot_count; ++n)
        slots.push_back(read_slot(machine, save_dir, slot_file(n), "Slot " + std::to_string(n), picture_file(n)));
    slots.push_back(read_slot(machine, save_dir, "last.state", "Where you left off", {}));
    slots.push_back(read_slot(machine, save_dir, "snapshot.state", "F12 snapshot", {}));
    return slots;
}

std::vector<uint32_t> thumbnail(const std::vector<uint32_t>& pixels, int width, int height)
{
    // Starts as zeros at full thumbnail size, so bad input still returns 160 x 120 pixels, all of
    // them 0.
    std::vector<uint32_t> small(static_cast<size_t>(thumbnail_width) * thumbnail_height);
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return small;
    // At 640 x 480 each thumbnail pixel averages a 4 x 4 block: tx = 1 covers x 4 to 7. At 80
    // wide, tx = 0 and tx = 1 both take x 0, since the minimum of one pixel repeats sources.
    for (int ty = 0; ty < thumbnail_height; ++ty)
        for (int tx = 0; tx < thumbnail_width; ++tx) {
            // The source rectangle this thumbnail pixel covers, at least one pixel.
            const int x0 = tx * width / thumbnail_width, x1 = std::max(x0 + 1, (tx + 1) * width / thumbnail_width);
            const int y0 = ty * height / thumbnail_height, y1 = std::max(y0 + 1, (ty + 1) * height / thumbnail_height);
            uint32_t sum[3] = {};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                    sum[0] += (p >> 16) & 0xFF;
                    sum[1] += (p >> 8) & 0xFF;
                    sum[2] += p & 0xFF;
                }
            // At least 1, because both sides of the block are, so the divisions below cannot be by
            // zero.
            const uint32_t n = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
            small[static_cast<size_t>(ty) * thumbnail_width + static_cast<size_t>(tx)] =
                0xFF000000u | (sum[0] / n) << 16 | (sum[1] / n) << 8 | sum[2] / n;
        }
    return small;
}

std::vector<uint32_t> window_thumbnail(const std::vector<uint32_t>& pixels, int width, int height, int x, int y,
                                       int w, int h)
{
    // The corner is clamped first, since the room left for the size depends on it: in a window 640
    // wide, x = 600 and w = 100 leave w = 40.
    x = std::clamp(x, 0, std::max(width, 0));
    y = std::clamp(y, 0, std::max(height, 0));
    w = std::clamp(w, 0, width - x);
    h = std::clamp(h, 0, height - y);
    // Too few pixels for the stated size give the blank thumbnail instead of a read past the end.
    if (pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(std::max(height, 0)))
        return thumbnail({}, 0, 0);
    std::vector<uint32_t> area(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int row = 0; row < h; ++row)
        std::copy_n(&pixels[static_cast<size_t>(y + row) * static_cast<size_t>(width) + static_cast<size_t>(x)], w,
                    &area[static_cast<size_t>(row) * static_cast<size_t>(w)]);
    return thumbnail(area, w, h);
}

void save_slot(dos::DosMachine& machine, const fs::path& save_dir, int n)
{
    std::error_code error;
    // An error here is dropped: if the folder is missing, writing the state fails and gives the
    // reason.
    fs::create_directories(save_dir, error);
    // When this throws, the next line is not reached, so the old picture stays with the old state.
    machine.save_state(save_dir / slot_file(n)); // whole or not at all: a failed save leaves the slot as it was
    fs::remove(save_dir / picture_file(n), error); // a slot whose state is new never shows the old moment
}

// Call it after save_slot, which removes this very file. The pixels must be 160 x 120, as
// thumbnail returns them.
std::string save_slot_picture(const fs::path& save_dir, int n, const std::vector<uint32_t>& small)
{
    return write_png(save_dir / picture_file(n), small, thumbnail_width, thumbnail_height);
}

std::string clock_text(double ms)
{
    // Fractions are cut, not rounded: 59999 ms shows as 0:59, and 3723000 ms is 3723 s, shown as
    // 1:02:03.
    const auto seconds = static_cast<long>(ms / 1000);
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

} // namespace qln
