// The native versions of the game's rand, Random and ZipFind, and the
// installation of the table.
#include "dos/native/native_table.h"

#include "dos/dos_machine.h"
#include "tests/dos/le_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qln::dos {
namespace {

using machine::Memory;

constexpr uint32_t bias = 0x7FF0000;
// The generator's 32-bit state is at 0x81587F4, the address the natives read and write through the
// guest.
constexpr uint32_t state = bias + 0x1687F4;
constexpr uint32_t stack = 0x9000000; // ESP; the arguments above it
constexpr uint32_t heap = 0x9100000;

class Natives : public ::testing::Test {
protected:
    Natives()
    {
        // Rounds down to the page start 0x8158000; the state sits at offset 0x7F4, so its four
        // bytes fit in this one page.
        memory.map(state & ~0xFFFu, 0x1000);
        memory.map(stack, 0x1000);
        memory.map(heap, 0x10000);
        call.guest = scratch.get();
        call.esp = stack;
    }
    void args(std::initializer_list<uint32_t> values)
    {
        // The dword at ESP itself is the return address slot, so the first argument goes to ESP +
        // 4, as on entry to a called function.
        uint32_t at = stack + 4;
        for (uint32_t v : values) {
            memory.write32(at, v);
            at += 4;
        }
    }
    // Applies what the native wrote, as replace mode does.
    void apply()
    {
        // The recorded writes live in the scratch guest, so they must reach memory before it is
        // replaced. The new guest starts with no writes, and call.guest has to be set again
        // because the old pointer dies with the old guest.
        for (const auto& [address, value] : scratch->writes())
            memory.write8(address, value);
        scratch = std::make_unique<ScratchGuest>(memory, nullptr);
        call.guest = scratch.get();
    }

