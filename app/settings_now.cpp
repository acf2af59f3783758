/*
 * Hands one changed setting, whose new value is already in settings, to the object that uses it. A
 * key without a branch here changes nothing.
 */
#include "app/settings_now.h"

namespace qln {

void SettingsNow::apply(const std::string& key, Settings& settings)
{
    if (key == "scaling") {
        presenter_.set_scaling(settings.scaling);
    } else if (key == "fullscreen") {
        fullscreen_.set(settings.fullscreen);
    } else if (key == "volume") {
        audio_.set_volume(settings.volume);
    } else if (key == "texture_filter") {
        presenter_.texture_look = textures_.look(settings);
    } else if (key == "smooth3d") {
        scene_.set_smooth(settings.smooth3d);
    } else if (key == "hires3d" && settings.hires3d == 0) {
        scene_.set_take_over(false); // the game draws its own 3D again, from its next frame
    } else if (key == "hires3d" && !scene_.attach(machine_.cpu, true)) {
        // Zero went to the branch above, so attach is tried just for a non-zero scale, -1
        // included.
        menu_.setting_refused("hi-res 3D: this game version is not the one Quillon knows");
        settings.hires3d = 0;
    }
}

} // namespace qln
