// Shows the emulated frame with OpenGL 3.3 in the largest 4:3 area of the
// window, and a fresh 3D space scene over it drawn again at the window's
// full resolution with the game's palette, shade table and texels in
// shaders, the game's 2D picture kept in front.
#pragma once

#include "present/gl_scene.h"
#include "present/presenter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_GLContextState;

namespace qln {

struct GlFunctions;

class GlPresenter : public Presenter {
public:
    GlPresenter();
    ~GlPresenter() override;
    GlPresenter(const GlPresenter&) = delete;
    GlPresenter& operator=(const GlPresenter&) = delete;

    // Before the window exists: OpenGL 3.3 core, a 24-bit depth buffer and
    // 4-sample multisampling.
    static void set_context_attributes();
    // The context, every entry point, the shaders, textures and vertex
    // arrays; false with failure() saying why.
    bool setup(SDL_Window* window);
    const std::string& failure() const { return failure_; }
    void present(const std::vector<uint32_t>& pixels, int width, int height, const std::vector<uint8_t>& indices,
                 const uint32_t* palette, int hires3d, const dos::Scene3D& scene) override;
    void map_mouse(float x, float y, float& game_x, float& game_y) override;
    void set_scaling(Scaling scaling) override { scaling_ = scaling; }
    void set_overlay_image(int image, const uint32_t* argb, int width, int height) override;
    // present() is draw() then the swap; between the two, read_back() gives
    // the drawn picture as ARGB rows from the top, at the window's pixel size.
    void draw(const std::vector<uint32_t>& pixels, int width, int height, const std::vector<uint8_t>& indices,
              const uint32_t* palette, int hires3d, const dos::Scene3D& scene);
    void read_back(std::vector<uint32_t>& argb, int& width, int& height);
    // Releases the context (and with it every OpenGL object).
    void destroy();

private:
    bool load_functions();
    bool build_program(const char* vertex, const char* fragment, uint32_t& program);
    uint32_t make_texture(int internal_format, int width, int height, uint32_t format, uint32_t type);
    void draw_scene(const dos::Scene3D::DrawList& scene, const uint32_t* palette);
    // The texture pack's pictures for the scene's textures into the pack atlas.
    void place_replacements(const dos::Scene3D::DrawList& scene);
    void draw_menu(const ImDrawData& data);

    SDL_Window* window_ = nullptr;
    SDL_GLContextState* context_ = nullptr;
    std::string failure_;
    std::unique_ptr<GlFunctions> gl_;
    uint32_t screen_program_ = 0, item_program_ = 0;
    int texels_uniform_ = -1, prescale_uniform_ = -1;
    Scaling scaling_ = Scaling::sharp;
    uint32_t atlas_ = 0, shade_ = 0, palette_ = 0, hidden_ = 0, frame_texture_ = 0;
    int frame_width_ = 0, frame_height_ = 0;
    uint32_t quad_vao_ = 0, quad_vbo_ = 0, item_vao_ = 0, item_vbo_ = 0;
    AtlasPacker atlas_places_;
    // The texture pack's pictures, in colour, a few times the game's size.
    uint32_t pack_ = 0;
    AtlasPacker pack_places_{4096};
    std::vector<PackRect> pack_rects_;
    int linear_uniform_ = -1, light_uniform_ = -1;
    std::vector<GlVertex> vertices_;
    dos::Scene3D::DrawList draw_list_;
    uint32_t menu_program_ = 0, menu_vao_ = 0, menu_vbo_ = 0, menu_ebo_ = 0;
    int menu_display_uniform_ = -1;
    struct Image {
        uint32_t texture = 0;
        int width = 0, height = 0;
    };
    std::map<int, Image> images_;
};

} // namespace qln
