// The machine's picture is taken when its version moves, and counts as
// changed only when it differs from the one held.
#include "app/machine_picture.h"

#include "tests/app/small_machine.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(MachinePicture, ChangedOnlyWhenItDiffers)
{
    test::TempDir dir;
    const auto machine = test::small_machine(dir, {0x90, 0xEB, 0xFD}); // NOP; JMP back
    MachinePicture picture;
    EXPECT_TRUE(picture.take(*machine)) << "the first picture differs from none";
    EXPECT_EQ(picture.width(), 640);
    EXPECT_FALSE(picture.take(*machine)) << "nothing moved";

    // Mode 13h: another size.
    machine->cpu.regs[machine::EAX] = 0x0013;
    machine->memory.write_block(0x5000, "\xCD\x10\xF4", 3);
    machine->cpu.eip = 0x5000;
    machine->cpu.run(100);
    EXPECT_TRUE(picture.take(*machine));
    EXPECT_EQ(picture.width(), 320);
    EXPECT_EQ(picture.height(), 200);

    // The same byte written again moves the version, not the picture.
    const uint8_t first = machine->memory.read8(0xA0000);
    machine->memory.write8(0xA0000, first);
    EXPECT_FALSE(picture.take(*machine));
    machine->memory.write8(0xA0000, static_cast<uint8_t>(first + 1));
    EXPECT_TRUE(picture.take(*machine)) << "the same colours, another index";
    EXPECT_EQ(picture.indices().at(0), static_cast<uint8_t>(first + 1));
}

} // namespace
} // namespace qln
