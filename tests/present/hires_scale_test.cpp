// The hi-res 3D scale the SDL renderer presenter works out from the
// window's output size.
#include "present/sdl_presenter.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(HiresScale, FromTheOutputSizeOrTheSetting)
{
    struct Case {
        int setting, width, height, scale;
    };
    const Case cases[] = {
        {-1, 1280, 960, 2}, {-1, 1920, 1080, 3}, {-1, 3840, 2160, 5}, {-1, 320, 200, 2},
        {-1, 7680, 4320, 6}, {-1, 1600, 960, 2},  {-1, 1300, 975, 3},  {3, 1280, 960, 3}, {6, 100, 100, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(hires_scale(c.setting, c.width, c.height), c.scale);
    }
}

} // namespace
} // namespace qln
