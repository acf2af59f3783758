// Where the picture goes in the window for each scaling, and the setting's names.
#include "present/scaling.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(Scaling, PlacementInTheWindow)
{
    struct Case {
        Scaling scaling;
        int w, h, x, y, pw, ph;
    };
    const Case cases[] = {
        {Scaling::sharp, 1920, 1080, 240, 0, 1440, 1080},
        {Scaling::nearest, 1280, 1080, 0, 60, 1280, 960},
        {Scaling::smooth, 800, 601, 0, 0, 800, 600},      // the spare row below
        {Scaling::integer, 1920, 1080, 320, 60, 1280, 960}, // twice, centred
        {Scaling::integer, 1920, 1440, 0, 0, 1920, 1440},   // three times, whole
        {Scaling::integer, 1919, 1440, 319, 240, 1280, 960}, // a column short of three: twice
        {Scaling::integer, 600, 480, 0, 15, 600, 450},      // not even once: the 4:3 area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " scaling " +
                     std::to_string(static_cast<int>(c.scaling)));
        const Placement p = place_picture(c.w, c.h, c.scaling);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.w, c.pw);
        EXPECT_EQ(p.h, c.ph);
    }
}

TEST(Scaling, Names)
{
    Scaling s = Scaling::nearest;
    for (const auto& [name, expected] : {std::pair{"sharp", Scaling::sharp}, std::pair{"nearest", Scaling::nearest},
                                         std::pair{"smooth", Scaling::smooth}, std::pair{"integer", Scaling::integer}}) {
        ASSERT_TRUE(scaling_from_name(name, s)) << name;
        EXPECT_EQ(s, expected);
    }
    s = Scaling::smooth;
    EXPECT_FALSE(scaling_from_name("Sharp", s));
    EXPECT_FALSE(scaling_from_name("", s));
    EXPECT_EQ(s, Scaling::smooth) << "a bad name changes nothing";
}

} // namespace
} // namespace qln
