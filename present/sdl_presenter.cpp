#include "present/sdl_presenter.h"

#include <SDL3/SDL.h>

namespace qln {

bool SdlPresenter::setup(SDL_Window* window)
{
    renderer_ = SDL_CreateRenderer(window, nullptr);
    if (!renderer_)
        return false;
    SDL_SetRenderLogicalPresentation(renderer_, 640, 480, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    SDL_SetRenderVSync(renderer_, 1);
    frame_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 480);
    SDL_SetTextureScaleMode(frame_texture_, SDL_SCALEMODE_NEAREST);
    return true;
}

void SdlPresenter::present(const std::vector<uint32_t>& pixels, int width, int height)
{
    if (width != frame_width_ || height != frame_height_) {
        SDL_DestroyTexture(frame_texture_);
        frame_texture_ =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
        SDL_SetTextureScaleMode(frame_texture_, SDL_SCALEMODE_NEAREST);
        frame_width_ = width;
        frame_height_ = height;
    }
    SDL_UpdateTexture(frame_texture_, nullptr, pixels.data(), width * 4);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    // The whole frame fills the logical area, whatever its own size.
    SDL_RenderTexture(renderer_, frame_texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

void SdlPresenter::destroy()
{
    if (frame_texture_)
        SDL_DestroyTexture(frame_texture_);
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    frame_texture_ = nullptr;
    renderer_ = nullptr;
}

} // namespace qln
