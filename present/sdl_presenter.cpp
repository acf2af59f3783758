/*
 * Draws each frame in layers with SDL's 2D renderer: the emulated picture, the hi-res scene over
 * it, then the menu, with any screenshot taken just before the menu. Picture and scene are placed
 * in a 640 x 480 logical space, while the menu and the screenshot switch that off for a moment and
 * work in output pixels. Textures are kept between frames and remade when their size no longer
 * suits. setup must succeed before anything is presented, and destroy ends the renderer's use.
 */
#include "present/sdl_presenter.h"

#include "present/overlay.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qln {

int hires_scale(int setting, int output_width, int output_height)
{
    // A positive setting is returned unclamped; 0 does not arrive from present, because
    // scene_wanted turns it away.
    if (setting > 0)
        return setting;
    // The height of the largest 4:3 area, multiplied in 64 bits. An output of 1920 x 1080 gives
    // min(921600, 691200) / 640 = 1080, and (1080 + 479) / 480 rounds that up to scale 3.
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
    // The same size as the initial frame_width_ and frame_height_, so a first frame of 640 x 480
    // uses this texture as it is.
    frame_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 480);
    SDL_SetTextureScaleMode(frame_texture_, SDL_SCALEMODE_NEAREST);
    return true;
}

void SdlPresenter::present(const std::vector<uint32_t>& pixels, int width, int height,
                           const std::vector<uint8_t>& indices, const uint32_t* palette, int hires3d,
                           const dos::Scene3D& scene)
{
    // A texture's size is fixed once made, so a frame of another size needs a new one.
    if (width != frame_width_ || height != frame_height_) {
        SDL_DestroyTexture(frame_texture_);
        frame_texture_ =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
        SDL_SetTextureScaleMode(frame_texture_, SDL_SCALEMODE_NEAREST);
        frame_width_ = width;
        frame_height_ = height;
    }
    SDL_UpdateTexture(frame_texture_, nullptr, pixels.data(), width * 4);
    if (scaling_ == Scaling::integer)
        update_presentation(); // the window may have grown or shrunk past one whole multiple
    // Set at each present because the scaling may have changed since the last. Sharp needs nearest
    // here too, for the enlarging pass of draw_sharp.
    SDL_SetTextureScaleMode(frame_texture_, scaling_ == Scaling::smooth ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    // The whole frame fills the logical area, whatever its own size.
    if (scaling_ == Scaling::sharp)
        draw_sharp(width, height);
    else
        SDL_RenderTexture(renderer_, frame_texture_, nullptr, nullptr);
    if (scene_wanted(width, height, indices, hires3d, scene))
        draw_overlay(indices, palette, hires3d, scene);
    // Must come before SDL_RenderPresent, after which the drawn picture can no longer be relied on
    // for reading back.
    if (screenshot.wanted)
        take_screenshot();
    if (overlay)
        draw_menu(*overlay);
    SDL_RenderPresent(renderer_);
}

void SdlPresenter::set_overlay_image(int image, const uint32_t* argb, int width, int height)
{
    // Without a renderer the image is dropped, not stored, so it has to be given again after
    // setup.
    if (!renderer_)
        return;
    // A reference into the map: a new number starts as null, and stays null if the texture cannot
    // be made, so the next call tries again.
    SDL_Texture*& texture = images_[image];
    if (texture && (texture->w != width || texture->h != height)) {
        SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    if (!texture) {
        texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
        if (!texture)
            return;
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
    }
    SDL_UpdateTexture(texture, nullptr, argb, width * 4);
}

// In output pixels: the logical presentation is off while the overlay is drawn.
void SdlPresenter::draw_menu(const ImDrawData& data)
{
    // The mode and size in force are read first and put back at the end, since either letterbox or
    // integer scaling may be set.
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_LETTERBOX;
    int w = 0, h = 0;
    SDL_GetRenderLogicalPresentation(renderer_, &w, &h, &mode);
    SDL_SetRenderLogicalPresentation(renderer_, w, h, SDL_LOGICAL_PRESENTATION_DISABLED);
    for (const ImDrawList* list : data.CmdLists) {
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        // Dear ImGui packs a colour into 32 bits, red lowest by default, while SDL takes four
        // floats from 0 to 1: 0xFF0000FF becomes 1, 0, 0, 1.
        menu_colours_.resize(static_cast<size_t>(list->VtxBuffer.Size) * 4);
        for (int v = 0; v < list->VtxBuffer.Size; ++v) {
            const ImU32 c = vertices[v].col;
            for (int k = 0; k < 4; ++k)
                menu_colours_[static_cast<size_t>(v) * 4 + static_cast<size_t>(k)] =
                    static_cast<float>((c >> (8 * k)) & 0xFF) / 255.0f;
        }
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // User callbacks are skipped, not called.
            if (cmd.UserCallback || cmd.ElemCount == 0)
                continue;
            const SDL_Rect clip = {static_cast<int>(cmd.ClipRect.x), static_cast<int>(cmd.ClipRect.y),
                                   static_cast<int>(cmd.ClipRect.z - cmd.ClipRect.x),
                                   static_cast<int>(cmd.ClipRect.w - cmd.ClipRect.y)};
            if (clip.w <= 0 || clip.h <= 0)
                continue;
            SDL_SetRenderClipRect(renderer_, &clip);
            // A number without a texture gives null, and SDL then draws the triangles in their
            // vertex colours alone.
            const auto found = images_.find(overlay_image(cmd.GetTexID()));
            const ImDrawVert* first = vertices + cmd.VtxOffset;
            // Indices count from the command's VtxOffset, so positions, colours and uv all start
            // there, and the vertex count is what remains: 500 vertices with an offset of 300
            // leave 200.
            SDL_RenderGeometryRaw(renderer_, found == images_.end() ? nullptr : found->second, &first->pos.x,
                                  sizeof(ImDrawVert),
                                  reinterpret_cast<const SDL_FColor*>(&menu_colours_[cmd.VtxOffset * 4]),
                                  sizeof(SDL_FColor), &first->uv.x, sizeof(ImDrawVert),
                                  list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset),
                                  list->IdxBuffer.Data + cmd.IdxOffset, static_cast<int>(cmd.ElemCount),
                                  sizeof(ImDrawIdx));
        }
    }
    // Otherwise the last command's clip rectangle would also cut the next frame's picture.
    SDL_SetRenderClipRect(renderer_, nullptr);
    SDL_SetRenderLogicalPresentation(renderer_, w, h, mode);
}

