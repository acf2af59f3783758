/*
 * Places a Linear Executable in guest memory in two passes. load_le finds the header, then maps
 * each object's pages and copies its stored pages in, and only afterwards patches the fixups,
 * which need the final address of whichever object they point at. File bounds-checks the numeric
 * reads, while at() hands out unchecked pointers, so callers test has() first. Any failure throws
 * through fail(), and pages mapped by then stay mapped.
 */
#include "dos/le_loader.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace qln::dos {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("STTNG.OVL: " + what);
}

// All objects together may not map more than this: the game's own are a few
// MiB, and a damaged header must not make the host allocate gigabytes.
constexpr uint64_t max_mapped_bytes = 256u << 20;

struct Object {
    uint32_t size, address, flags, first_page, pages;
    bool executable() const { return flags & 0x0004; }
    // The end of the guest pages mapped for it.
    uint64_t mapped_end() const { return (uint64_t{address} + size + 0xFFF) & ~uint64_t{0xFFF}; }
};

class File {
public:
    File(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    // Subtracting only after offset is known to be within the file keeps huge offsets from
    // wrapping into range.
    bool has(uint64_t offset, uint64_t count) const { return offset <= length_ && count <= length_ - offset; }
    uint32_t u32(uint64_t offset) const
    {
        if (!has(offset, 4))
            fail("truncated");
        return data_[offset] | data_[offset + 1] << 8 | data_[offset + 2] << 16 |
               static_cast<uint32_t>(data_[offset + 3]) << 24;
    }
    uint16_t u16(uint64_t offset) const
    {
        if (!has(offset, 2))
            fail("truncated");
        return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }
    uint8_t u8(uint64_t offset) const
    {
        if (!has(offset, 1))
            fail("truncated");
        return data_[offset];
    }
    const uint8_t* at(uint64_t offset) const { return data_ + offset; }
    size_t length() const { return length_; }

private:
    const uint8_t* data_;
    size_t length_;
};

// The "LE" signature that an MZ stub below it points at; returns its offset
// and the stub's.
bool find_header(const File& f, uint64_t& header, uint64_t& stub)
{
    const size_t n = f.length();
    // Only even offsets are tried, for the header and the stub alike. A bare \"LE\" does not
    // count: an earlier MZ must hold, at 0x3C, the exact distance to it, so a stub at 0x200 with
    // 0x80 there confirms a header at 0x280.
    for (uint64_t p = 0;; p += 2) {
        const uint8_t* s = f.at(p);
        if (p + 4 <= n && s[0] == 'L' && s[1] == 'E' && s[2] == 0 && s[3] == 0) {
            for (uint64_t m = 0; m < p; m += 2) {
                const uint8_t* z = f.at(m);
                if (z[0] == 'M' && z[1] == 'Z' && f.has(m, 64) && f.u32(m + 0x3C) == p - m) {
                    header = p;
                    stub = m;
                    return true;
                }
            }
        }
        if (p + 6 > n)
            return false;
    }
}

} // namespace

