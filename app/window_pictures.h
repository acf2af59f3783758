// The window's picture, taken at a present: a saved slot's thumbnail, made
// here, and the player's screenshot (Print Screen, the menu's Screenshot),
// handed to the writer's thread, whose result is said in a later turn.
#pragma once

#include "app/menu.h"
#include "app/screenshot_writer.h"
#include "present/presenter.h"
#include "present/scaling.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qln {

class WindowPictures {
public:
    WindowPictures(Presenter& presenter, std::filesystem::path save_dir, std::function<void(const std::string&)> log)
        : presenter_(presenter), save_dir_(std::move(save_dir)), screenshots_(save_dir_ / "screenshots"),
          log_(std::move(log))
    {
    }

    // The next present's picture becomes the slot's thumbnail, the menu left out.
    void want_thumbnail(int slot);
    // The next present's picture goes to save/screenshots.
    void want_screenshot();
    // After a present: what it took goes where it was asked for.
    void use_taken(Scaling scaling);
    // The screenshots written since the last turn, said in the log and on the picture.
    void report(Menu& menu, uint64_t now_ms);
    // Waits until every screenshot asked for is written.
    void wait() { screenshots_.wait(); }

private:
    Presenter& presenter_;
    std::filesystem::path save_dir_;
    ScreenshotWriter screenshots_;
    std::function<void(const std::string&)> log_;
    int thumbnail_slot_ = 0;
    bool player_shot_ = false;
};

} // namespace qln