// The whole output, borders included: read without the logical presentation.
void SdlPresenter::take_screenshot()
{
    // Cleared before the attempt, so a failed capture is not repeated at each frame; taken is set
    // only once the pixels are there.
    screenshot.wanted = false;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_LETTERBOX;
    int w = 0, h = 0;
    SDL_GetRenderLogicalPresentation(renderer_, &w, &h, &mode);
    SDL_SetRenderLogicalPresentation(renderer_, w, h, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_Surface* read = SDL_RenderReadPixels(renderer_, nullptr);
    SDL_SetRenderLogicalPresentation(renderer_, w, h, mode);
    SDL_Surface* argb = read ? SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888) : nullptr;
    if (argb) {
        screenshot.width = argb->w;
        screenshot.height = argb->h;
        screenshot.pixels.resize(static_cast<size_t>(argb->w) * static_cast<size_t>(argb->h));
        // Copied row by row because the surface's pitch may be larger than its width times 4.
        for (int y = 0; y < argb->h; ++y)
            std::memcpy(&screenshot.pixels[static_cast<size_t>(y) * static_cast<size_t>(argb->w)],
                        static_cast<const uint8_t*>(argb->pixels) + static_cast<ptrdiff_t>(y) * argb->pitch,
                        static_cast<size_t>(argb->w) * 4);
        screenshot.taken = true;
    }
    // Either surface may be null here, which SDL accepts.
    SDL_DestroySurface(argb);
    SDL_DestroySurface(read);
}

void SdlPresenter::set_scaling(Scaling scaling)
{
    scaling_ = scaling;
    // The logical mode changes at once; the texture filter and the sharp path follow at the next
    // present.
    update_presentation();
}

