// Shows the emulated frame with SDL's 2D renderer, stretched into a 640 x 480
// logical area that SDL letterboxes into the window.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace qln {

class SdlPresenter {
public:
    // Renderer, logical presentation, vsync and the frame texture; false
    // (with SDL's error) when the renderer cannot be made.
    bool setup(SDL_Window* window);
    void present(const std::vector<uint32_t>& pixels, int width, int height);
    void destroy();
    SDL_Renderer* renderer() const { return renderer_; }

private:
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_texture_ = nullptr;
    int frame_width_ = 640, frame_height_ = 480;
};

} // namespace qln
