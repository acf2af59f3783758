// What the main loop needs of a way to show the frames: present one, and
// turn a window position into the game's 640 x 480 space.
#pragma once

#include "dos/scene3d/scene3d.h"
#include "present/scaling.h"

#include <cstdint>
#include <vector>

struct ImDrawData;

namespace qln {

class Presenter {
public:
    virtual ~Presenter() = default;
    // indices and palette: the 8-bit frame behind pixels (indices empty in
    // other modes); hires3d: the setting (0 off, -1 automatic, 2 to 6).
    virtual void present(const std::vector<uint32_t>& pixels, int width, int height,
                         const std::vector<uint8_t>& indices, const uint32_t* palette, int hires3d,
                         const dos::Scene3D& scene) = 0;
    virtual void map_mouse(float x, float y, float& game_x, float& game_y) = 0;
    // How the picture fills the window from the next present on.
    virtual void set_scaling(Scaling scaling) = 0;

    // Print Screen: when wanted, the next present also copies what it shows
    // (the window's pixels, hi-res 3D included) as ARGB rows from the top.
    struct Screenshot {
        bool wanted = false, taken = false;
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
    };
    Screenshot screenshot;

    // Drawn over the picture at each present while set, after any
    // screenshot is taken: the menu and its messages (see overlay.h).
    const ImDrawData* overlay = nullptr;
    // How the hi-res 3D samples textures: filtering and a texture pack.
    dos::Scene3D::TextureLook texture_look;
    // Puts (or replaces) one of the overlay's images: ARGB rows from the top.
    virtual void set_overlay_image(int image, const uint32_t* argb, int width, int height) = 0;
};

// The 3D scene is fresh and the frame is the 640 x 480 8-bit picture it belongs to.
inline bool scene_wanted(int width, int height, const std::vector<uint8_t>& indices, int hires3d,
                         const dos::Scene3D& scene)
{
    return hires3d != 0 && scene.showing() && width == 640 && height == 480 &&
           indices.size() == dos::Scene3D::screen_size;
}

} // namespace qln
