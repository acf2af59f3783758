#include "app/slots.h"

#include "dos/files/whole_file.h"
#include "tests/app/small_machine.h"
#include "tests/support/temp_dir.h"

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

// The menu opening reads each slot's summary at its end, not the machine
// before it; a file without a summary (cut short) is read whole and refused.
// A save onto a full disk leaves the slot as it was.
TEST(Slots, TheMenuReadsEachSlotsSummaryAndAFailedSaveChangesNothing)
{
    test::TempDir dir;
    const auto small = test::small_machine(dir, {0x90, 0xEB, 0xFD}); // NOP; JMP back
    dos::DosMachine& machine = *small;
    machine.run_for(7, 1000);
    save_slot(machine, dir / "save", 1);
    save_slot(machine, dir / "save", 2);
    ASSERT_EQ(save_slot_picture(dir / "save", 1, thumbnail({}, 0, 0)), "");

    // Slot 1's machine made unreadable, its summary left; slot 2 cut short.
    std::vector<uint8_t> bytes = test::read_file(dir / "save" / slot_file(1));
    std::fill(bytes.begin() + 8, bytes.end() - 100, 0xEE);
    test::write_file(dir / "save" / slot_file(1), bytes);
    bytes.resize(bytes.size() / 2);
    test::write_file(dir / "save" / slot_file(2), bytes);
    const std::vector<Slot> slots = read_slots(machine, dir / "save");
    ASSERT_EQ(slots.size(), size_t{slot_count + 2});
    EXPECT_TRUE(slots[0].used);
    EXPECT_EQ(slots[0].problem, "");
    EXPECT_EQ(slots[0].game_time, machine.game_time());
    EXPECT_EQ(slots[0].picture.size(), size_t{thumbnail_width * thumbnail_height});
    EXPECT_TRUE(slots[1].used);
    EXPECT_NE(slots[1].problem, "");
    EXPECT_FALSE(slots[2].used);

#ifdef QLN_TEST_HOOKS
    const std::vector<uint8_t> before = test::read_file(dir / "save" / slot_file(1));
    const std::vector<uint8_t> picture = test::read_file(dir / "save" / "slot-1.png");
    dos::fail_whole_file_writes_after(1000);
    EXPECT_THROW(save_slot(machine, dir / "save", 1), std::runtime_error);
    dos::fail_whole_file_writes_after(-1);
    EXPECT_EQ(test::read_file(dir / "save" / slot_file(1)), before);
    EXPECT_EQ(test::read_file(dir / "save" / "slot-1.png"), picture) << "the picture stays with its state";
#endif
}

} // namespace
} // namespace qln