LoadedProgram load_le(const uint8_t* data, size_t length, machine::Memory& memory, uint32_t bias)
{
    const File f(data, length);
    uint64_t p = 0, m = 0;
    if (length < 4 || !find_header(f, p, m))
        fail("no LE header found");
    // 0x84 bytes take in the last field read below, the dword at 0x80.
    if (!f.has(p, 0x84))
        fail("truncated");

    const uint32_t module_pages = f.u32(p + 0x14);
    const uint32_t entry_object = f.u32(p + 0x18), entry_offset = f.u32(p + 0x1C);
    const uint32_t stack_object = f.u32(p + 0x20), stack_offset = f.u32(p + 0x24);
    const uint32_t page_size = f.u32(p + 0x28);
    const uint32_t last_page_size = f.u32(p + 0x2C);
    const uint32_t object_table = f.u32(p + 0x40), object_count = f.u32(p + 0x44);
    const uint32_t fixup_pages = f.u32(p + 0x68), fixup_records = f.u32(p + 0x6C);
    const uint32_t data_pages = f.u32(p + 0x80);

    // Pages the machine had mapped before the program: objects must not land on them.
    std::unordered_set<uint32_t> ours;
    uint64_t mapped_bytes = 0;
    std::vector<Object> objects;
    for (uint32_t i = 0; i < object_count; ++i) {
        // Table entries are 24 bytes long, of which the first five dwords are used. The bias goes
        // into the address here, so everything later works with guest addresses.
        const uint64_t r = p + uint64_t{object_table} + 24ull * i;
        Object o{f.u32(r), bias + f.u32(r + 4), f.u32(r + 8), f.u32(r + 12), f.u32(r + 16)};
        objects.push_back(o);
        const uint64_t end = uint64_t{o.address} + o.size;
        if (end > 0x100000000ull)
            fail("object too large");
        for (uint64_t page = o.address & ~0xFFFull; page < end; page += 4096) {
            const uint32_t number = static_cast<uint32_t>(page >> 12);
            // Two objects may share a guest page. The first maps it, and the second must not take
            // it for the machine's own memory.
            if (ours.count(number))
                continue;
            if (memory.mapped(static_cast<uint32_t>(page)))
                fail("object overlaps the machine's memory");
            // Counted before the page is mapped, so the limit stops a damaged header before the
            // memory is taken.
            mapped_bytes += 4096;
            if (mapped_bytes > max_mapped_bytes)
                fail("object too large");
            memory.map(static_cast<uint32_t>(page), 1);
            ours.insert(number);
        }
        for (uint32_t j = 0; j < o.pages; ++j) {
            // Page numbers start at 1, and the module's last page may be shorter than the rest.
            // Page data is found from the MZ stub (m), unlike the tables, which are found from the
            // LE header (p).
            const uint64_t n = uint64_t{o.first_page} + j;
            const uint64_t size = n == module_pages ? last_page_size : page_size;
            const uint64_t offset = m + data_pages + uint64_t{page_size} * (n - 1);
            if (n == 0 || !f.has(offset, size))
                fail("page outside the file");
            const uint64_t to = uint64_t{o.address} + uint64_t{j} * page_size;
            if (size == 0)
                continue;
            // Stored pages beyond the object's own would land on memory it does not own.
            if (to + size > o.mapped_end())
                fail("page outside its object");
            memory.write_block(static_cast<uint32_t>(to), f.at(offset), static_cast<uint32_t>(size));
        }
    }

    // A separate pass, because a fixup may point at an object later in the table, and because
    // copying page data after patching would overwrite the patches.
    for (const Object& o : objects) {
        for (uint32_t j = 0; j < o.pages; ++j) {
            const uint64_t n = uint64_t{o.first_page} + j;
            // Entry n and the one after it in the fixup page table bound the records of page n.
            // The n - 1 cannot wrap, as the first pass has rejected page 0.
            const uint64_t list = p + uint64_t{fixup_pages} + 4 * (n - 1);
            const uint64_t begin = p + uint64_t{fixup_records} + f.u32(list);
            const uint64_t end = p + uint64_t{fixup_records} + f.u32(list + 4);
            for (uint64_t r = begin; r < end;) {
                if (!f.has(r, 4))
                    fail("truncated");
                const uint8_t source = f.u8(r), flags = f.u8(r + 1);
                // The offset is signed, so a value that straddles a page boundary can be named
                // from the later page: with 4096-byte pages, j = 1 and offset -2 give site 4094.
                const auto source_offset = static_cast<int16_t>(f.u16(r + 2));
                if (source & 0x20)
                    fail("fixup source lists are not supported");
                if (flags & 3)
                    fail("only internal fixups are supported");
                r += 4;
                uint32_t target_object;
                if (flags & 0x40) {
                    target_object = f.u16(r);
                    r += 2;
                } else {
                    target_object = f.u8(r);
                    r += 1;
                }
                if (target_object == 0 || target_object > objects.size())
                    fail("bad fixup target");
                const uint8_t type = source & 0x0F;
                // A selector record ends after the object number. Reading a target offset here
                // would put r out of step with the next record.
                if (type == 2)
                    continue; // 16-bit selector: nothing to write
                uint32_t target_offset;
                if (flags & 0x10) {
                    target_offset = f.u32(r);
                    r += 4;
                } else {
                    target_offset = f.u16(r);
                    r += 2;
                }
                const Object& target = objects[target_object - 1];
                const uint32_t value = target.address + target_offset;
                const int64_t site = int64_t{page_size} * j + source_offset;
                // Sites outside the object are passed over, but only now that r has moved past the
                // whole record.
                if (site < 0 || site >= o.size)
                    continue;
                const uint32_t g = o.address + static_cast<uint32_t>(site);
                // The write may run past the object's size but must end within its mapped pages: 2
                // bytes for type 5, 6 for type 6, 4 for types 7 and 8.
                if (type >= 5 && type <= 8 && g + uint64_t{type == 5 ? 2u : type == 6 ? 6u : 4u} > o.mapped_end())
                    fail("fixup outside its object");
                switch (type) {
                case 5: memory.write16(g, static_cast<uint16_t>(value)); break;
                case 6:
                    memory.write32(g, value);
                    // A far pointer: the 32-bit offset, then the code selector 0x0008 or the data
                    // selector 0x0010, by the target's executable flag.
                    memory.write16(g + 4, target.executable() ? 0x0008 : 0x0010);
                    break;
                case 7: memory.write32(g, value); break;
                // Relative to the end of the four-byte field, as near calls and jumps count: a
                // site at 0x1000 with target 0x1100 stores 0x1100 - 0x1004 = 0xFC.
                case 8: memory.write32(g, value - (g + 4)); break;
                default: fail("unsupported fixup type " + std::to_string(type));
                }
            }
        }
    }

    // Object numbers start at 1, so 0 names no object and would index before the first.
    if (entry_object == 0 || entry_object > objects.size() || stack_object == 0 || stack_object > objects.size())
        fail("bad entry point");
    return {objects[entry_object - 1].address + entry_offset, objects[stack_object - 1].address + stack_offset};
}

} // namespace qln::dos
