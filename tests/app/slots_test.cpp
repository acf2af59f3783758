#include "app/slots.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(Slots, TheThumbnailAveragesEachBlock)
{
    // 640 x 480: each thumbnail pixel is the mean of a 4 x 4 block.
    std::vector<uint32_t> frame(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            frame[static_cast<size_t>(y * 640 + x)] = static_cast<uint32_t>(x % 4 == 0 ? 0xFF : 0) << 16 |
                                                      static_cast<uint32_t>(y % 4 * 40) << 8 | 0x10;
    const std::vector<uint32_t> small = thumbnail(frame, 640, 480);
    ASSERT_EQ(small.size(), size_t{thumbnail_width * thumbnail_height});
    for (uint32_t p : small)
        ASSERT_EQ(p, 0xFF3F3C10u); // red 255/4, green (0+40+80+120)/4

    // Smaller than the thumbnail (a text mode): each source pixel is spread out, none lost.
    const std::vector<uint32_t> tiny = {0xFF0000FF, 0xFF00FF00};
    const std::vector<uint32_t> spread = thumbnail(tiny, 2, 1);
    EXPECT_EQ(spread.front(), 0xFF0000FFu);
    EXPECT_EQ(spread.back(), 0xFF00FF00u);
}

TEST(Slots, ClockText)
{
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(61'999), "1:01");
    EXPECT_EQ(clock_text(3'723'000), "1:02:03");
}

} // namespace
} // namespace qln
