// The captured frame's two outputs, on frames made by hand: the draw list
// (textures, alpha, the 2D mask) and the software rendering (colours,
// transparency, depth, visibility).
#include "tests/dos/scene3d/output_fixture.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

using namespace machine;
using namespace scene3d;
using namespace test;
using Frame = Scene3D::CapturedFrame;
using Polygon = Scene3D::Polygon;

TEST_F(Output, ViewportsBeforeTheBackBufferShowNothing)
{
    frame.polygons.push_back(square(7, 10, 10, 20, 100));
    frame.polygons.back().viewport = back - 1;
    EXPECT_FALSE(scene.build_draw_list(frame, nullptr, list));
    EXPECT_TRUE(list.triangles.empty());
    EXPECT_EQ(software(15, 15), 0xDEADu);
    frame.screen.resize(100);
    frame.polygons.back().viewport = back;
    EXPECT_FALSE(scene.build_draw_list(frame, nullptr, list)) << "a screen of the wrong size";
}

TEST_F(Output, DrawListTexturesAlphaAndPositions)
{
    for (uint32_t i = 0; i < 2100; ++i)
        memory.write8(texels + i, static_cast<uint8_t>(i % 251));
    frame.polygons.push_back(square(5, 10, 10, 20, 1 << 20));
    frame.polygons.push_back(square(11, 40, 10, 20, 100));
    frame.polygons.back().texture_height = 8; // same address and width: the first height stays
    frame.polygons.push_back(square(5, 70, 10, 20, 100));
    frame.polygons.back().texture_width = 8; // another width: another texture
    frame.polygons.push_back(square(5, 70, 10, 20, 100));
    frame.polygons.back().texture_width = 0; // left out
    frame.polygons.push_back(square(5, 70, 10, 20, 100));
    frame.polygons.back().texture_width = 1025; // left out
    frame.polygons.push_back(square(7, 100, 10, 20, 100));
    frame.polygons.back().blend_b = bias + blend_tables + 32 * 512;
    frame.polygons.back().viewport = back + 640 * 2 + 3; // origin (3, 2)
    ASSERT_TRUE(scene.build_draw_list(frame, nullptr, list));
    ASSERT_EQ(list.textures.size(), 2u);
    EXPECT_EQ(list.textures[0].height, 4);
    EXPECT_EQ(list.textures[0].pixels.size(), 16u);
    EXPECT_EQ(list.textures[1].width, 8);
    EXPECT_NE(list.textures[0].hash, list.textures[1].hash);
    ASSERT_EQ(list.triangles.size(), 8u) << "two per square drawn";
    EXPECT_EQ(list.triangles[0].texture, 0);
    EXPECT_EQ(list.triangles[2].texture, 0);
    EXPECT_EQ(list.triangles[4].texture, 1);
    EXPECT_EQ(list.triangles[6].texture, -1);
    EXPECT_EQ(list.triangles[0].alpha, 1.0f);
    EXPECT_EQ(list.triangles[6].alpha, 0.5f) << "blend level 32";
    EXPECT_EQ(list.triangles[0].corners[0].z, 1.0f);
    EXPECT_EQ(list.triangles[6].corners[0].x, 103.0f);
    EXPECT_EQ(list.triangles[6].corners[0].y, 12.0f);
    EXPECT_EQ(list.shade.size(), 33u * 256u);
    // The same pixels hash the same in the next call.
    const uint64_t hash = list.textures[0].hash;
    ASSERT_TRUE(scene.build_draw_list(frame, nullptr, list));
    EXPECT_EQ(list.textures[0].hash, hash);
    // The left-out polygon is still drawn by the software path.
    frame.polygons.erase(frame.polygons.begin(), frame.polygons.begin() + 4);
    EXPECT_EQ(software(75, 15), 0xFF000000u | memory.read8(texels + 1025 + 1)) << "texel (1, 1), rows 1025 apart";
}

TEST_F(Output, TheTwoDPictureStaysOnTop)
{
    frame.polygons.push_back(square(7, 10, 10, 20, 100));
    std::vector<uint8_t> current = frame.screen;
    ASSERT_TRUE(scene.build_draw_list(frame, current.data(), list));
    EXPECT_EQ(std::count(list.hidden.begin(), list.hidden.end(), 1), 0);
    current[15 * 640 + 15] = 2; // the game drew over the scene since
    ASSERT_TRUE(scene.build_draw_list(frame, current.data(), list));
    EXPECT_EQ(list.hidden[15 * 640 + 15], 1);
    EXPECT_EQ(std::count(list.hidden.begin(), list.hidden.end(), 1), 1);
    EXPECT_EQ(software(15, 15, current.data()), 0u) << "transparent where the 2D picture changed";
    EXPECT_EQ(software(16, 15, current.data()), 0xFF000009u);

    // With take-over, 2D drawn within a viewport after its snapshot is on top too.
    take_over();
    frame.snapshots.assign(1, frame.screen);
    frame.polygons.back().snapshot = 0;
    frame.screen[20 * 640 + 20] = 3;
    ASSERT_TRUE(scene.build_draw_list(frame, nullptr, list));
    EXPECT_EQ(list.hidden[20 * 640 + 20], 1);
    EXPECT_EQ(software(20, 20), 0u);
    EXPECT_EQ(software(21, 20), 0xFF000009u);
}

