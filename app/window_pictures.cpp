/*
 * Requests are only noted here and share one picture: once a present has taken it, use_taken
 * serves the thumbnail and the player's screenshot from the same pixels, and report later tells
 * how the screenshot writes ended.
 */
#include "app/window_pictures.h"

#include "app/slots.h"

namespace qln {

// Slot 0 means no request, and a second call before the picture is taken replaces the first slot.
void WindowPictures::want_thumbnail(int slot)
{
    thumbnail_slot_ = slot;
    presenter_.screenshot.wanted = true;
}

void WindowPictures::want_screenshot()
{
    player_shot_ = true;
    presenter_.screenshot.wanted = true;
}

void WindowPictures::use_taken(Scaling scaling)
{
    Presenter::Screenshot& shot = presenter_.screenshot;
    if (!shot.taken)
        return;
    shot.taken = false;
    if (thumbnail_slot_ != 0) {
        const Placement area = place_picture(shot.width, shot.height, scaling);
        // The thumbnail must be made before the screenshot's save below, which moves the pixels
        // away.
        const std::string problem = save_slot_picture(
            save_dir_, thumbnail_slot_, window_thumbnail(shot.pixels, shot.width, shot.height, area.x, area.y, area.w, area.h));
        if (!problem.empty())
            log_("the picture of slot " + std::to_string(thumbnail_slot_) + " is left out: " + problem);
        // Cleared after a failed save too, so the next picture does not retry it.
        thumbnail_slot_ = 0;
    }
    if (player_shot_)
        screenshots_.save(std::move(shot.pixels), shot.width, shot.height);
    player_shot_ = false;
    shot.pixels = {};
}

void WindowPictures::report(Menu& menu, uint64_t now_ms)
{
    for (const ScreenshotWriter::Result& result : screenshots_.take_results()) {
        if (result.problem.empty()) {
            log_("screenshot: save/screenshots/" + result.name);
            menu.message("Screenshot saved: save/screenshots/" + result.name, now_ms);
        } else {
            log_("could not save the screenshot: " + result.problem);
            menu.message("Can't save the screenshot: " + result.problem, now_ms);
        }
    }
}

} // namespace qln
