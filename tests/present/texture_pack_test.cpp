#include "present/texture_pack.h"

#include "present/png.h"
#include "present/texture_dump.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

// A pack folder with one good picture, one that is no PNG, one of a form the
// reader refuses, and one too large: the good one is read once and kept; a
// texture with no picture falls back silently; each bad one says so once.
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
        for (const uint64_t hash : {2, 3, 4, 5, 6})
            EXPECT_EQ(pack.find(hash), nullptr) << hash;
    }
    EXPECT_EQ(pack.loaded(), 1u);
    ASSERT_EQ(log.size(), 3u) << "one line for each bad picture, none for a missing one";
    EXPECT_EQ(log[0], "textures: replace/" + texture_key(2) +
                          ".png is not drawn, the game's own texture is: it is no PNG that can be read (8-bit RGB or "
                          "RGBA, not interlaced)");
    EXPECT_NE(log[1].find(texture_key(3) + ".png is not drawn"), std::string::npos);
    EXPECT_NE(log[2].find("larger than 2048 pixels a side"), std::string::npos) << log[2];

    // The look draws from the pack, filtered or not.
    const dos::Scene3D::TextureLook look = pack.look(true, true);
    EXPECT_TRUE(look.linear);
    EXPECT_EQ(look.replacement(1), pack.find(1));
}

} // namespace
} // namespace qln
