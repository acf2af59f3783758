// The OpenGL presenter drawing hand-made 3D frames in a real window (Mesa's
// software OpenGL under Xvfb), read back and held to what the software path
// draws: near geometry beyond the unit depth, and translucency by the draw
// list's alpha.
#include "dos/scene3d/game_addresses.h"
#include "present/gl_presenter.h"
#include "tests/dos/scene3d/square.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qln {
namespace {

using namespace dos::scene3d;
using Frame = dos::Scene3D::CapturedFrame;
using Polygon = dos::Scene3D::Polygon;

constexpr uint32_t bias = dos::Scene3D::load_bias;
constexpr uint32_t back = 0x9300000;
constexpr uint32_t background = 0xFF204060, near_colour = 0xFFF0F0F0, far_colour = 0xFF0000C0;

// A flat (kind 7) square at full light.
Polygon square(double x, double y, double size, int32_t z, uint8_t colour)
{
    return dos::test::square(7, x, y, size, z, colour, back, 0);
}

class GlRender : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (tests/support/with_display.sh)";
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override
    {
        memory.map(bias + colour_table, 0x13000);
        for (uint32_t r = 0; r <= 32; ++r) // level 16 is the colour itself
            for (uint32_t i = 0; i < 256; ++i)
                memory.write8(bias + shade_table + r * 256 + i, static_cast<uint8_t>(r >= 16 ? i : 0));
        for (uint32_t& p : palette)
            p = background;
        palette[7] = near_colour;
        palette[9] = far_colour;
        frame.back_buffer = back;
        frame.screen.assign(dos::Scene3D::screen_size, 1);
        GlPresenter::set_context_attributes();
        // The frame's 640 x 480 pixels one to one: the window is exactly that size.
        window = SDL_CreateWindow("gl_render_test", 640, 480, SDL_WINDOW_OPENGL);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ASSERT_TRUE(gl.setup(window)) << gl.failure();
    }
    void TearDown() override
    {
        gl.destroy();
        if (window)
            SDL_DestroyWindow(window);
    }

    // The window's picture with the frame's polygons drawn over the background.
    void draw()
    {
        scene.publish(frame);
        const std::vector<uint32_t> pixels(dos::Scene3D::screen_size, background);
        const std::vector<uint8_t> indices = frame.screen;
        gl.draw(pixels, 640, 480, indices, palette, -1, scene);
        int w = 0, h = 0;
        gl.read_back(shot, w, h);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
    }
    uint32_t at(int x, int y) const { return shot.at(static_cast<size_t>(y) * 640 + static_cast<size_t>(x)) | 0xFF000000u; }
    // The software path's colour of pixel (x, y) at scale 2; 0 where it draws nothing.
    uint32_t software(int x, int y, const dos::Scene3D::TextureLook& look = dos::Scene3D::TextureLook())
    {
        std::vector<uint32_t> out;
        dos::Scene3D::Rectangle r;
        if (!scene.render_software(frame, 2, nullptr, palette, out, r, look) || x < r.x || y < r.y || x >= r.x + r.w ||
            y >= r.y + r.h)
            return 0;
        return out[static_cast<size_t>((y - r.y) * 2) * static_cast<size_t>(r.w * 2) + static_cast<size_t>((x - r.x) * 2)];
    }

    machine::Memory memory;
    dos::Scene3D scene{memory};
    Frame frame;
    uint32_t palette[256];
    SDL_Window* window = nullptr;
    GlPresenter gl;
    std::vector<uint32_t> shot;
};

// A polygon at 1.5 x 2^20, beyond the unit depth, stays in front of one at
// 0.5 x 2^20 drawn after it, in both paths.
TEST_F(GlRender, NearPolygonsAreClampedNotClipped)
{
    frame.polygons.push_back(square(200, 150, 100, 3 << 19, 7));
    frame.polygons.push_back(square(150, 100, 200, 1 << 19, 9));
    draw();
    EXPECT_EQ(at(250, 200), near_colour);
    EXPECT_EQ(at(160, 110), far_colour);
    EXPECT_EQ(at(100, 50), background);
    EXPECT_EQ(software(250, 200), near_colour);
    EXPECT_EQ(software(160, 110), far_colour);
}

