/*
 * Turns a description of objects and fixups into the bytes of an MZ stub followed by an LE module.
 * Zeroed header space comes first; the tables are then appended to one growing vector, and each
 * table's offset is put into the header just before its contents go in. Those offsets count from
 * the LE header, but the page data's counts from the stub. Field values are copied as the caller
 * gave them, so inconsistent images can be made too.
 */
#include "tests/dos/le_builder.h"

#include <cstddef>

using std::size_t;

namespace qln::test {
namespace {

// Little-endian. Writing at out.size() appends, and a gap before the position is filled with
// zeros.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    if (out.size() < at + 4)
        out.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// Type 7, flags 0, offset -2, object 1 and target 0x1234 give 07 00 FE FF 01 34 12. Flag 0x40 adds
// the object's high byte, flag 0x10 the target's upper half; a low type nibble of 2 leaves the
// target out.
std::vector<uint8_t> fixup_record(uint8_t type, uint8_t flags, int16_t offset, uint16_t object, uint32_t target)
{
    std::vector<uint8_t> r = {type, flags, static_cast<uint8_t>(offset), static_cast<uint8_t>(static_cast<uint16_t>(offset) >> 8)};
    r.push_back(static_cast<uint8_t>(object));
    if (flags & 0x40)
        r.push_back(static_cast<uint8_t>(object >> 8));
    if ((type & 0x0F) != 2) {
        r.push_back(static_cast<uint8_t>(target));
        r.push_back(static_cast<uint8_t>(target >> 8));
        if (flags & 0x10) {
            r.push_back(static_cast<uint8_t>(target >> 16));
            r.push_back(static_cast<uint8_t>(target >> 24));
        }
    }
    return r;
}

std::vector<uint8_t> LeImage::build() const
{
    std::vector<uint8_t> out(stub_offset + 0x80, 0);
    const size_t m = stub_offset;
    out[m] = 'M';
    out[m + 1] = 'Z';
    put32(out, m + 0x3C, 0x80);
    const size_t p = m + 0x80;
    out.resize(p + 0xC4, 0);
    out[p] = 'L';
    out[p + 1] = 'E';
    uint32_t pages = 0;
    for (const LeObject& o : objects)
        pages += static_cast<uint32_t>(o.pages.size());
    put32(out, p + 0x14, pages);
    put32(out, p + 0x18, entry_object);
    put32(out, p + 0x1C, entry_offset);
    put32(out, p + 0x20, stack_object);
    put32(out, p + 0x24, stack_offset);
    put32(out, p + 0x28, page_size);
    uint32_t last = page_size;
    for (const LeObject& o : objects)
        if (!o.pages.empty())
            last = static_cast<uint32_t>(o.pages.back().size());
    put32(out, p + 0x2C, last);
    put32(out, p + 0x40, 0xC4);
    put32(out, p + 0x44, static_cast<uint32_t>(objects.size()));
    // Pages are numbered from 1 across the objects; an object without pages gets the next free
    // number and a count of 0.
    uint32_t first = 1;
    for (const LeObject& o : objects) {
        const size_t r = out.size();
        put32(out, r, o.size);
        put32(out, r + 4, o.base);
        put32(out, r + 8, o.flags);
        put32(out, r + 12, first);
        put32(out, r + 16, static_cast<uint32_t>(o.pages.size()));
        put32(out, r + 20, 0);
        first += static_cast<uint32_t>(o.pages.size());
    }
    put32(out, p + 0x68, static_cast<uint32_t>(out.size() - p));
    std::vector<uint8_t> records;
    std::vector<uint32_t> table;
    // One entry more than there are pages, so that a list ends where the next begins: a single
    // 7-byte record on page 1 of two gives 0, 7, 7.
    for (uint32_t n = 1; n <= pages; ++n) {
        table.push_back(static_cast<uint32_t>(records.size()));
        for (const LeFixup& f : fixups)
            if (f.page == n)
                records.insert(records.end(), f.bytes.begin(), f.bytes.end());
    }
    table.push_back(static_cast<uint32_t>(records.size()));
    for (uint32_t v : table)
        put32(out, out.size(), v);
    put32(out, p + 0x6C, static_cast<uint32_t>(out.size() - p));
    out.insert(out.end(), records.begin(), records.end());
    // Every stored page but the module's last is page_size long.
    put32(out, p + 0x80, static_cast<uint32_t>(out.size() - m));
    std::vector<std::vector<uint8_t>> all;
    for (const LeObject& o : objects)
        all.insert(all.end(), o.pages.begin(), o.pages.end());
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<uint8_t> stored = all[i];
        if (i + 1 < all.size())
            stored.resize(page_size, 0);
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

std::vector<uint8_t> small_program(std::vector<uint8_t> code)
{
    // The code has to fit in one 4096-byte page; it is entered at its first byte through LeImage's
    // default entry fields.
    LeImage image;
    image.objects.push_back({0x1000, 0x10000, 0x2005, {std::move(code)}});
    image.objects.push_back({0x2000, 0x20000, 0x2003, {}});
    image.stack_object = 2;
    image.stack_offset = 0x2000;
    return image.build();
}

} // namespace qln::test
