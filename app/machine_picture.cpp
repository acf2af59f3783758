/*
 * Has the machine draw into a spare set of buffers, compares it with the set on show and exchanges
 * the two only when they differ.
 */
#include "app/machine_picture.h"

#include <cstring>

namespace qln {

bool MachinePicture::take(dos::DosMachine& machine)
{
    if (machine.picture_version() == version_)
        return false;
    int width = 640, height = 480;
    fresh_pixels_.resize(pixels_.size());
    machine.frame(fresh_pixels_, width, height, &fresh_indices_, fresh_palette_);
    version_ = machine.picture_version(); // taken after frame(), which watches video memory anew
    const bool changed = width != width_ || height != height_ || fresh_pixels_ != pixels_ ||
                         fresh_indices_ != indices_ || std::memcmp(fresh_palette_, palette_, sizeof palette_) != 0;
    if (changed) {
        pixels_.swap(fresh_pixels_);
        indices_.swap(fresh_indices_);
        std::memcpy(palette_, fresh_palette_, sizeof palette_);
        width_ = width;
        height_ = height;
    }
    // version_ has moved on even when this is false, so an identical picture is not fetched and
    // compared again next turn.
    return changed;
}

} // namespace qln