// Translucent polygons blend by the draw list's alpha (blend level / 64).
TEST_F(GlRender, TranslucencyFollowsTheDrawListsAlpha)
{
    for (const uint32_t level : {16u, 32u, 48u}) {
        SCOPED_TRACE(level);
        frame.polygons.assign(1, square(100, 100, 100, 1 << 19, 7));
        frame.polygons[0].blend_a = bias + blend_tables + level * 512;
        frame.polygons[0].blend_b = bias + blend_tables + level * 512;
        dos::Scene3D::DrawList list;
        ASSERT_TRUE(scene.build_draw_list(frame, nullptr, list));
        const float alpha = list.triangles.at(0).alpha;
        EXPECT_EQ(alpha, static_cast<float>(level) / 64);
        draw();
        const uint32_t pixel = at(150, 150);
        for (int shift : {0, 8, 16}) {
            const double over = near_colour >> shift & 0xFF, under = background >> shift & 0xFF;
            EXPECT_NEAR(pixel >> shift & 0xFF, alpha * over + (1 - alpha) * under, 2.0) << "channel at bit " << shift;
        }
    }
}

// Textures filtered, and replaced by a pack's picture lit by the shade
// level: OpenGL draws what the software path draws. The texture's columns
// are grey levels; the picture is a gradient, clear in its last column.
TEST_F(GlRender, FilteredAndReplacedTexturesAgreeWithTheSoftwarePath)
{
    constexpr uint32_t texels = 0x9400000;
    memory.map(texels, 0x1000);
    for (uint32_t i = 0; i < 16; ++i)
        memory.write8(texels + i, static_cast<uint8_t>(40 + 50 * (i % 4)));
    for (uint32_t i = 0; i < 256; ++i) {
        palette[i] = 0xFF000000u | i * 0x010101u;
        memory.write8(bias + shade_table + 8 * 256 + i, static_cast<uint8_t>(i / 2)); // level 8: half as bright
    }
    dos::Scene3D::Replacement picture{16, 16, std::vector<uint32_t>(256)};
    for (uint32_t i = 0; i < 256; ++i)
        picture.pixels[i] = i % 16 == 15 ? 0 : 0xFF000000u | (i % 16) * 16u << 16 | (i / 16) * 16u << 8 | 0xC0u;
    uint8_t values[16];
    memory.read_block(texels, values, 16);
    const uint64_t hash = dos::Scene3D::texture_hash(values, 4, 4);
    const auto replacement = [&](uint64_t h) { return h == hash ? &picture : nullptr; };
    struct Case {
        const char* name;
        dos::Scene3D::TextureLook look;
        int level;
    };
    for (const Case& c : {Case{"linear", {true, {}}, 16}, Case{"nearest, replaced", {false, replacement}, 16},
                          Case{"linear, replaced, level 8", {true, replacement}, 8}}) {
        SCOPED_TRACE(c.name);
        frame.polygons.assign(1, dos::test::square(5, 100, 100, 200, 1 << 19, 0, back, texels));
        for (auto& v : frame.polygons[0].vertices)
            v.intensity = c.level * 4096;
        gl.texture_look = c.look;
        draw();
        // Inside the picture's pixels (12.5 window pixels each), away from
        // where nearest sampling turns between two.
        int compared = 0;
        for (int y = 106; y < 300; y += 25)
            for (int x = 106; x < 300; x += 25) {
                const uint32_t expected = software(x, y, c.look);
                if (expected == 0) { // clear in the picture: the background shows
                    EXPECT_EQ(at(x, y), background) << x << ", " << y;
                    continue;
                }
                ++compared;
                for (int shift : {0, 8, 16})
                    ASSERT_NEAR(at(x, y) >> shift & 0xFF, expected >> shift & 0xFF, 6)
                        << x << ", " << y << ", channel at bit " << shift;
            }
        EXPECT_GE(compared, 56) << "all but the clear column";
    }
}

} // namespace
} // namespace qln