TEST_F(Output, SoftwareColoursDepthAndTransparency)
{
    // Texel 0 of a kind-11 grille leaves what is behind; a nearer square drawn later covers it.
    memory.write8(texels, 0);
    for (uint32_t i = 1; i < 16; ++i)
        memory.write8(texels + i, 5);
    frame.polygons.push_back(square(7, 10, 10, 20, 100, 9));      // far, behind
    frame.polygons.push_back(square(11, 10, 10, 20, 200));        // texel (0, 0) over its top-left 5 x 5
    EXPECT_EQ(software(10, 10), 0xFF000009u) << "texel 0: the square behind shows";
    EXPECT_EQ(software(28, 28), 0xFF000005u);
    frame.polygons.push_back(square(7, 10, 10, 8, 150, 7));       // nearer than the far square only
    EXPECT_EQ(software(10, 10), 0xFF000007u) << "the texel-0 pixel kept the far depth";
    EXPECT_EQ(software(16, 16), 0xFF000005u) << "behind the grille's texel";

    // Shading: level 0 maps every colour to 0.
    frame.polygons.assign(1, square(7, 10, 10, 20, 100, 9));
    for (auto& v : frame.polygons[0].vertices)
        v.intensity = 2047;
    EXPECT_EQ(software(15, 15), 0xFF000000u);
}

// Kind 7's colour goes through the shade table at the polygon's light level.
TEST_F(Output, FlatColourThroughTheShadeTable)
{
    memory.write8(bias + shade_table + 20 * 256 + 9, 0x42);
    frame.polygons.assign(1, square(7, 10, 10, 20, 100, 9));
    for (auto& v : frame.polygons[0].vertices)
        v.intensity = 20 * 4096;
    EXPECT_EQ(software(15, 15), 0xFF000042u);
    ASSERT_TRUE(scene.build_draw_list(frame, nullptr, list));
    EXPECT_EQ(list.shade[20 * 256 + 9], 0x42) << "the graphics card gets the same table";
    EXPECT_EQ(list.triangles[0].colour, 9);
}

// Depth beyond 1.0 (z above 2^20) is near geometry, never dropped.
TEST_F(Output, NearPolygonsBeyondTheUnitDepthAreKept)
{
    frame.polygons.push_back(square(7, 10, 10, 20, 3 << 19, 7)); // 1.5 x 2^20, drawn first
    frame.polygons.push_back(square(7, 5, 5, 30, 1 << 19, 9));   // 0.5 x 2^20, around it
    EXPECT_EQ(software(15, 15), 0xFF000007u);
    EXPECT_EQ(software(6, 6), 0xFF000009u);
    ASSERT_TRUE(scene.build_draw_list(frame, nullptr, list));
    EXPECT_EQ(list.triangles[0].corners[0].z, 1.5f);
}

// A texture on no page (freed, or a bad pointer): no redrawn scene, one log
// line for the run, and nothing thrown.
TEST_F(Output, ATextureOnNoPageGivesNothingAndSaysSoOnce)
{
    std::vector<std::string> lines;
    scene.log = [&lines](const std::string& line) { lines.push_back(line); };
    frame.polygons.push_back(square(7, 40, 10, 20, 100));
    frame.polygons.push_back(square(5, 10, 10, 20, 100));
    frame.polygons.back().texture = 0x30000000;
    EXPECT_FALSE(scene.build_draw_list(frame, nullptr, list));
    EXPECT_TRUE(list.triangles.empty());
    EXPECT_EQ(software(15, 15), 0xDEADu);
    EXPECT_TRUE(pixels.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "space combat 3D: a frame reads guest memory at 30000000, which is on no page: the game's own "
                        "picture is shown instead");
    // The next good frame is drawn again.
    frame.polygons.pop_back();
    EXPECT_TRUE(scene.build_draw_list(frame, nullptr, list));
    EXPECT_EQ(software(45, 15), 0xFF000009u);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Output, TakeOverKeepsTheDepthOfHiddenPixels)
{
    take_over();
    frame.snapshots.assign(1, frame.screen);
    frame.screen[15 * 640 + 15] = 4; // 2D over the near square's pixel
    frame.polygons.push_back(square(7, 10, 10, 20, 200, 9));
    frame.polygons.back().snapshot = 0;
    frame.polygons.push_back(square(7, 10, 10, 20, 100, 7)); // farther, drawn later
    frame.polygons.back().snapshot = 0;
    EXPECT_EQ(software(15, 15), 0u) << "not visible, and the farther square does not show either";
    EXPECT_EQ(software(16, 15), 0xFF000009u);
}

TEST_F(Output, BlendingThroughTheGamesTables)
{
    // Level 1: destination through table 1, source through table 63; the sum indexes the colour table.
    frame.polygons.push_back(square(7, 10, 10, 20, 100, 9));
    frame.polygons.push_back(square(7, 10, 10, 20, 200, 30));
    Polygon& glass = frame.polygons.back();
    glass.blend_a = bias + blend_tables + 512;
    glass.blend_b = bias + blend_tables + 63 * 512;
    memory.write16(glass.blend_a + 2 * 9, 100);
    memory.write16(glass.blend_b + 2 * 30, 23);
    memory.write8(bias + colour_table + 123, 77);
    EXPECT_EQ(software(15, 15), 0xFF00004Du);
}

} // namespace
} // namespace qln::dos