// Whole multiples where one fits; a smaller window shows the whole picture
// in its largest 4:3 area, as OpenGL does, rather than a part of it.
void SdlPresenter::update_presentation()
{
    int w = 0, h = 0;
    SDL_GetRenderOutputSize(renderer_, &w, &h);
    // Both sides must be large enough: 1300 x 970 shows the picture doubled at 1280 x 960, while
    // 1200 x 470 is letterboxed.
    const bool whole = scaling_ == Scaling::integer && w >= 640 && h >= 480;
    SDL_SetRenderLogicalPresentation(renderer_, 640, 480,
                                     whole ? SDL_LOGICAL_PRESENTATION_INTEGER_SCALE : SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

// Sharp: the frame enlarged by whole pixels (nearest) to at least the size it
// is shown at, then smoothly down to it. Each frame pixel keeps its colour
// inside; a seam narrower than one output pixel blends its neighbours.
void SdlPresenter::draw_sharp(int width, int height)
{
    int output_width = 0, output_height = 0;
    SDL_GetRenderOutputSize(renderer_, &output_width, &output_height);
    const Placement view = place_picture(output_width, output_height, Scaling::sharp);
    // The smallest whole factor that covers the view both ways, rounded up. A 320 x 200 frame in a
    // 1440 x 1080 view needs 5 across and 6 down, so k is 6. The 1 keeps the texture from being
    // empty when the view is.
    const int k = std::max({1, (view.w + width - 1) / width, (view.h + height - 1) / height});
    if (!sharp_texture_ || width * k != sharp_width_ || height * k != sharp_height_) {
        if (sharp_texture_)
            SDL_DestroyTexture(sharp_texture_);
        sharp_width_ = width * k;
        sharp_height_ = height * k;
        sharp_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                           sharp_width_, sharp_height_);
        SDL_SetTextureScaleMode(sharp_texture_, SDL_SCALEMODE_LINEAR);
    }
    // Two passes: the nearest-filtered frame fills the enlarged texture, then, with the target
    // back on the window, the linear filter brings that down to the logical area.
    SDL_SetRenderTarget(renderer_, sharp_texture_);
    SDL_RenderTexture(renderer_, frame_texture_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderTexture(renderer_, sharp_texture_, nullptr, nullptr);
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
    if (!scene.render_software(scene.shown(), scale, indices.data(), palette, scene_pixels_, rect, texture_look))
        return;
    // One transparent column and row beyond the rendering, so that linear
    // filtering at its edges fades out instead of repeating the border.
    const int sw = scale * rect.w, sh = scale * rect.h;
    // Zero is fully transparent. At scale 3 a 100 x 50 area gives 301 x 151 pixels, so rows are
    // copied singly into the wider stride.
    overlay_pixels_.assign(static_cast<size_t>(sw + 1) * static_cast<size_t>(sh + 1), 0);
    for (int row = 0; row < sh; ++row)
        std::memcpy(&overlay_pixels_[static_cast<size_t>(row) * static_cast<size_t>(sw + 1)],
                    &scene_pixels_[static_cast<size_t>(row) * static_cast<size_t>(sw)], static_cast<size_t>(sw) * 4);
    // Kept while large enough, so an area that changes from frame to frame does not remake it each
    // time. Stale pixels may remain outside the updated part, but the margin keeps the filter from
    // reaching them.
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
    // The margin is left out of the source, so that exactly scale texels fall on each logical
    // pixel.
    const SDL_FRect source{0, 0, static_cast<float>(sw), static_cast<float>(sh)};
    const SDL_FRect destination{static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.w),
                                static_cast<float>(rect.h)};
    SDL_RenderTexture(renderer_, overlay_texture_, &source, &destination);
}

// The renderer undoes its logical presentation.
void SdlPresenter::map_mouse(float x, float y, float& game_x, float& game_y)
{
    // Window coordinates stand in if SDL's conversion fails. Over the borders the converted
    // position may lie outside 640 x 480.
    game_x = x;
    game_y = y;
    SDL_RenderCoordinatesFromWindow(renderer_, x, y, &game_x, &game_y);
}

void SdlPresenter::destroy()
{
    // Textures go before the renderer, because destroying a renderer also frees its textures and
    // would leave these pointers dangling.
    for (auto& [image, texture] : images_)
        SDL_DestroyTexture(texture);
    images_.clear();
    if (overlay_texture_)
        SDL_DestroyTexture(overlay_texture_);
    if (sharp_texture_)
        SDL_DestroyTexture(sharp_texture_);
    if (frame_texture_)
        SDL_DestroyTexture(frame_texture_);
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    // The null pointers make a second destroy harmless and turn later set_overlay_image calls into
    // no-ops.
    overlay_texture_ = sharp_texture_ = frame_texture_ = nullptr;
    renderer_ = nullptr;
}

} // namespace qln
