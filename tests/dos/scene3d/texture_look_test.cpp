// How the software rendering samples textures: linear filtering on the
// colours the game's rules give (never on indices, never bleeding a clear
// texel), and a texture pack's pictures in place of the texels, lit by the
// shade level and keeping their own clear pixels and the polygon's blend.
#include "tests/dos/scene3d/output_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qln::dos {
namespace {

using namespace scene3d;
using namespace test;

constexpr int scale = 4;

// Channel by channel within one step.
void expect_colour_near(uint32_t actual, uint32_t expected, const char* where)
{
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(actual >> shift & 0xFF, expected >> shift & 0xFF, 2) << where << ", channel at bit " << shift;
}

class TextureLook : public Output {
protected:
    // The 4 x 4 texture at texels, row by row.
    void texture(const uint8_t (&values)[16])
    {
        memory.write_block(texels, values, 16);
    }
    std::vector<uint32_t> render(const Scene3D::TextureLook& look)
    {
        Scene3D::Rectangle r;
        EXPECT_TRUE(scene.render_software(frame, scale, nullptr, palette, pixels, r, look));
        EXPECT_EQ(r.x, 99) << "the textured square's box, a pixel wider";
        return pixels;
    }
    Scene3D::TextureLook linear{true, {}}, nearest{false, {}};
};

// Texel columns 20, 80, 140, 200 over a square of 100 low-res pixels at
// (100, 100): each texel is 100 hi-res pixels wide, the first centred at 450.
TEST_F(TextureLook, LinearMixesTheColoursOfNeighbouringTexels)
{
    texture({20, 80, 140, 200, 20, 80, 140, 200, 20, 80, 140, 200, 20, 80, 140, 200});
    frame.polygons.push_back(square(5, 100, 100, 100, 1 << 19));
    frame.polygons.push_back(square(7, 150, 210, 40, 1 << 19, 9)); // flat, below it
    expect_colour_near(software_at(549, 500, scale, nullptr, linear), 0xFF000050, "texel 1's centre");
    expect_colour_near(software_at(499, 500, scale, nullptr, linear), 0xFF000032, "between texels 0 and 1");
    EXPECT_EQ(software_at(499, 500, scale, nullptr, nearest), 0xFF000014u) << "nearest: texel 0 up to its edge";
    EXPECT_EQ(software_at(401, 500, scale, nullptr, linear), 0xFF000014u) << "the edge is clamped, not wrapped";
    EXPECT_EQ(software_at(798, 500, scale, nullptr, linear), 0xFF0000C8u);

    // Only the textured square differs; the flat square and the rest are the same.
    const std::vector<uint32_t> a = render(nearest), b = render(linear);
    ASSERT_EQ(a.size(), b.size());
    Scene3D::Rectangle r;
    ASSERT_TRUE(scene.render_software(frame, scale, nullptr, palette, pixels, r, linear));
    int differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        const int x = r.x * scale + static_cast<int>(i % static_cast<size_t>(r.w * scale));
        const int y = r.y * scale + static_cast<int>(i / static_cast<size_t>(r.w * scale));
        ASSERT_TRUE(x >= 400 && x < 800 && y >= 400 && y < 800) << "a difference outside the texture at " << x << ", " << y;
        ++differ;
    }
    EXPECT_GT(differ, 100000) << "most of the square is between texel centres";
}

// Kind 11: texel 0 is clear. Filtered, a pixel mostly over clear texels stays
// clear, and neither colour 0 (red here) nor the clear texels' absence tints
// or darkens the texels beside them: every pixel drawn is their colour.
TEST_F(TextureLook, ClearTexelsStayClearAndDoNotBleed)
{
    texture({0, 200, 0, 200, 200, 0, 200, 0, 0, 200, 0, 200, 200, 0, 200, 0});
    palette[0] = 0xFFFF0000u;
    frame.polygons.push_back(square(11, 100, 100, 100, 1 << 19));
    for (const Scene3D::TextureLook& look : {nearest, linear}) {
        SCOPED_TRACE(look.linear ? "linear" : "nearest");
        EXPECT_EQ(software_at(450, 450, scale, nullptr, look), 0u) << "texel (0, 0) is clear";
        EXPECT_EQ(software_at(550, 450, scale, nullptr, look), 0xFF0000C8u) << "texel (1, 0)";
        const std::vector<uint32_t> drawn = render(look);
        int opaque = 0;
        for (const uint32_t p : drawn) {
            ASSERT_TRUE(p == 0 || p == 0xFF0000C8u) << "colour 0 or the clear texels bled into " << std::hex << p;
            opaque += p != 0;
        }
        EXPECT_GT(opaque, 60000);
        EXPECT_LT(opaque, 100000) << "about half the square";
    }
}

