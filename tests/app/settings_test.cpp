#include "app/settings.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qln {
namespace {

Settings from(const std::string& text)
{
    test::TempDir dir;
    test::write_file(dir / "quillon.ini", text);
    return read_settings(dir / "quillon.ini");
}

TEST(Settings, Defaults)
{
    test::TempDir dir;
    const Settings s = read_settings(dir / "missing.ini");
    EXPECT_EQ(s.cpu_speed, 30000);
    EXPECT_TRUE(s.cpu_auto);
    EXPECT_TRUE(s.skip_title);
    EXPECT_EQ(s.hires3d, -1);
    EXPECT_EQ(s.scaling, Scaling::sharp);
    EXPECT_TRUE(s.native_modes.empty());
    EXPECT_TRUE(s.game.empty());
}

TEST(Settings, LinesAndTheirEffects)
{
    struct Case {
        std::string text;
        std::function<void(const Settings&)> check;
    };
    const Case cases[] = {
        {"game=/games/trek \r\r \n", [](const Settings& s) { EXPECT_EQ(s.game, "/games/trek"); }},
        {"  cpu=20000\n", [](const Settings& s) { EXPECT_TRUE(s.cpu_auto) << "leading blanks match no key"; }},
        {"cpu=1000\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 5000); EXPECT_FALSE(s.cpu_auto); }},
        {"cpu=900000\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 500000); }},
        {"cpu=fast\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 5000); }},
        {"cpu=40000\ncpu=auto\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 40000); EXPECT_FALSE(s.cpu_auto); }},
        {"hires3d=1\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, 0); }},
        {"hires3d=9\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, 6); }},
        {"hires3d=-4\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, 0); }},
        {"hires3d=3\nhires3d=auto\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, -1); }},
        {"scaling=integer\n", [](const Settings& s) { EXPECT_EQ(s.scaling, Scaling::integer); }},
        {"scaling=smooth\nscaling=blurry\n", [](const Settings& s) { EXPECT_EQ(s.scaling, Scaling::smooth); }},
        {"scaling=nearest \n", [](const Settings& s) { EXPECT_EQ(s.scaling, Scaling::nearest); }},
        {"skip_title=0\n", [](const Settings& s) { EXPECT_FALSE(s.skip_title); }},
        {"skip_title=0 \nskip_title=1x\n", [](const Settings& s) { EXPECT_FALSE(s.skip_title); }},
        {"native.Random=shadow\nnative=replace\nnativefoo=shadow\n",
         [](const Settings& s) {
             EXPECT_EQ(s.native_modes.at("Random"), dos::ShadowMode::Shadow);
             EXPECT_EQ(s.native_modes.at("*"), dos::ShadowMode::Replace);
             EXPECT_EQ(s.native_modes.size(), 2u);
         }},
        {"native=on\n", [](const Settings& s) { EXPECT_EQ(s.native_modes.at("*"), dos::ShadowMode::Off); }},
        {"data=/a\ndata=/b\nprogram=/p.ovl\n",
         [](const Settings& s) {
             ASSERT_EQ(s.data_folders.size(), 2u);
             EXPECT_EQ(s.data_folders[1], "/b");
             EXPECT_EQ(s.program, "/p.ovl");
         }},
        {std::string(100000, 'x'), [](const Settings& s) { EXPECT_EQ(s.lines.size(), 1u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        c.check(from(c.text));
    }
}

TEST(Settings, RewriteKeepsEveryOtherLineInOrder)
{
    test::TempDir dir;
    test::write_file(dir / "quillon.ini", "cpu=40000 \r\ngame=/old\nunknown line\ndata=/d\ngame=/older\n");
    Settings s = read_settings(dir / "quillon.ini");
    s.game = "/new place";
    rewrite_settings(dir / "quillon.ini", s);
    std::ifstream in(dir / "quillon.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "game=/new place\ncpu=40000\nunknown line\ndata=/d\n");
}

} // namespace
} // namespace qln
