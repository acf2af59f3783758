/*
 * Checks load_le() against two references: a compiled program whose ELF form readelf describes,
 * and small images from LeImage with hand-worked addresses. In the first, Elf parses the link
 * result, and loaded memory must equal it byte for byte, with the bias added at relocated words;
 * the program is then run and compared with the host build. For the others, sample() gives a valid
 * image that tests alter, and load() or error_of() puts it through the loader.
 */
#include "dos/le_loader.h"

#include "tests/dos/guest_runner.h"
#include "tests/dos/le_builder.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace qln::dos {
namespace {

using machine::Memory;
using test::fixup_record;
using test::LeImage;
using test::LeObject;

// Added to link addresses by the loader: link address 0x10000 lands at 0x8000000.
constexpr uint32_t bias = 0x7FF0000;

struct ElfSection {
    std::string name, type;
    uint32_t address, offset, size;
    std::string flags;
};

// The linked program as binutils' readelf describes it.
struct Elf {
    std::vector<uint8_t> bytes;
    // Just the sections that take up memory at run time, those with flag A.
    std::vector<ElfSection> sections;
    std::vector<uint32_t> absolute_sites; // R_386_32 relocation offsets in allocated sections
    uint32_t entry = 0;

    // Runs readelf three times, for sections, relocations and the entry point. Sections come first
    // because the relocation pass looks its targets up among them.
    explicit Elf(const std::filesystem::path& file) : bytes(test::read_file(file))
    {
        std::istringstream headers(test::run({"readelf", "-SW", file.string()}).output);
        for (std::string line; std::getline(headers, line);) {
            // Section rows start with a number such as [ 1], which may hold a space, so the
            // columns are read from after the bracket. The heading row, [Nr], is left out.
            const auto bracket = line.find(']');
            if (line.find('[') == std::string::npos || bracket == std::string::npos || line.find("[Nr]") != std::string::npos)
                continue;
            std::istringstream fields(line.substr(bracket + 1));
            ElfSection s;
            std::string address, offset, size, entry_size;
            if (!(fields >> s.name >> s.type >> address >> offset >> size >> entry_size))
                continue;
            // A section without flags has a number in this place; it contains no A, so the section
            // is dropped below.
            fields >> s.flags;
            s.address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
            s.offset = static_cast<uint32_t>(std::stoul(offset, nullptr, 16));
            s.size = static_cast<uint32_t>(std::stoul(size, nullptr, 16));
            if (s.flags.find('A') != std::string::npos)
                sections.push_back(s);
        }
        std::istringstream relocations(test::run({"readelf", "-rW", file.string()}).output);
        bool allocated = false;
        for (std::string line; std::getline(relocations, line);) {
            if (line.rfind("Relocation section", 0) == 0) {
                const auto open = line.find("'.rel"), close = line.find('\'', open + 1);
                // Cuts .text out of '.rel.text': the quote and .rel are five characters, so the
                // name starts at open + 5.
                const std::string target = line.substr(open + 5, close - open - 5);
                // Debug sections can have relocations too, but they are not loaded, so the sites
                // that follow count only when the target is an allocated section.
                allocated = false;
                for (const auto& s : sections)
                    allocated |= s.name == target;
                continue;
            }
            std::istringstream fields(line);
            std::string offset, info, type;
            if (allocated && (fields >> offset >> info >> type) && type == "R_386_32")
                absolute_sites.push_back(static_cast<uint32_t>(std::stoul(offset, nullptr, 16)));
        }
        std::istringstream header(test::run({"readelf", "-hW", file.string()}).output);
        for (std::string line; std::getline(header, line);)
            if (line.find("Entry point address:") != std::string::npos)
                entry = static_cast<uint32_t>(std::stoul(line.substr(line.find("0x")), nullptr, 16));
    }
};

TEST(LoadLe, CompilerMadeProgramIsPlacedExactly)
{
    test::TempDir dir;
    const std::filesystem::path source = std::filesystem::path(QLN_SOURCE_DIR) / "guest/tests/loader/fixture.c";
    // One run of the script writes both forms, so the ELF file describes the same link as the
    // loaded program.
    test::run_ok({QLN_SOURCE_DIR "/scripts/guest-cc", "--elf", (dir / "fixture.elf").string(), "-o",
                  (dir / "fixture.ovl").string(), source.string()});
    const Elf elf(dir / "fixture.elf");
    ASSERT_FALSE(elf.sections.empty());
    // Guards against a parse that finds few relocations and leaves the fixup check below with
    // little to do.
    ASSERT_GT(elf.absolute_sites.size(), 20u);

    const std::vector<uint8_t> program = test::read_file(dir / "fixture.ovl");
    Memory memory;
    const LoadedProgram loaded = load_le(program.data(), program.size(), memory, bias);
    EXPECT_EQ(loaded.entry, bias + elf.entry);

    // The four bytes of a relocated word differ from the file by the bias, so they are kept out of
    // the plain comparison and checked on their own afterwards.
    std::map<uint32_t, bool> fixed;
    for (uint32_t site : elf.absolute_sites)
        for (uint32_t k = 0; k < 4; ++k)
            fixed[site + k] = true;
    uint32_t highest = 0;
    for (const ElfSection& s : elf.sections) {
        SCOPED_TRACE(s.name);
        highest = std::max(highest, s.address + s.size);
        for (uint32_t i = 0; i < s.size; ++i) {
            const uint32_t a = s.address + i;
            if (fixed.count(a))
                continue;
            // NOBITS sections store no bytes in the ELF file and must read as zero.
            const uint8_t expected = s.type == "NOBITS" ? 0 : elf.bytes[s.offset + i];
            ASSERT_EQ(memory.read8(bias + a), expected) << std::hex << "at link address " << a;
        }
    }
    for (uint32_t site : elf.absolute_sites) {
        const ElfSection* holder = nullptr;
        for (const ElfSection& s : elf.sections)
            if (site >= s.address && site + 4 <= s.address + s.size)
                holder = &s;
        ASSERT_TRUE(holder) << std::hex << site;
        uint32_t linked = 0;
        // The word is little-endian, so its bytes are gathered from the highest down. It holds the
        // value at link time, and loading has to add the bias exactly once.
        for (int k = 3; k >= 0; --k)
            linked = linked << 8 | elf.bytes[holder->offset + (site - holder->address) + k];
        EXPECT_EQ(memory.read32(bias + site), linked + bias) << std::hex << "fixup at " << site;
    }
    // The stack lies above everything else, in mapped memory.
    EXPECT_GT(loaded.stack, bias + highest);
    // The stack value may be the end of its object, so the test looks at the word a first push
    // would use.
    EXPECT_TRUE(memory.mapped(loaded.stack - 4));
    // A function and a variable at their exact link addresses.
    EXPECT_EQ(memory.read8(bias + 0x13C73), 0xA1) << "MOV EAX,[counter] starts fixed_function";
    EXPECT_EQ(memory.read32(bias + 0x159554), 0xC10Cu);
    EXPECT_EQ(memory.read8(bias + 0x159554 - 4), 0) << "the gap before a fixed item reads as zero";
    EXPECT_EQ(memory.read8(bias + 0x159554 + 4), 0) << "and so does the gap after it";

    test::GuestRunner runner;
    runner.load(program);
    const test::GuestRun run = runner.run();
    EXPECT_EQ(run.error, "");
    test::build_guest({source}, dir / "host", true);
    EXPECT_EQ(run.output, test::run({(dir / "host").string()}).output);
}

// A small valid image: one code object and one data object.
LeImage sample()
{
    LeImage image;
    // Stored pages are numbered 1 and 2 here and 3 in the data object. The second holds 16 bytes,
    // so the object reads as zero from 0x11010 to its end at 0x11800.
    image.objects.push_back({0x1800, 0x10000, 0x2005, {std::vector<uint8_t>(4096, 0x90), std::vector<uint8_t>(16, 0xC3)}});
    image.objects.push_back({0x3000, 0x20000, 0x2003, {std::vector<uint8_t>(100, 0xDA)}});
    image.entry_object = 1;
    image.entry_offset = 0x10;
    image.stack_object = 2;
    // Equal to the object's size, so the stack starts at its very end and grows down into it.
    image.stack_offset = 0x3000;
    return image;
}

LoadedProgram load(const std::vector<uint8_t>& bytes, Memory& memory)
{
    return load_le(bytes.data(), bytes.size(), memory, bias);
}

// Returns the loader's message, or an empty string when loading succeeds. An exception that is not
// a std::runtime_error passes through and fails the test. Unless premapped is given, memory is
// fresh, so nothing is left from an earlier call.
std::string error_of(const std::vector<uint8_t>& bytes, Memory* premapped = nullptr)
{
    Memory fresh;
    try {
        load(bytes, premapped ? *premapped : fresh);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(LoadLe, ObjectsPagesAndEntry)
{
    Memory memory;
    const LoadedProgram loaded = load(sample().build(), memory);
    EXPECT_EQ(loaded.entry, bias + 0x10010);
    EXPECT_EQ(loaded.stack, bias + 0x23000);
    EXPECT_EQ(memory.read8(bias + 0x10FFF), 0x90);
    EXPECT_EQ(memory.read8(bias + 0x11000), 0xC3);
    EXPECT_EQ(memory.read8(bias + 0x11010), 0) << "past the stored bytes";
    EXPECT_EQ(memory.read8(bias + 0x20063), 0xDA);
    EXPECT_EQ(memory.read8(bias + 0x22FFF), 0) << "virtual size beyond the stored page reads as zero";
    EXPECT_FALSE(memory.mapped(bias + 0x23000));
}

TEST(LoadLe, FixupTypes)
{
    LeImage image = sample();
    // The first number is the module page, and offsets count from the start of that page. The
    // first code page is filled with 0x90, so bytes a fixup must not touch can be told apart.
    image.fixups = {
        {1, fixup_record(7, 0x00, 0x100, 2, 0x40)},     // 32-bit offset to data
        {1, fixup_record(5, 0x00, 0x200, 2, 0x40)},     // 16-bit offset
        {1, fixup_record(6, 0x00, 0x300, 2, 0x44)},     // 16:32 pointer to data
        {1, fixup_record(6, 0x10, 0x310, 1, 0x1234)},   // 16:32 pointer to code, 32-bit target offset
        {1, fixup_record(8, 0x00, 0x400, 1, 0x800)},    // self-relative
        {1, fixup_record(2, 0x00, 0x500, 2, 0)},        // selector: nothing written
        {1, fixup_record(7, 0x40, 0x600, 2, 0x48)},     // 16-bit object number
        {2, fixup_record(7, 0x00, -2, 2, 0x4C)},        // crossing into the second page
        {1, fixup_record(7, 0x00, -2, 2, 0x50)},        // negative offset in the first page: skipped
        {3, fixup_record(7, 0x00, 0x2FF0, 1, 0)},       // beyond the data object's size: skipped
    };
    Memory memory;
    load(image.build(), memory);
    EXPECT_EQ(memory.read32(bias + 0x10100), bias + 0x20040);
    EXPECT_EQ(memory.read16(bias + 0x10200), static_cast<uint16_t>(bias + 0x20040));
    EXPECT_EQ(memory.read16(bias + 0x10202), 0x9090) << "16 bits only";
    EXPECT_EQ(memory.read32(bias + 0x10300), bias + 0x20044);
    // The selectors are those of flat descriptors, 0x10 for data and, below, 0x08 for code.
    EXPECT_EQ(memory.read16(bias + 0x10304), 0x0010);
    EXPECT_EQ(memory.read32(bias + 0x10310), bias + 0x11234);
    EXPECT_EQ(memory.read16(bias + 0x10314), 0x0008);
    // Relative to the end of the four-byte field, as a near call needs: 0x10800 - 0x10404 = 0x3FC.
    EXPECT_EQ(memory.read32(bias + 0x10400), (bias + 0x10800) - (bias + 0x10404));
    EXPECT_EQ(memory.read32(bias + 0x10500), 0x90909090u);
    EXPECT_EQ(memory.read32(bias + 0x10600), bias + 0x20048);
    // Offset -2 from the second page at 0x11000 gives 0x10FFE, so the word spans both pages.
    EXPECT_EQ(memory.read32(bias + 0x10FFE), bias + 0x2004C);
}

TEST(LoadLe, StubElsewhereAndBadFiles)
{
    LeImage moved = sample();
    moved.stub_offset = 0x40;
    Memory memory;
    EXPECT_EQ(load(moved.build(), memory).entry, bias + 0x10010) << "a stub at an even offset, pages counted from it";

    std::vector<uint8_t> lone = {'x', 'x', 'L', 'E', 0, 0, 1, 2, 3, 4};
    std::vector<uint8_t> no_stub = sample().build();
    no_stub[0] = 'N';
    std::vector<uint8_t> truncated = sample().build();
    // The header starts at 0x80 and the file ends 0x83 bytes into it, so the signature is there
    // but the four-byte data pages offset, at 0x80 of the header, lacks its last byte.
    truncated.resize(0x80 + 0x83);
    std::vector<uint8_t> short_pages = sample().build();
    // The last stored page is 100 bytes long, so this cuts into page data and leaves the tables
    // whole.
    short_pages.resize(short_pages.size() - 50);

    const auto with = [](auto change) {
        LeImage image = sample();
        change(image);
        return image.build();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // Cases made by with() start from the valid sample, so the change shown is what causes the
    // error. Objects are numbered from 1 and there are two, so 0 and 3 are out of range. In the
    // last case 4 bytes at 0xFFE run past an object of 0x1000.
    const Case cases[] = {
        {"empty", {}, "STTNG.OVL: no LE header found"},
        {"a signature without a stub", lone, "STTNG.OVL: no LE header found"},
        {"no MZ", no_stub, "STTNG.OVL: no LE header found"},
        {"header cut short", truncated, "STTNG.OVL: truncated"},
        {"pages cut short", short_pages, "STTNG.OVL: page outside the file"},
        {"source list", with([](LeImage& i) { i.fixups = {{1, fixup_record(0x27, 0, 0, 1, 0)}}; }),
         "STTNG.OVL: fixup source lists are not supported"},
        {"import", with([](LeImage& i) { i.fixups = {{1, fixup_record(7, 1, 0, 1, 0)}}; }),
         "STTNG.OVL: only internal fixups are supported"},
        {"target 0", with([](LeImage& i) { i.fixups = {{1, fixup_record(7, 0, 0, 0, 0)}}; }), "STTNG.OVL: bad fixup target"},
        {"target 3", with([](LeImage& i) { i.fixups = {{1, fixup_record(7, 0, 0, 3, 0)}}; }), "STTNG.OVL: bad fixup target"},
        {"type 3", with([](LeImage& i) { i.fixups = {{1, fixup_record(3, 0, 0, 1, 0)}}; }),
         "STTNG.OVL: unsupported fixup type 3"},
        {"entry object 0", with([](LeImage& i) { i.entry_object = 0; }), "STTNG.OVL: bad entry point"},
        {"stack object 3", with([](LeImage& i) { i.stack_object = 3; }), "STTNG.OVL: bad entry point"},
        {"object of 4 GiB", with([](LeImage& i) { i.objects[1].size = 0xFFFFF000; }), "STTNG.OVL: object too large"},
        {"object of 512 MiB", with([](LeImage& i) { i.objects[1].size = 0x20000000; }), "STTNG.OVL: object too large"},
        {"pages larger than the object",
         with([](LeImage& i) { i.objects[1].size = 0x10; i.objects[1].pages = {std::vector<uint8_t>(4096, 1), std::vector<uint8_t>(10, 1)}; }),
         "STTNG.OVL: page outside its object"},
        {"fixup running past the object",
         with([](LeImage& i) { i.objects[1].size = 0x1000; i.fixups = {{3, fixup_record(7, 0, 0xFFE, 1, 0)}}; }),
         "STTNG.OVL: fixup outside its object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.bytes), c.error);
    }
    Memory machine;
    machine.map(0x7FF0000 + 0x20000, 0x1000); // the machine's own memory where the data object would go
    EXPECT_EQ(error_of(sample().build(), &machine), "STTNG.OVL: object overlaps the machine's memory");
}

} // namespace
} // namespace qln::dos