// A texture's hash names its file in every pack made: it must not change.
// The values were worked out apart from this code (a few lines of Python).
TEST(TextureHash, NamesTexturesAsPacksKnowThem)
{
    const uint8_t values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(Scene3D::texture_hash(values, 4, 4), 0x3180ff1de5c1f692u);
    EXPECT_EQ(Scene3D::texture_hash(values, 2, 8), 0xf5a233108056b24cu) << "the same texels in another shape";
    EXPECT_EQ(Scene3D::texture_hash(values, 3, 3), 0xc10b5d7b0eca546au) << "one word and a tail";
}

// A pack's 16 x 16 picture for the texture: its left half green, its right
// half clear. At level 16 (the colours themselves) it is drawn as it is.
TEST_F(TextureLook, APackPictureIsDrawnLitBlendedAndClearWhereItsAlphaIs)
{
    const uint8_t values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    texture(values);
    Scene3D::Replacement picture{16, 16, std::vector<uint32_t>(256)};
    for (size_t i = 0; i < 256; ++i)
        picture.pixels[i] = i % 16 < 8 ? 0xFF00C800u : 0x00FFFFFFu;
    const uint64_t hash = Scene3D::texture_hash(values, 4, 4);
    int asked = 0;
    Scene3D::TextureLook pack{false, [&](uint64_t h) {
                                  ++asked;
                                  return h == hash ? &picture : nullptr;
                              }};
    frame.polygons.push_back(square(5, 100, 100, 100, 1 << 19));
    EXPECT_EQ(software_at(450, 450, scale, nullptr, pack), 0xFF00C800u);
    EXPECT_EQ(asked, 1) << "once per texture per frame";
    EXPECT_EQ(software_at(750, 450, scale, nullptr, pack), 0u) << "clear in the picture";
    pack.linear = true;
    EXPECT_EQ(software_at(450, 450, scale, nullptr, pack), 0xFF00C800u);
    expect_colour_near(software_at(597, 450, scale, nullptr, pack), 0xFF00C800u, "beside the clear half");
    EXPECT_EQ(software_at(603, 450, scale, nullptr, pack), 0u);
    pack.linear = false;

    // Another texture is the game's own.
    memory.write8(texels, 99);
    EXPECT_EQ(software_at(450, 450, scale, nullptr, pack), 0xFF000063u);
    memory.write8(texels, 1);

    // Lit: on a grey palette whose level 8 halves every colour, at level 8.
    for (uint32_t i = 0; i < 256; ++i) {
        palette[i] = 0xFF000000u | i * 0x010101u;
        memory.write8(bias + shade_table + 8 * 256 + i, static_cast<uint8_t>(i / 2));
    }
    for (Scene3D::Vertex& v : frame.polygons[0].vertices)
        v.intensity = 8 * 4096;
    const double half = 16256.0 / 32640.0; // the sums of i / 2 and of i over the palette
    expect_colour_near(software_at(450, 450, scale, nullptr, pack),
                       0xFF000000u | static_cast<uint32_t>(std::lround(200 * half)) << 8, "lit at level 8");

    // Translucent at blend level 32: half its colour over the background's (colour 1).
    for (Scene3D::Vertex& v : frame.polygons[0].vertices)
        v.intensity = 16 * 4096;
    frame.polygons[0].blend_a = frame.polygons[0].blend_b = bias + blend_tables + 32 * 512;
    expect_colour_near(software_at(450, 450, scale, nullptr, pack), 0xFF016501u, "half over colour 1");
}

} // namespace
} // namespace qln::dos
