/*
 * Exercises machine::Memory directly, without a Cpu: the tests map pages of 0x1000 bytes, go
 * through the typed, block and pointer calls, and check the bytes or the PageFault that results.
 * Faults arrive as exceptions, so a helper turns them into values to compare. The later tests
 * cover state kept beside the bytes: copies made before a first write, pages shared between
 * addresses, and write notices next to code watches. There the order of calls matters, since a
 * write uses up what an earlier call set up.
 */
#include "machine/memory.h"

#include <gtest/gtest.h>

namespace qln::machine {
namespace {

// Runs f and returns the PageFault it throws; an exception of another type passes through. If
// nothing is thrown the test is marked failed but goes on with {0, false}, an address no caller
// here expects.
PageFault fault_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PageFault& fault) {
        return fault;
    }
    ADD_FAILURE() << "no page fault";
    return {0, false};
}

TEST(Memory, UnmappedAccessFaultsWithAddressAndKind)
{
    Memory m;
    auto f = fault_of([&] { m.read8(0x5000); });
    EXPECT_EQ(f.address, 0x5000u);
    EXPECT_FALSE(f.write);
    f = fault_of([&] { m.write32(0x5004, 1); });
    EXPECT_EQ(f.address, 0x5004u);
    EXPECT_TRUE(f.write);
    // Asking for the pointer is enough to fault, with no dereference; the second argument says
    // whether it is for writing and ends up in the fault.
    f = fault_of([&] { m.pointer(0x5000, true); });
    EXPECT_TRUE(f.write);
}

TEST(Memory, MapCoversOverlappingPagesOnly)
{
    Memory m;
    // One byte maps its whole page, 0x12000 to 0x12FFF, so the bytes just outside, 0x11FFF and
    // 0x13000, stay unmapped.
    m.map(0x12345, 1);
    EXPECT_TRUE(m.mapped(0x12000));
    EXPECT_FALSE(m.mapped(0x11FFF));
    EXPECT_FALSE(m.mapped(0x13000));
    Memory n;
    n.map(0x12000, 0);
    EXPECT_FALSE(n.mapped(0x12000));
    // Size 0 maps nothing from a page boundary, but from inside a page it still maps that page.
    n.map(0x12345, 0);
    EXPECT_TRUE(n.mapped(0x12000));
    Memory top;
    top.map(0xFFFFF000, 0x1000); // ends at 4 GiB without wrapping
    EXPECT_TRUE(top.mapped(0xFFFFFFFF));
    EXPECT_FALSE(top.mapped(0));
    m.write8(0x12345, 7);
    m.map(0x12000, 0x1000);
    EXPECT_EQ(m.read8(0x12345), 7) << "mapping again keeps the page";
}

TEST(Memory, LittleEndianAndSplitAccesses)
{
    Memory m;
    m.map(0x1000, 0x2000);
    m.write32(0x1100, 0x11223344);
    EXPECT_EQ(m.read8(0x1100), 0x44);
    // The value lies in memory as 44 33 22 11, so the word at 0x1102 is made of 22 11.
    EXPECT_EQ(m.read16(0x1102), 0x1122);
    m.write8(0x1FFF, 0xAB);
    m.write8(0x2000, 0xCD);
    EXPECT_EQ(m.read16(0x1FFF), 0xCDAB);
    // These starts leave 3, 2 and 1 bytes on the first page, which is every way a dword can split.
    for (uint32_t a : {0x1FFDu, 0x1FFEu, 0x1FFFu}) {
        m.write32(a, 0xA1B2C3D4);
        EXPECT_EQ(m.read32(a), 0xA1B2C3D4u) << std::hex << a;
    }
    m.write64(0x1FFA, 0x0102030405060708ull);
    EXPECT_EQ(m.read64(0x1FFA), 0x0102030405060708ull);
    EXPECT_EQ(m.read32(0x1FFA), 0x05060708u);
}

TEST(Memory, SplitFaultsNameTheFirstUnreachableByte)
{
    Memory m;
    m.map(0x1000, 0x1000);
    auto f = fault_of([&] { m.read32(0x1FFE); });
    EXPECT_EQ(f.address, 0x2000u);
    EXPECT_FALSE(f.write);
    f = fault_of([&] { m.read16(0x1FFF); });
    EXPECT_EQ(f.address, 0x2000u);
    f = fault_of([&] { m.read16(0x0FFF); });
    EXPECT_EQ(f.address, 0x0FFFu) << "this page missing: the address itself";

    // Zeroes give a known background: a partial store at 0x1FFD would leave DD CC there.
    m.write32(0x1FFC, 0);
    f = fault_of([&] { m.write32(0x1FFD, 0xAABBCCDD); });
    EXPECT_EQ(f.address, 0x2000u);
    EXPECT_TRUE(f.write);
    EXPECT_EQ(m.read16(0x1FFD), 0u) << "nothing is stored: both pages are looked at first";
    f = fault_of([&] { m.write64(0x1FFC, 0x1122334455667788); });
    EXPECT_EQ(f.address, 0x2000u);
    EXPECT_EQ(m.read32(0x1FFC), 0u);
}

