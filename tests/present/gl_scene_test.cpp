// The arithmetic of OpenGL presentation: the 4:3 viewport, the mouse, the
// texture atlas and the scene's vertices.
#include "present/gl_scene.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

using Texture = dos::Scene3D::Texture;

// Each case follows from width = height * 4 / 3 or the reverse. At 1920x1080 the full height gives
// 1440 columns and the 480 left over split into 240 a side; at 1280x1080 the width is the limit,
// giving 960 rows.
TEST(GlViewport, LargestCentredFourByThree)
{
    struct Case {
        int pw, ph, x, y, w, h;
    };
    const Case cases[] = {
        {1920, 1080, 240, 0, 1440, 1080}, // bars left and right
        {1280, 1080, 0, 60, 1280, 960},   // 60 rows above and below
        {800, 601, 0, 1, 800, 600},       // the spare row at the bottom (OpenGL counts from there)
        {640, 480, 0, 0, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph));
        const GlViewport v = gl_viewport(c.pw, c.ph);
        EXPECT_EQ(v.x, c.x);
        EXPECT_EQ(v.y, c.y);
        EXPECT_EQ(v.w, c.w);
        EXPECT_EQ(v.h, c.h);
    }
}

// The picture's offset is taken off before scaling to 640x480. For (100, 60) in 1280x1080 the
// picture starts at row 60 at twice the size, so the result is (50, 0).
TEST(GlViewport, MouseToTheGamesScreen)
{
    struct Case {
        float x, y;
        int w, h;
        float game_x, game_y;
    };
    const Case cases[] = {
        {240, 0, 1920, 1080, 0, 0},       // the picture's left edge
        {1680, 1080, 1920, 1080, 640, 480}, // one past the last column and row (the machine clamps)
        {960, 540, 1920, 1080, 320, 240},
        {100, 60, 1280, 1080, 50, 0},
        {10, 10, 0, 0, 0, 0},             // no window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " in " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        // Starting at -1 shows that both outputs are written, even for the 0x0 window, where 0 is
        // expected.
        float gx = -1, gy = -1;
        map_to_game(c.x, c.y, c.w, c.h, Scaling::sharp, gx, gy);
        EXPECT_FLOAT_EQ(gx, c.game_x);
        EXPECT_FLOAT_EQ(gy, c.game_y);
    }
}

// The pixels are all zero, since the tests look only at hash, size and place.
Texture texture(uint64_t hash, int w, int h) { return Texture{hash, w, h, std::vector<uint8_t>(size_t(w) * size_t(h))}; }

TEST(GlAtlas, ShelvesReuseAndOneRefill)
{
    // One packer lives through the whole test, so each call depends on what the earlier ones left
    // in it.
    AtlasPacker atlas;
    std::vector<std::tuple<uint64_t, int, int>> uploads;
    const auto upload = [&](const Texture& t, int x, int y) { uploads.emplace_back(t.hash, x, y); };

    // The first two take 2000 columns and 100 more do not fit, so the third goes to column 0 at
    // row 64, the height of the taller one on the first shelf.
    auto places = atlas.place({texture(1, 1000, 64), texture(2, 1000, 32), texture(3, 100, 16)}, upload);
    EXPECT_EQ(places, (std::vector<AtlasPacker::Place>{{0, 0}, {1000, 0}, {0, 64}})) << "the third starts a new shelf";
    EXPECT_EQ(uploads.size(), 3u);

    // Places come back in the order asked for, not the order of packing.
    places = atlas.place({texture(3, 100, 16), texture(1, 1000, 64)}, upload);
    EXPECT_EQ(places, (std::vector<AtlasPacker::Place>{{0, 64}, {0, 0}})) << "found again by hash";
    EXPECT_EQ(uploads.size(), 3u) << "nothing uploaded again";

    // Too much beside what is there: the atlas is emptied and the scene placed from (0, 0).
    uploads.clear();
    // Texture 4 fills 1984 rows, so texture 1 fits below it only once the old shelves are gone.
    places = atlas.place({texture(4, 2048, 1984), texture(1, 1000, 64)}, upload);
    EXPECT_EQ(places, (std::vector<AtlasPacker::Place>{{0, 0}, {0, 1984}}));
    EXPECT_EQ(uploads.size(), 2u) << "both uploaded again, texture 1 at its new place";

    // A texture larger than the atlas stays unplaced; the others are placed.
    places = atlas.place({texture(5, 4096, 8), texture(6, 8, 8)}, upload);
    // Texture 5 comes first, and its failure leaves texture 6 behind it unplaced as well.
    EXPECT_EQ(places, (std::vector<AtlasPacker::Place>{{-1, -1}, {-1, -1}})) << "the second round fails at once too";
    // With the order turned round, texture 6 has its place before texture 5 fails.
    places = atlas.place({texture(6, 8, 8), texture(5, 4096, 8)}, upload);
    EXPECT_EQ(places[1], (AtlasPacker::Place{-1, -1}));
    EXPECT_NE(places[0], (AtlasPacker::Place{-1, -1}));
}

TEST(GlAtlas, VerticesForPlacedTextures)
{
    dos::Scene3D::DrawList scene;
    scene.textures = {texture(1, 16, 8), texture(2, 4, 4)};
    const auto triangle = [](int32_t texture, uint8_t kind, float alpha) {
        dos::Scene3D::Triangle t;
        for (int i = 0; i < 3; ++i)
            t.corners[static_cast<size_t>(i)] = {float(i), 2, 0.25f, 65536, 3, 4};
        t.texture = texture;
        t.kind = kind;
        t.colour = 9;
        t.alpha = alpha;
        return t;
    };
    // In order: a placed texture, an unplaced one, no texture at all, and an index beyond the two
    // textures.
    scene.triangles = {triangle(0, 5, 1.0f), triangle(1, 11, 1.0f), triangle(-1, 7, 0.5f), triangle(7, 5, 1.0f)};
    std::vector<GlVertex> vertices;
    // The places run parallel to scene.textures, so texture 0 sits at (100, 200) and texture 1 has
    // none.
    build_vertices(scene, {{100, 200}, {-1, -1}}, {}, vertices);
    ASSERT_EQ(vertices.size(), 6u) << "the unplaced texture's and the bad index's triangles are left out";
    EXPECT_EQ(vertices[0].rect[0], 100);
    EXPECT_EQ(vertices[0].rect[1], 200);
    EXPECT_EQ(vertices[0].rect[2], 16);
    EXPECT_EQ(vertices[0].rect[3], 8);
    EXPECT_EQ(vertices[2].x, 2);
    EXPECT_EQ(vertices[0].depth, 0.25f);
    EXPECT_EQ(vertices[0].light, 65536);
    EXPECT_EQ(vertices[0].u, 3);
    // Two triangles remain, so vertex 3 is the first corner of the untextured one.
    EXPECT_EQ(vertices[3].kind, 7);
    EXPECT_EQ(vertices[3].colour, 9);
    EXPECT_EQ(vertices[3].alpha, 0.5f);
    EXPECT_EQ(vertices[3].rect[2], 1) << "kind 7 ignores the atlas";
}

} // namespace
} // namespace qln
