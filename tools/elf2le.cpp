// elf2le IN.elf OUT [--stack BYTES]: turns a 32-bit ELF executable linked
// with its relocations kept (ld --emit-relocs) into a Linear Executable of
// three objects (code, data, stack) with an internal 32-bit fixup for every
// absolute relocation, so that the program can be placed at any bias.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t page_size = 4096;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Reads little-endian values at a file offset and throws when they run past the end, so header
// fields can be used as offsets without a check at each call.
struct Bytes {
    std::vector<uint8_t> data;

    uint32_t u32(uint64_t at) const
    {
        // The offset is 64-bit so that a 32-bit file offset near 4 GB plus 4 does not wrap to a
        // small number and pass.
        if (at + 4 > data.size())
            fail("the ELF file is truncated");
        // The top byte is widened before the shift: 0x80 << 24 does not fit a signed int.
        return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    }
    uint16_t u16(uint64_t at) const
    {
        if (at + 2 > data.size())
            fail("the ELF file is truncated");
        return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    }
};

// Overwrites four bytes that must already exist. Header fields are filled this way once the table
// they describe has been placed.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void append16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void append32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// For a relocation section, info is the index of the section its entries patch.
struct Section {
    std::string name;
    uint32_t type, flags, address, offset, size, info;
};

constexpr uint32_t SHT_NOBITS = 8, SHT_REL = 9, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint32_t R_386_NONE = 0, R_386_32 = 1, R_386_PC32 = 2, R_386_PLT32 = 4;

struct Object {
    uint32_t base = 0, size = 0;   // link address and virtual size
    std::vector<uint8_t> stored;   // bytes kept in the file's pages
    uint32_t flags = 0;
    // The end is inclusive, because programs keep pointers to one past their last byte: with base
    // 0x1000 and size 0x20, 0x1020 still belongs. Testing address >= base first keeps the unsigned
    // subtraction from wrapping.
    bool contains(uint32_t address) const { return address >= base && address - base <= size; }
};

struct Fixup {
    uint32_t site;   // link address of the 32-bit value
    uint32_t object; // 1-based target object
    uint32_t offset; // target offset within it
};