    Memory memory;
    // Declared after memory because its initializer refers to memory; members are built in
    // declaration order and destroyed in reverse.
    std::unique_ptr<ScratchGuest> scratch = std::make_unique<ScratchGuest>(memory, nullptr);
    NativeCall call;
};

TEST_F(Natives, Rand)
{
    // From state 0 the next state is 12345, whose bits 16 to 30 are 0, hence the first result 0.
    // From 12345 the next state is 3554416254; shifted right by 16 that is 54236, and masked with
    // 0x7FFF it gives 21468.
    memory.write32(state, 0);
    EXPECT_EQ(native_rand(call), 0u);
    apply();
    EXPECT_EQ(memory.read32(state), 12345u);
    EXPECT_EQ(native_rand(call), 21468u);
    apply();
    // The largest state makes the product wrap modulo 2^32; the next state is 3191464396 and the
    // result 15929.
    memory.write32(state, 0xFFFFFFFF);
    EXPECT_EQ(native_rand(call), ((0xFFFFFFFFu * 1103515245u + 12345u) >> 16) & 0x7FFF);
}

TEST_F(Natives, Random)
{
    for (uint32_t s : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        memory.write32(state, s);
        // A range of 0 still advances the state, which the scratch read of next checks below.
        args({0});
        EXPECT_EQ(native_random(call), 0u) << "Random(0) is 0 whatever the state";
        const uint32_t next = s * 1103515245u + 12345u;
        EXPECT_EQ(memory.read32(state), s) << "only written through the guest";
        EXPECT_EQ(read32(*scratch, state), next);
        apply();
        args({1000});
        // Random scales 8 bits of the new state by the range and rounds. With s = 0, r is 54236 &
        // 0xFF = 220 and Random(1000) gives (220000 + 128) >> 8 = 859.
        const uint32_t r = ((next * 1103515245u + 12345u) >> 16) & 0xFF;
        EXPECT_EQ(native_random(call), (1000 * r + 128) >> 8);
        apply();
    }
}

class ZipFind : public Natives {
protected:
    // An entry: the name at +0, the next entry at +28.
    uint32_t entry(uint32_t at, const char* name, uint32_t next)
    {
        // The terminating zero is copied too. A name must fit in 28 bytes with it, or the next
        // pointer would overwrite its end.
        memory.write_block(at, name, static_cast<uint32_t>(std::strlen(name) + 1));
        memory.write32(at + 28, next);
        return at;
    }
    static uint32_t bucket(const char* name)
    {
        uint32_t sum = 0;
        // The hash adds each upper-cased character times its position counted from 1, so "ab"
        // gives 65 * 1 + 66 * 2 = 197. Only a to z are folded.
        for (uint32_t p = 1; name[p - 1]; ++p) {
            char c = name[p - 1];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
            // Characters count as signed: 0xE9 is -23, and at position 4 it adds -92. The sum
            // wraps as unsigned, and the mask then keeps a bucket number from 0 to 4095.
            sum += static_cast<uint32_t>(static_cast<int8_t>(c)) * p;
        }
        return sum & 0xFFF;
    }
    uint32_t find(const char* name)
    {
        // The 4096 bucket pointers fill heap to heap + 0x3FFF and the entries start at 0x4000, so
        // the searched name at 0x8000 overlaps neither.
        memory.write_block(heap + 0x8000, name, static_cast<uint32_t>(std::strlen(name) + 1));
        args({heap, heap + 0x8000});
        return static_cast<uint32_t>(native_zip_find(call));
    }
};

TEST_F(ZipFind, FindsNamesInTheirChainWithoutRegardToCase)
{
    const uint32_t table = heap;
    // "sttng.dir" behind another entry of the same bucket; ".\xe9" has a negative character.
    const uint32_t dir = entry(heap + 0x4000, "sttng.dir", 0);
    const uint32_t other = entry(heap + 0x4040, "STTNG.LBR", dir);
    // The extensions weigh the same: D, I, R at positions 7 to 9 give 476 + 584 + 738 = 1798, and
    // L, B, R give 532 + 528 + 738 = 1798. Finding the .dir entry therefore means following the
    // next pointer.
    ASSERT_EQ(bucket("sttng.dir"), bucket("STTNG.LBR")) << "the test needs a shared bucket";
    memory.write32(table + 4 * bucket("STTNG.DIR"), other);
    const uint32_t accent = entry(heap + 0x4080, "caf\xe9.txt", 0);
    memory.write32(table + 4 * bucket("caf\xe9.txt"), accent);

    EXPECT_EQ(find("STTNG.DIR"), dir);
    EXPECT_EQ(find("Sttng.Lbr"), other);
    EXPECT_EQ(find("CAF\xe9.TXT"), accent);
    EXPECT_EQ(find("STTNG.DI"), 0u) << "absent from its chain";
    EXPECT_EQ(find("TDTNG.DIR"), 0u);
    EXPECT_TRUE(scratch->writes().empty());
}

TEST(NativeTable, InstallTakesTheNamedModeThenTheStarThenOff)
{
    test::TempDir dir;
    test::LeImage image;
    image.objects.push_back({0x10000, 0x1000, 0x2005, {std::vector<uint8_t>(16, 0x90)}});
    image.stack_object = 1;
    image.stack_offset = 0x1000;
    test::write_file(dir / "STTNG.OVL", image.build());
    DosMachine::Config config;
    config.program = dir / "STTNG.OVL";
    config.save_dir = dir / "save";
    DosMachine machine(std::move(config));
    machine.start();

    const std::map<std::string, ShadowMode> only_random = {{"Random", ShadowMode::Shadow}};
    // An exact name wins over the star, so rand is shadowed here while the other rows are
    // replaced. With neither a name nor a star, as for the other rows of only_random, the mode is
    // Off.
    const std::map<std::string, ShadowMode> star = {{"*", ShadowMode::Replace}, {"rand", ShadowMode::Shadow}};
    Shadow first(machine), second(machine);
    install_natives(first, only_random);
    install_natives(second, star);
    ASSERT_EQ(first.entries().size(), 8u) << "every row is registered";
    for (const NativeRow& row : native_table()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(first.entries().at(row.offset).mode,
                  std::string(row.name) == "Random" ? ShadowMode::Shadow : ShadowMode::Off);
        EXPECT_EQ(second.entries().at(row.offset).mode,
                  std::string(row.name) == "rand" ? ShadowMode::Shadow : ShadowMode::Replace);
    }
    // Rows that are off are registered and described as well, so the text names all eight.
    EXPECT_EQ(describe_natives(first), "rand off, Random shadow, ZipFind off, EvaluateCondition off, ExecBeamDown off, "
                                      "ExecTrigger off, ExecPlanet off, ExecEncounter off");
}

} // namespace
} // namespace qln::dos
