#include "present/sdl_presenter.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

namespace qln {

int hires_scale(int setting, int output_width, int output_height)
{
    if (setting > 0)
        return setting;
    const int64_t fit = std::min(int64_t{output_width} * 480, int64_t{output_height} * 640) / 640;
    return static_cast<int>(std::clamp<int64_t>((fit + 479) / 480, 2, 6));
}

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

void SdlPresenter::present(const std::vector<uint32_t>& pixels, int width, int height,
                           const std::vector<uint8_t>& indices, const uint32_t* palette, int hires3d,
                           const dos::Scene3D& scene)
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
    if (scene_wanted(width, height, indices, hires3d, scene))
        draw_overlay(indices, palette, hires3d, scene);
    SDL_RenderPresent(renderer_);
}

// The scene rendered at the scale, then drawn back onto the low-res area it
// covers: the renderer's output resolution keeps the detail.
void SdlPresenter::draw_overlay(const std::vector<uint8_t>& indices, const uint32_t* palette, int hires3d,
                                const dos::Scene3D& scene)
{
    int output_width = 0, output_height = 0;
    SDL_GetRenderOutputSize(renderer_, &output_width, &output_height);
    const int scale = hires_scale(hires3d, output_width, output_height);
    dos::Scene3D::Rectangle rect;
    if (!scene.render_software(scene.published(), scale, indices.data(), palette, scene_pixels_, rect))
        return;
    // One transparent column and row beyond the rendering, so that linear
    // filtering at its edges fades out instead of repeating the border.
    const int sw = scale * rect.w, sh = scale * rect.h;
    overlay_pixels_.assign(static_cast<size_t>(sw + 1) * static_cast<size_t>(sh + 1), 0);
    for (int row = 0; row < sh; ++row)
        std::memcpy(&overlay_pixels_[static_cast<size_t>(row) * static_cast<size_t>(sw + 1)],
                    &scene_pixels_[static_cast<size_t>(row) * static_cast<size_t>(sw)], static_cast<size_t>(sw) * 4);
    if (!overlay_texture_ || sw + 1 > overlay_width_ || sh + 1 > overlay_height_) {
        if (overlay_texture_)
            SDL_DestroyTexture(overlay_texture_);
        overlay_width_ = std::max(sw + 1, overlay_width_);
        overlay_height_ = std::max(sh + 1, overlay_height_);
        overlay_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             overlay_width_, overlay_height_);
        SDL_SetTextureBlendMode(overlay_texture_, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(overlay_texture_, SDL_SCALEMODE_LINEAR);
    }
    const SDL_Rect area{0, 0, sw + 1, sh + 1};
    SDL_UpdateTexture(overlay_texture_, &area, overlay_pixels_.data(), (sw + 1) * 4);
    const SDL_FRect source{0, 0, static_cast<float>(sw), static_cast<float>(sh)};
    const SDL_FRect destination{static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.w),
                                static_cast<float>(rect.h)};
    SDL_RenderTexture(renderer_, overlay_texture_, &source, &destination);
}

// The renderer undoes its logical presentation.
void SdlPresenter::map_mouse(float x, float y, float& game_x, float& game_y)
{
    game_x = x;
    game_y = y;
    SDL_RenderCoordinatesFromWindow(renderer_, x, y, &game_x, &game_y);
}

void SdlPresenter::destroy()
{
    if (overlay_texture_)
        SDL_DestroyTexture(overlay_texture_);
    if (frame_texture_)
        SDL_DestroyTexture(frame_texture_);
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    overlay_texture_ = frame_texture_ = nullptr;
    renderer_ = nullptr;
}

} // namespace qln
