// Shows the emulated frame with SDL's 2D renderer, stretched into a 640 x 480
// logical area that SDL letterboxes into the window, and over it, while a
// 3D space scene is fresh, the scene redrawn at a higher resolution.
#pragma once

#include "dos/scene3d/scene3d.h"
#include "present/presenter.h"

#include <cstdint>
#include <map>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace qln {

// The hi-res 3D scale: the setting when it is 2 to 6; for "automatic" (-1)
// the height of the largest 4:3 area of the output over 480, rounded up,
// within 2 to 6.
int hires_scale(int setting, int output_width, int output_height);

class SdlPresenter : public Presenter {
public:
    // Renderer, logical presentation, vsync and the frame texture; false
    // (with SDL's error) when the renderer cannot be made.
    bool setup(SDL_Window* window);
    void present(const std::vector<uint32_t>& pixels, int width, int height, const std::vector<uint8_t>& indices,
                 const uint32_t* palette, int hires3d, const dos::Scene3D& scene) override;
    void map_mouse(float x, float y, float& game_x, float& game_y) override;
    void set_scaling(Scaling scaling) override;
    void set_overlay_image(int image, const uint32_t* argb, int width, int height) override;
    void destroy();

private:
    void draw_sharp(int width, int height);
    void update_presentation();
    void draw_menu(const ImDrawData& data);
    void take_screenshot();
    void draw_overlay(const std::vector<uint8_t>& indices, const uint32_t* palette, int hires3d,
                      const dos::Scene3D& scene);

    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_texture_ = nullptr;
    int frame_width_ = 640, frame_height_ = 480;
    SDL_Texture* overlay_texture_ = nullptr;
    int overlay_width_ = 0, overlay_height_ = 0; // they only grow
    std::vector<uint32_t> overlay_pixels_, scene_pixels_;
    Scaling scaling_ = Scaling::nearest; // set_scaling gives the setting
    SDL_Texture* sharp_texture_ = nullptr; // the frame enlarged by whole pixels
    int sharp_width_ = 0, sharp_height_ = 0;
    std::map<int, SDL_Texture*> images_;
    std::vector<float> menu_colours_; // the overlay's vertex colours as SDL takes them
};

} // namespace qln
