// The guest access objects native code goes through: the scratch guest, the
// object cache and the list search.
#include "dos/native/guest.h"
#include "dos/native/object_cache.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

using machine::Memory;
using machine::PageCopies;
using machine::PageFault;

constexpr uint32_t page = 0x100000;

class GuestAccess : public ::testing::Test {
protected:
    // Four pages are mapped, 0x100000 to 0x103FFF, so address 0x7000000 in the tests lies outside
    // them.
    GuestAccess() { memory.map(page, 0x4000); }

    // A list node at the address: the record, then the next node.
    void node(uint32_t at, uint32_t record, uint32_t next)
    {
        memory.write32(at, record);
        // A node takes 12 bytes with its next pointer last; the dword at +4 stays as it was.
        memory.write32(at + 8, next);
    }

    Memory memory;
};

TEST_F(GuestAccess, ScratchReadsWritesFirstThenCopiesThenMemory)
{
    memory.write8(page + 1, 0x11);
    memory.write8(page + 0x1001, 0x22);
    PageCopies copies;
    // Copies are keyed by page number, here 0x100000 >> 12 = 0x100. The buffer starts zeroed, so a
    // read from this page gives 0 apart from byte 1.
    copies[page >> 12] = machine::PageBuffer(new uint8_t[4096]());
    copies[page >> 12][1] = 0x33;
    ScratchGuest guest(memory, &copies);
    EXPECT_EQ(guest.read8(page + 1), 0x33) << "the copy, not current memory";
    EXPECT_EQ(guest.read8(page + 0x1001), 0x22) << "a page without a copy";
    guest.write8(page + 1, 0x44);
    // Writing to an unmapped page does not fault, because the scratch guest only records the byte.
    // The record is per byte: the neighbour 0x7000001 was not written, so reading it still faults.
    guest.write8(0x7000000, 0x55);
    EXPECT_EQ(guest.read8(page + 1), 0x44);
    EXPECT_EQ(guest.read8(0x7000000), 0x55) << "written earlier, on an unmapped page";
    EXPECT_EQ(memory.read8(page + 1), 0x11) << "memory untouched";
    EXPECT_THROW(guest.read8(0x7000001), PageFault);
    EXPECT_EQ(guest.writes().size(), 2u);

    // The bytes are stored as BB AA 99 88, so the 16-bit read at +2 combines 99 and 88 into
    // 0x8899.
    write32(guest, page + 0x100, 0x8899AABB);
    EXPECT_EQ(guest.read8(page + 0x100), 0xBB) << "little-endian";
    EXPECT_EQ(read32(guest, page + 0x100), 0x8899AABBu);
    EXPECT_EQ(read16(guest, page + 0x102), 0x8899);
    ScratchGuest plain(memory, nullptr);
    EXPECT_EQ(plain.read8(page + 1), 0x11);
}

TEST_F(GuestAccess, ObjectCacheReadsOnceAndWritesBackOnlyChanges)
{
    const uint32_t object = page + 0x200, sub = page + 0x800;
    memory.write32(object, 5);
    // The pointer at offset 68 decides has_sub: the object at page + 0x400 keeps 0 there and so
    // has no sub-record.
    memory.write32(object + 68, sub);
    memory.write8(sub + 9, 0x77);
    memory.write32(page + 0x400, 6); // a second object without a sub-record

    ScratchGuest guest(memory, nullptr);
    NativeCall call;
    call.guest = &guest;
    ObjectCache cache(call);
    EXPECT_EQ(cache.object_at(0), nullptr);
    ObjectCache::Object* first = cache.object_at(object);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->i32(0), 5);
    EXPECT_TRUE(first->has_sub);
    EXPECT_EQ(first->sub[9], 0x77);
    EXPECT_EQ(cache.object_at(object), first) << "the same cached object";
    EXPECT_FALSE(cache.object_at(page + 0x400)->has_sub);
    EXPECT_EQ(cache.address_of(*first), object);

    first->data[48] = 9;             // changed
    first->data[50] = 1;             // changed and changed back
    first->data[50] = 0;
    cache.object_at(object)->data[260] = 0x20; // seen through the second lookup, and written
    EXPECT_EQ(first->data[260], 0x20);
    // Only bytes that differ from what was first read are written. Offset 50 ends at its old 0 and
    // is left out, which leaves offsets 48 and 260.
    cache.write_back();
    EXPECT_EQ(guest.writes().size(), 2u);
    EXPECT_EQ(guest.writes().at(object + 48), 9);
    EXPECT_EQ(guest.writes().at(object + 260), 0x20);
}

TEST_F(GuestAccess, ListSearch)
{
    // Three nodes: records with ids 10, 20, 30.
    for (uint32_t i = 0; i < 3; ++i) {
        // Nodes lie 12 bytes apart and records 16, so i = 1 links the node at page + 0x100C to the
        // record at page + 0x2010 with id 20. The last next pointer is 0 and ends the chain.
        node(page + 0x1000 + 12 * i, page + 0x2000 + 16 * i, i < 2 ? page + 0x1000 + 12 * (i + 1) : 0);
        memory.write32(page + 0x2000 + 16 * i, 10 * (i + 1));
    }
    ScratchGuest guest(memory, nullptr);
    EXPECT_EQ(find_in_list(guest, page + 0x1000, 20), page + 0x2010);
    EXPECT_EQ(find_in_list(guest, page + 0x1000, 30), page + 0x2020);
    EXPECT_EQ(find_in_list(guest, page + 0x1000, 40), 0u);
    EXPECT_EQ(find_in_list(guest, 0, 10), 0u);
    // The third node now points back to the first, so a search for the absent id 40 never meets a
    // 0 pointer and has to end some other way.
    node(page + 0x1000 + 24, page + 0x2020, page + 0x1000); // a looped chain
    EXPECT_EQ(find_in_list(guest, page + 0x1000, 40), 0u) << "the search stops";
}

} // namespace
} // namespace qln::dos