TEST(Memory, Blocks)
{
    Memory m;
    m.map(0x1000, 0x3000);
    std::vector<uint8_t> in(6000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 7);
    m.write_block(0x1800, in.data(), static_cast<uint32_t>(in.size()));
    std::vector<uint8_t> out(in.size());
    m.read_block(0x1800, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(in, out);

    m.write_block(0x90000, in.data(), 0); // nothing, not even a fault
    auto f = fault_of([&] { m.read_block(0x3F00, out.data(), 0x200); });
    EXPECT_EQ(f.address, 0x4000u);
    f = fault_of([&] { m.write_block(0x3F00, in.data(), 0x200); });
    EXPECT_EQ(f.address, 0x4000u);
    EXPECT_TRUE(f.write);
    // 0x3F00 + 0xFF is the last mapped byte. Unlike the split typed writes above, a block write
    // that faults leaves its earlier part stored.
    EXPECT_EQ(m.read8(0x3FFF), in[0xFF]) << "chunks before the missing page are copied";
}

TEST(Memory, TrackingKeepsThePageAsItWasBeforeTheFirstWrite)
{
    Memory m;
    m.map(0x1000, 0x4000);
    m.write8(0x1010, 1);
    PageCopies copies;
    // Copies are keyed by page number, so 0x1010 is byte 0x10 of entry 1. It must read 1: copying
    // again at the second write would give 2.
    m.track_writes(&copies);
    m.write8(0x1010, 2);
    m.write8(0x1010, 3);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.at(1)[0x10], 1);
    m.write_block(0x2000, "x", 1);
    EXPECT_EQ(copies.size(), 2u);
    m.read8(0x2500);
    *m.pointer(0x2500, false) = 9; // a read pointer is not tracked
    EXPECT_EQ(copies.size(), 2u);
    m.track_writes(nullptr);
    m.write8(0x1010, 4);
    EXPECT_EQ(copies.at(1)[0x10], 1);
    m.write16(0x3FFF, 0x0605); // into a page tracking closed and never copied, and on
    EXPECT_EQ(m.read8(0x4000), 6);

    // Again, with pages written between the two: each is copied anew.
    PageCopies again;
    // The entry is zero-filled while the real page 3 now holds 5 at offset 0xFFF, so a 0 there
    // afterwards shows the entry was not overwritten.
    again.emplace(3, PageBuffer(new uint8_t[page_size]())); // already copied: not again
    m.track_writes(&again);
    m.write8(0x1010, 5);
    m.write8(0x3000, 7);
    m.write8(0x4000, 8);
    m.track_writes(nullptr);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again.at(1)[0x10], 4);
    EXPECT_EQ(again.at(3)[0xFFF], 0) << "the copy given";
    EXPECT_EQ(again.at(4)[0], 6);
    EXPECT_EQ(m.read8(0x4000), 8);
}

TEST(Memory, AliasedPagesShareTheirBytes)
{
    Memory m;
    m.map(0x1000, 0x1000);
    // Page 0xA0 takes page 1's table entry, so 0xA0010 and 0x1010 name the same byte.
    m.set_page(0xA0, m.page_table()[0x1]);
    m.write32(0xA0010, 0xDEADBEEF);
    EXPECT_EQ(m.read32(0x1010), 0xDEADBEEFu);
}

// The first write to any noticed page, whatever the width or writer, counts
// once and ends every notice; a page both noticed and code-watched keeps both.
TEST(Memory, WriteNoticesCountTheFirstWriteAfterThem)
{
    struct Watcher : CodeWatcher {
        int written = 0;
        void code_written(uint32_t, uint32_t) override { ++written; }
        void page_shared(uint32_t) override {}
    } watcher;
    Memory m;
    m.code_watcher = &watcher;
    m.map(0x1000, 0x3000);
    m.notice_writes(1, 2);
    m.read32(0x1000);
    EXPECT_EQ(m.noticed_writes, 0u) << "reads are not noticed";
    m.write32(0x1FFE, 0x11223344); // across pages 1 and 2
    EXPECT_EQ(m.noticed_writes, 1u);
    EXPECT_EQ(m.read32(0x1FFE), 0x11223344u);
    m.write8(0x1000, 1);
    m.write_block(0x2000, "ab", 2);
    EXPECT_EQ(m.noticed_writes, 1u) << "the first write ended every notice";
    m.notice_writes(1);
    // The write to page 3 must also end the notice on page 1, or the write to 0x1000 would raise
    // the count to 3.
    m.notice_writes(3);
    m.write_block(0x3000, "c", 1);
    m.write8(0x1000, 2);
    EXPECT_EQ(m.noticed_writes, 2u) << "noticed one by one, still one count";
    m.notice_writes(3);
    m.watch_code(3);
    *m.pointer(0x3004, true) = 7; // the host's writes are seen too
    EXPECT_EQ(m.noticed_writes, 3u);
    EXPECT_EQ(watcher.written, 1);
    m.notice_writes(3);
    m.watch_code(3);
    m.unwatch_all_code();
    m.write16(0x3010, 5);
    EXPECT_EQ(m.noticed_writes, 4u) << "the notice outlives the code watch";
    EXPECT_EQ(watcher.written, 1);
    // The notice belongs to the page number, not the bytes: page 1 now shows page 2's bytes, and
    // the write still counts while landing at 0x2000.
    m.notice_writes(1);
    m.set_page(1, m.page_table()[2]);
    m.write8(0x1000, 9);
    EXPECT_EQ(m.noticed_writes, 5u) << "and a page pointed elsewhere";
    EXPECT_EQ(m.read8(0x2000), 9);
}

} // namespace
} // namespace qln::machine
