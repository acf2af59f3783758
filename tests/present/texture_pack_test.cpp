#include "present/texture_pack.h"

#include "present/png.h"
#include "present/texture_dump.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

// A pack folder with good pictures (its own and ImageMagick's 1-bit palette
// one), one that is no PNG, one cut short, one too large and a folder by a
// picture's name: the good ones are read once and kept; a texture with no
// picture falls back silently; each bad one says so once.
TEST(TexturePack, ReadsEachPictureOnceAndSaysOnceWhyOneCannotBeDrawn)
{
    test::TempDir dir;
    const std::filesystem::path replace = dir / "textures/replace";
    std::vector<uint32_t> pixels(8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 2 ? 0x80FF0000u : 0xFF00FF00u;
    std::filesystem::create_directories(replace);
    ASSERT_EQ(write_png(replace / (texture_key(1) + ".png"), pixels, 8, 4, true), "");
    test::write_file(replace / (texture_key(2) + ".png"), std::string("not a picture"));
    test::write_file(replace / (texture_key(3) + ".png"), std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    ASSERT_EQ(write_png(replace / (texture_key(4) + ".png"), std::vector<uint32_t>(2049, 0xFF000000u), 2049, 1), "");
    std::filesystem::create_directories(replace / (texture_key(5) + ".png")); // a folder by that name
    // What ImageMagick makes of a one-colour picture: a 1-bit palette PNG (convert -size 4x2 xc:#336699 -strip).
    test::write_file(replace / (texture_key(7) + ".png"),
                     std::vector<uint8_t>{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                          0x44, 0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x00,
                                          0x00, 0x45, 0x66, 0xef, 0x20, 0x00, 0x00, 0x00, 0x03, 0x50, 0x4c, 0x54, 0x45, 0x33,
                                          0x66, 0x99, 0x3b, 0x23, 0x81, 0xd2, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54,
                                          0x08, 0xd7, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x27, 0x34,
                                          0x27, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82});

    std::vector<std::string> log;
    TexturePack pack(dir / "textures", [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(pack.folder(), replace);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const dos::Scene3D::Replacement* good = pack.find(1);
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(good->width, 8);
        EXPECT_EQ(good->height, 4);
        EXPECT_EQ(good->pixels, pixels) << "alpha kept";
        const dos::Scene3D::Replacement* palette = pack.find(7);
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(palette->pixels, std::vector<uint32_t>(8, 0xFF336699u));
        for (const uint64_t hash : {2, 3, 4, 5, 6})
            EXPECT_EQ(pack.find(hash), nullptr) << hash;
    }
    EXPECT_EQ(pack.loaded(), 2u);
    ASSERT_EQ(log.size(), 4u) << "one line for each bad picture, none for a missing one";
    EXPECT_EQ(log[0], "textures: replace/" + texture_key(2) +
                          ".png is not drawn, the game's own texture is: it is no PNG picture (unknown image type)");
    EXPECT_NE(log[1].find(texture_key(3) + ".png is not drawn"), std::string::npos);
    EXPECT_NE(log[2].find("larger than 2048 pixels a side"), std::string::npos) << log[2];
    EXPECT_EQ(log[3], "textures: replace/" + texture_key(5) +
                          ".png is not drawn, the game's own texture is: it is a folder, not a picture");

    // The look draws from the pack, filtered or not.
    const dos::Scene3D::TextureLook look = pack.look(true, true);
    EXPECT_TRUE(look.linear);
    EXPECT_EQ(look.replacement(1), pack.find(1));
}

} // namespace
} // namespace qln