// Works in passes that depend on each other: read the section table, gather the sections into
// objects, copy their bytes, read relocation targets out of those bytes, sort the fixups by page,
// then write the headers, tables and pages. A problem throws, so no partial result is returned.
std::vector<uint8_t> convert(const Bytes& elf, uint32_t stack_size)
{
    const auto& d = elf.data;
    // 52 bytes is the ELF32 header; byte 4 is the class (1 for 32-bit) and byte 5 the byte order
    // (1 for little-endian).
    if (d.size() < 52 || std::memcmp(d.data(), "\x7F" "ELF", 4) != 0 || d[4] != 1 || d[5] != 1)
        fail("not a 32-bit little-endian ELF file");
    if (elf.u16(16) != 2 || elf.u16(18) != 3)
        fail("not an i386 executable");
    const uint32_t entry = elf.u32(24);
    const uint32_t section_table = elf.u32(32);
    const uint16_t section_entry_size = elf.u16(46), section_count = elf.u16(48), names_index = elf.u16(50);
    // A section header takes 40 bytes. The index test also refuses a file with no sections.
    if (section_entry_size < 40 || names_index >= section_count)
        fail("bad section table");

    std::vector<Section> sections;
    for (uint32_t i = 0; i < section_count; ++i) {
        const uint64_t s = section_table + uint64_t{section_entry_size} * i;
        sections.push_back({"", elf.u32(s + 4), elf.u32(s + 8), elf.u32(s + 12), elf.u32(s + 16), elf.u32(s + 20),
                            elf.u32(s + 28)});
        // The name table's own header may come later in the list, so the name's offset is parked
        // here as decimal text until all headers are read.
        sections.back().name = std::to_string(elf.u32(s)); // resolved below
    }
    const Section& names = sections[names_index];
    for (Section& s : sections) {
        const uint64_t at = uint64_t{names.offset} + std::stoul(s.name);
        s.name.clear();
        for (uint64_t k = at; k < d.size() && d[k]; ++k)
            s.name += static_cast<char>(d[k]);
    }

    // Code: the executable sections; data: the other allocated ones.
    Object code, data, stack;
    // Finds the lowest start and highest end of the matching sections. With no match low stays
    // above high, which the callers test for.
    const auto span = [&](bool executable, uint32_t& low, uint32_t& high) {
        low = 0xFFFFFFFF;
        high = 0;
        for (const Section& s : sections)
            if ((s.flags & SHF_ALLOC) && s.size && ((s.flags & SHF_EXECINSTR) != 0) == executable) {
                low = std::min(low, s.address);
                high = std::max<uint32_t>(high, s.address + s.size);
            }
    };
    uint32_t code_low, code_high, data_low, data_high;
    span(true, code_low, code_high);
    span(false, data_low, data_high);
    if (code_low > code_high)
        fail("the program has no code");
    // Without data, an empty range on the page after the code stands in, so the stack still gets
    // an address: code ending at 0x11234 gives 0x12000.
    if (data_low > data_high)
        data_low = data_high = (code_high + page_size - 1) & ~(page_size - 1);
    code.base = code_low & ~(page_size - 1);
    data.base = data_low & ~(page_size - 1);
    // Compares whole pages, since objects start on page boundaries. For code ending at 0x11234,
    // data above it must have its base at 0x12000 or later.
    if (data.base < ((code_high + page_size - 1) & ~(page_size - 1)) && data_high > code.base)
        fail("code and data overlap: place fixed-address data above the code");
    // Sizes count from the rounded-down base, so they include any gap before the first section.
    code.size = code_high - code.base;
    data.size = data_high - data.base;
    code.flags = 0x2005; // readable, executable, 32-bit
    data.flags = 0x2003; // readable, writable, 32-bit
    stack.base = (data_high + page_size - 1) & ~(page_size - 1);
    stack.size = stack_size;
    stack.flags = 0x2003;

    // Stored bytes: code pages are full; data pages end with the last initialised byte.
    code.stored.assign((code.size + page_size - 1) / page_size * page_size, 0);
    // Zero-filled sections at the end are left out, but one lying between initialised sections is
    // stored as zeros. Data based at 0x12000 with its last initialised byte at 0x12344 stores
    // 0x345 bytes.
    uint32_t data_stored = 0;
    for (const Section& s : sections)
        if ((s.flags & SHF_ALLOC) && !(s.flags & SHF_EXECINSTR) && s.type != SHT_NOBITS && s.size)
            data_stored = std::max(data_stored, s.address + s.size - data.base);
    data.stored.assign(data_stored, 0);
    for (const Section& s : sections) {
        if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS || !s.size)
            continue;
        if (uint64_t{s.offset} + s.size > d.size())
            fail("section " + s.name + " lies outside the file");
        Object& o = (s.flags & SHF_EXECINSTR) ? code : data;
        std::copy(d.begin() + s.offset, d.begin() + s.offset + s.size, o.stored.begin() + (s.address - o.base));
    }

    // Every absolute relocation becomes an internal fixup; relative ones move with the program.
    std::vector<Fixup> fixups;
    for (const Section& rel : sections) {
        // Relocations for sections that are not loaded, such as debug information, have no place
        // in the objects and are passed over.
        if (rel.type != SHT_REL || rel.info >= sections.size() || !(sections[rel.info].flags & SHF_ALLOC))
            continue;
        for (uint64_t r = rel.offset; r + 8 <= uint64_t{rel.offset} + rel.size; r += 8) {
            const uint32_t site = elf.u32(r), type = elf.u32(r + 4) & 0xFF;
            if (type == R_386_NONE || type == R_386_PC32 || type == R_386_PLT32)
                continue;
            // Passing over an unknown type would leave a value that is wrong once the program is
            // moved, so it ends the conversion.
            if (type != R_386_32)
                fail("relocation type " + std::to_string(type) + " in " + rel.name + " cannot be expressed");
            Object& holder = code.contains(site) && site + 4 <= code.base + code.stored.size() ? code : data;
            if (site < holder.base || site + 4 > holder.base + holder.stored.size())
                fail("a relocation site lies outside the stored program");
            const size_t at = site - holder.base;
            // The linker has already resolved this value and the entry carries no addend, so the
            // four bytes are the full target address. With code based at 0x10000, 0x10234 becomes
            // object 1, offset 0x234.
            const uint32_t value = holder.stored[at] | holder.stored[at + 1] << 8 | holder.stored[at + 2] << 16 |
                                   static_cast<uint32_t>(holder.stored[at + 3]) << 24;
            // The order settles shared borders: an address just past the data that is also the
            // stack's base counts as data.
            if (code.contains(value))
                fixups.push_back({site, 1, value - code.base});
            else if (data.contains(value))
                fixups.push_back({site, 2, value - data.base});
            else if (stack.contains(value))
                fixups.push_back({site, 3, value - stack.base});
            else
                fail("a relocation points outside the program");
        }
    }
    if (!code.contains(entry))
        fail("the entry point is not in the code");

    // Pages: code pages first, then data pages.
    const uint32_t code_pages = static_cast<uint32_t>(code.stored.size() / page_size);
    const uint32_t data_pages = (data_stored + page_size - 1) / page_size;
    const uint32_t pages = code_pages + data_pages;
    // Bytes used in the final page, never 0: 0x1345 stored bytes make two pages with 0x345 in the
    // last, and 0x2000 make two with a full 0x1000. Without data the last page is a full code
    // page.
    const uint32_t last_page = data_pages ? data_stored - (data_pages - 1) * page_size : page_size;

    // Fixup records per page; a value crossing into the next page is listed there too.
    std::vector<std::vector<uint8_t>> records(pages);
    for (const Fixup& f : fixups) {
        const bool in_code = f.site >= code.base && f.site < code.base + code.stored.size();
        const uint32_t first = in_code ? 0 : code_pages;
        const uint32_t relative = f.site - (in_code ? code.base : data.base);
        // Pages are patched one by one, so a straddling value needs a record in both. At 0xFFE,
        // page 0 gets offset 0xFFE and page 1 gets 0xFFE - 0x1000 = -2.
        for (uint32_t page = relative / page_size; page <= (relative + 3) / page_size; ++page) {
            if (first + page >= pages)
                break;
            std::vector<uint8_t>& list = records[first + page];
            // Target offsets up to 0xFFFF use the short 16-bit form; larger ones set flag 0x10 and
            // take four bytes.
            const bool wide = f.offset > 0xFFFF;
            list.push_back(0x07);               // 32-bit offset
            list.push_back(wide ? 0x10 : 0x00); // internal reference
            append16(list, static_cast<uint16_t>(static_cast<int16_t>(relative - page * page_size)));
            list.push_back(static_cast<uint8_t>(f.object));
            if (wide)
                append32(list, f.offset);
            else
                append16(list, static_cast<uint16_t>(f.offset));
        }
    }

    // A minimal MZ header: the long at 0x3C says where the LE header starts.
    std::vector<uint8_t> out(0x80, 0);
    out[0] = 'M';
    out[1] = 'Z';
    put32(out, 0x3C, 0x80);
    const size_t le = out.size();
    out.resize(le + 0xC4, 0);
    out[le] = 'L';
    out[le + 1] = 'E';
    out[le + 8] = 2;  // 80386
    out[le + 10] = 1; // OS/2-style module
    // Offsets are relative to the LE header. The vector is indexed afresh on each call, so this
    // still works after it has grown.
    const auto field = [&](uint32_t offset, uint32_t value) { put32(out, le + offset, value); };
    field(0x14, pages);
    field(0x18, 1);
    // Entry point and initial stack pointer are pairs of object number and offset. The stack
    // starts at the end of object 3 and grows down.
    field(0x1C, entry - code.base);
    field(0x20, 3);
    field(0x24, stack.size);
    field(0x28, page_size);
    field(0x2C, last_page);
    // Table offsets are taken from the current length just before the table is appended, so these
    // steps must keep their order.
    field(0x40, static_cast<uint32_t>(out.size() - le));
    field(0x44, 3);
    const Object* objects[3] = {&code, &data, &stack};
    // Page numbers start at 1. The stack has no pages in the file, just a virtual size.
    const uint32_t first_pages[3] = {1, code_pages + 1, pages + 1};
    const uint32_t page_counts[3] = {code_pages, data_pages, 0};
    for (int i = 0; i < 3; ++i) {
        append32(out, objects[i]->size);
        append32(out, objects[i]->base);
        append32(out, objects[i]->flags);
        append32(out, first_pages[i]);
        append32(out, page_counts[i]);
        append32(out, 0);
    }
    field(0x48, static_cast<uint32_t>(out.size() - le));
    // The page number is stored high byte first, unlike the other fields: page 0x123 becomes 00 01
    // 23 00.
    for (uint32_t n = 1; n <= pages; ++n) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(0);
    }
    field(0x58, static_cast<uint32_t>(out.size() - le)); // resident names: empty
    out.push_back(0);
    field(0x5C, static_cast<uint32_t>(out.size() - le)); // entry table: empty
    out.push_back(0);
    const size_t loader_end = out.size();
    field(0x68, static_cast<uint32_t>(out.size() - le));
    uint32_t offset = 0;
    // Page n's records run from entry n to entry n + 1, so one more entry than there are pages
    // closes the last list.
    for (uint32_t n = 0; n < pages; ++n) {
        append32(out, offset);
        offset += static_cast<uint32_t>(records[n].size());
    }
    append32(out, offset);
    field(0x6C, static_cast<uint32_t>(out.size() - le));
    for (const auto& list : records)
        out.insert(out.end(), list.begin(), list.end());
    // Both import tables are empty and share the position after the fixup records.
    field(0x70, static_cast<uint32_t>(out.size() - le));
    field(0x78, static_cast<uint32_t>(out.size() - le));
    field(0x30, static_cast<uint32_t>(out.size() - loader_end));
    field(0x38, static_cast<uint32_t>(loader_end - le - 0xC4));
    // Padding comes after the section sizes are measured, so it is not counted in them. The field
    // at 0x80 counts from the start of the file, not from the LE header.
    out.resize((out.size() + 511) / 512 * 512, 0);
    field(0x80, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), code.stored.begin(), code.stored.end());
    out.insert(out.end(), data.stored.begin(), data.stored.end());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--stack") == 0)) {
        std::fprintf(stderr, "usage: elf2le IN.elf OUT [--stack BYTES]\n");
        return 2;
    }
    try {
        Bytes elf;
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            fail(std::string("cannot open ") + argv[1]);
        elf.data.assign(std::istreambuf_iterator<char>(in), {});
        // Base 0 accepts decimal or 0x-prefixed hexadecimal; the default is 256 KB. Text that is
        // no number throws and ends with exit code 1.
        const uint32_t stack = argc == 5 ? static_cast<uint32_t>(std::stoul(argv[4], nullptr, 0)) : 0x40000;
        const std::vector<uint8_t> le = convert(elf, stack);
        // Opened after the conversion has succeeded, so a refused input leaves an existing output
        // file untouched.
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(le.data()), static_cast<std::streamsize>(le.size()));
        if (!out)
            fail(std::string("cannot write ") + argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "elf2le: %s: %s\n", argv[1], e.what());
        return 1;
    }
}
