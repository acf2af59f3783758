// DOS, BIOS, mouse and DPMI functions through both doors: each case runs as
// an INT from protected mode and as DPMI 0300h's simulated real-mode
// interrupt, and the registers and the carry must be what MS-DOS 5, a VGA
// BIOS, a Microsoft mouse driver and a DOS extender give.
#include "dos/dos_machine.h"

#include "tests/dos/le_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace qln::dos {
namespace {

using namespace machine;
namespace fs = std::filesystem;

// Each run() overwrites this spot from its first byte, so no snippet outlives the next call.
constexpr uint32_t scratch = 0x5000;   // code written by the tests
// The structure keeps its contents after a real-mode call until the next one clears it, which is
// what lets real_segment() read the returned segments.
constexpr uint32_t structure = 0x6000; // DPMI's real-mode call structure
constexpr uint32_t buffer = 0x8000;    // data: below 64 KiB, so one offset serves both doors

// Filled by position in the order AX, BX, CX, DX, SI, DI, carry, with zero for what is left out:
// {0x4400, 1} is AX = 4400h and BX = 1. Segment registers are not part of it; tests read those
// from the CPU or through real_segment().
struct Regs {
    uint32_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false;
};

// Each test gets its own machine and folders, but within a test all calls share that one machine,
// so handles, memory blocks, the cursor and the clock carry over from call to call.
class Services : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program is sixteen NOPs, enough to be loaded; the tests point EIP at their own bytes
        // instead.
        test::write_file(dir.path() / "STTNG.OVL", test::small_program(std::vector<uint8_t>(16, 0x90)));
        test::write_file(dir.path() / "data" / "GAME.DAT", "0123456789");
        DosMachine::Config config;
        config.program = dir.path() / "STTNG.OVL";
        config.data_folders = {dir.path() / "data"};
        config.save_dir = dir.path() / "save";
        // This date comes back in the expectations: 1995h and 0630h in BCD from INT 1Ah, and the
        // packed date of a written file. The time of day is not given, and the cases expect noon.
        config.start_date = Date{1995, 6, 30};
        config.log = [this](const std::string& line) { log.push_back(line); };
        machine = std::make_unique<DosMachine>(std::move(config));
        machine->start();
    }

    // Takes the bytes by value because it appends a HLT, which ends the snippet after the
    // interrupt returns. A failed ASSERT leaves only this function: the caller goes on and reads
    // whatever the registers then hold.
    void run(std::vector<uint8_t> code)
    {
        code.push_back(0xF4);
        machine->memory.write_block(scratch, code.data(), static_cast<uint32_t>(code.size()));
        machine->cpu.eip = scratch;
        ASSERT_NE(machine->cpu.run(1000), RunResult::Error) << machine->cpu.error;
    }

    // The call through one door. From protected mode DS and ES are the flat
    // selector; from real mode they are segment 0: the same offsets reach
    // the same bytes below 64 KiB.
    Regs call(bool real, uint8_t vector, const Regs& in)
    {
        Cpu& c = machine->cpu;
        // The carry is set or cleared on purpose before each call, since some answers leave it as
        // it came. Without this, the flag of an earlier call would show up as the result of such a
        // function.
        if (in.carry)
            c.eflags |= flag::CF;
        else
            c.eflags &= ~flag::CF;
        // The registers are the CPU's own here, so the answer is read from them directly. Only
        // general registers are loaded: DS and ES stay as the previous protected-mode call left
        // them.
        if (!real) {
            c.regs[EAX] = in.ax, c.regs[EBX] = in.bx, c.regs[ECX] = in.cx, c.regs[EDX] = in.dx;
            c.regs[ESI] = in.si, c.regs[EDI] = in.di;
            run({0xCD, vector});
            return {c.regs[EAX], c.regs[EBX], c.regs[ECX], c.regs[EDX], c.regs[ESI], c.regs[EDI],
                    (c.eflags & flag::CF) != 0};
        }
        Memory& m = machine->memory;
        // Clearing all 0x32 bytes gives DS and ES segment 0 and removes the answers of the call
        // before. SS:SP of zero asks the DPMI host to supply a real-mode stack.
        std::vector<uint8_t> zeros(0x32, 0);
        m.write_block(structure, zeros.data(), 0x32);
        // DPMI fixes the order of the fields as EDI, ESI, EBP, a reserved dword, EBX, EDX, ECX,
        // EAX, then the flags word at 32, ES at 34 and DS at 36. Note that EDX comes before ECX.
        m.write32(structure + 0, in.di);
        m.write32(structure + 4, in.si);
        m.write32(structure + 16, in.bx);
        m.write32(structure + 20, in.dx);
        m.write32(structure + 24, in.cx);
        m.write32(structure + 28, in.ax);
        m.write16(structure + 32, in.carry ? 1 : 0);
        // BL is the interrupt to simulate, CX the number of stack words to copy, none here, and
        // ES:EDI points at the structure.
        c.regs[EAX] = 0x0300;
        c.regs[EBX] = vector;
        c.regs[ECX] = 0;
        c.regs[EDI] = structure;
        run({0xCD, 0x31});
        // Two carries are in play: the CPU's tells whether DPMI could simulate the interrupt,
        // while the one the called function returned lies in bit 0 of the structure's flags word.
        EXPECT_FALSE(c.eflags & flag::CF) << "DPMI 0300h itself succeeds";
        return {m.read32(structure + 28), m.read32(structure + 16), m.read32(structure + 24), m.read32(structure + 20),
                m.read32(structure + 4),  m.read32(structure + 0),  (m.read16(structure + 32) & 1) != 0};
    }
    // Meaningful only straight after a real-mode call, as the next one clears the structure. Any
    // argument other than ES reads DS.
    uint16_t real_segment(Seg s) { return machine->memory.read16(structure + (s == ES ? 34 : 36)); }
    std::string text(uint32_t at)
    {
        std::string t;
        for (char ch; (ch = static_cast<char>(machine->memory.read8(at))) != 0; ++at)
            t += ch;
        return t;
    }
    void put(uint32_t at, const std::string& s)
    {
        // One byte more than the string's length, so the terminating zero that DOS looks for is
        // written too.
        machine->memory.write_block(at, s.c_str(), static_cast<uint32_t>(s.size() + 1));
    }

    // Declared ahead of the machine and therefore destroyed after it, so the folder object
    // outlasts the machine that uses its paths.
    test::TempDir dir;
    std::unique_ptr<DosMachine> machine;
    std::vector<std::string> log;
};

// What a case expects: each register's low 16 bits where given, and the carry.
struct Expect {
    // An empty {} leaves that register unchecked. The carry has no such form: it is compared every
    // time, and a case that does not mention it demands a clear carry.
    std::optional<uint16_t> ax{}, bx{}, cx{}, dx{};
    bool carry = false;
};

struct Case {
    const char* name;
    uint8_t vector;
    Regs in;
    Expect out;
};

// SI, DI and the upper register halves are not compared, so a test that cares about a returned
// pointer must look at it itself.
void check(const Regs& got, const Expect& want)
{
    const std::pair<const std::optional<uint16_t>&, uint32_t> wanted[] = {
        {want.ax, got.ax}, {want.bx, got.bx}, {want.cx, got.cx}, {want.dx, got.dx}};
    for (size_t i = 0; i < 4; ++i) {
        // The explicit length of 11 keeps the embedded zeros, at which the string would otherwise
        // end after "AX". Each name then takes three characters: i = 2 starts at 6 and gives "CX".
        SCOPED_TRACE(std::string("AX\0BX\0CX\0DX", 11).substr(i * 3, 2));
        if (wanted[i].first) {
            EXPECT_EQ(wanted[i].second & 0xFFFF, *wanted[i].first);
        }
    }
    EXPECT_EQ(got.carry, want.carry) << "carry";
}

// Drive numbers follow DOS's two countings: 19h and 0Eh start at 0 for A, so C is 2, while 3305h,
// 36h, 4409h and 47h start at 1, so C is 3 and 0 stands for the current drive.
TEST_F(Services, AnswersAsTheRealSystemsThroughBothDoors)
{
    put(buffer, "GAME.DAT");
    put(buffer + 0x100, "");
    // Many values pack two byte registers: 0x5003 from INT 10h 0Fh is AH = 80 columns and AL =
    // mode 3, and 0x1902 is AL = 2, drive C, under an AH left as it came. Longer answers are
    // split: at noon CX = 000Ch and DX = 0058h make 0xC0058 = 786520 ticks, half of the 0x1800B0
    // in a day. The cases run in this order on one machine, so what one changes stays changed for
    // those after it.
    const Case cases[] = {
        // INT 21h
        {"version", 0x21, {0x3000}, {0x0005, 0xFF00, 0x0000}},
        {"input status, no key", 0x21, {0x0B00}, {0x0B00}},
        {"current drive", 0x21, {0x1900}, {0x1902}},
        {"select drive: five letters", 0x21, {0x0E00, 0, 0, 2}, {0x0E05}},
        {"true version", 0x21, {0x3306}, {{}, 0x0005, {}, 0x0000}},
        {"boot drive", 0x21, {0x3305}, {{}, {}, {}, 0x0003}},
        {"free space", 0x21, {0x3600, 0, 0, 0}, {64, {}, 512}},
        {"free space of a drive there is not", 0x21, {0x3600, 0, 0, 5}, {0xFFFF}},
        {"country", 0x21, {0x3800, 0, 0, buffer + 0x200}, {{}, 0x0001}},
        {"another country", 0x21, {0x3831, 0, 0, buffer + 0x200}, {0x0002, {}, {}, {}, true}},
        {"device information of the console", 0x21, {0x4400, 1}, {{}, {}, {}, 0x80D3}},
        {"device information of the printer", 0x21, {0x4400, 4}, {{}, {}, {}, 0xA8C0}},
        {"device information of no handle", 0x21, {0x4400, 99}, {0x0006, {}, {}, {}, true}},
        {"a fixed drive", 0x21, {0x4408, 0}, {0x0001}},
        {"a local drive", 0x21, {0x4409, 3}, {{}, {}, {}, 0x0000}},
        {"one letter for the drive", 0x21, {0x440E, 0}, {0x4400}},
        {"an IOCTL function not there", 0x21, {0x4410, 1}, {0x0001, {}, {}, {}, true}},
        {"close no handle", 0x21, {0x3E00, 99}, {0x0006, {}, {}, {}, true}},
        {"write to no handle", 0x21, {0x4000, 99, 1, buffer}, {0x0006, {}, {}, {}, true}},
        {"seek from a place there is not", 0x21, {0x4203, 1}, {0x0001, {}, {}, {}, true}},
        {"attributes of no name", 0x21, {0x4300, 0, 0, buffer + 0x100}, {0x0003, {}, {}, {}, true}},
        {"attributes of a game file", 0x21, {0x4300, 0, 0, buffer}, {{}, {}, 0x0021}},
        {"current directory: the root", 0x21, {0x4700, 0, 0, 0, buffer + 0x300}, {{}, {}, {}, {}, false}},
        {"current directory of a drive there is not", 0x21, {0x4700, 0, 0, 7, buffer + 0x300}, {0x000F, {}, {}, {}, true}},
        {"too much conventional memory", 0x21, {0x4800, 0xFFFF}, {0x0008, 0x9C00, {}, {}, true}},
        {"run a program", 0x21, {0x4B00, 0, 0, buffer}, {0x0002, {}, {}, {}, true}},
        {"a child's exit code", 0x21, {0x4D00}, {0x0000}},
        {"verify flag", 0x21, {0x5400}, {0x5400}},
        {"memory strategy", 0x21, {0x5800}, {0x0000}},
        {"an unknown strategy function", 0x21, {0x5807}, {0x0001, {}, {}, {}, true}},
        {"lock on no handle", 0x21, {0x5C00, 99}, {0x0006, {}, {}, {}, true}},
        {"upper case of a", 0x21, {0x6520, 0, 0, 'a'}, {{}, {}, {}, 'A'}},
        {"upper case of u-umlaut", 0x21, {0x6520, 0, 0, 0x81}, {{}, {}, {}, 0x9A}},
        {"yes", 0x21, {0x6523, 0, 0, 'y'}, {0x0001}},
        {"no", 0x21, {0x6523, 0, 0, 'N'}, {0x0000}},
        {"neither", 0x21, {0x6523, 0, 0, 'x'}, {0x0002}},
        {"extended information into too small a buffer", 0x21, {0x6501, 0xFFFF, 4, 0xFFFF, 0, buffer + 0x400},
         {0x0001, {}, {}, {}, true}},
        {"global code page", 0x21, {0x6601}, {{}, 437, {}, 437}},
        {"another code page", 0x21, {0x6602, 850}, {0x0002, {}, {}, {}, true}},
        {"handle count", 0x21, {0x6700, 40}, {{}, {}, {}, {}, false}},
        {"commit no handle", 0x21, {0x6800, 99}, {0x0006, {}, {}, {}, true}},
        // MS-DOS 5 for what it lacks: AL = 0, the rest (the carry too) as it came.
        {"long names, carry set first", 0x21, {0x7143, 0x1234, 0x5678, 0, 0, 0, true}, {0x7100, 0x1234, 0x5678, {}, true}},
        {"long names, carry clear", 0x21, {0x714E, 0, 0, 0, 0, 0, false}, {0x7100, {}, {}, {}, false}},
        {"the network", 0x21, {0x5E00, 0x4321}, {0x5E00, 0x4321}},
        {"a number no DOS has", 0x21, {0xF7FF}, {0xF700}},
        // INT 10h
        {"get mode: text", 0x10, {0x0F00}, {0x5003}},
        {"display combination", 0x10, {0x1A00}, {0x1A1A, 0x0008}},
        {"configuration", 0x10, {0x1200, 0x0010}, {{}, 0x0003, 0x0009}},
        {"font information", 0x10, {0x1130, 0x0600}, {{}, {}, 16, 24}},
        {"VESA current mode", 0x10, {0x4F03}, {0x004F, 0x0101}},
        {"VESA line length: not on this card", 0x10, {0x4F06}, {0x014F}},
        {"VESA display start: not on this card", 0x10, {0x4F07}, {0x014F}},
        {"VESA protected-mode interface: not on this card", 0x10, {0x4F0A}, {0x014F}},
        {"VESA DAC width to 8", 0x10, {0x4F08, 0x0800}, {0x004F, 0x0800}},
        {"VESA state size", 0x10, {0x4F04, 0x000F, 0, 0}, {0x004F, 0x0001}},
        {"VESA mode information of no mode", 0x10, {0x4F01, 0, 0x0555, 0, 0, buffer + 0x400}, {0x014F}},
        {"a video function no BIOS has", 0x10, {0x7700, 0x1111}, {0x7700, 0x1111}},
        // INT 33h
        {"mouse reset", 0x33, {0x0000}, {0xFFFF, 0x0002}},
        {"mouse software reset", 0x33, {0x0021}, {0xFFFF, 0x0002}},
        {"mouse position", 0x33, {0x0003}, {{}, 0, 2560, 1920}},
        {"mouse driver version", 0x33, {0x0024}, {{}, 0x0626, 0x0400}},
        {"mouse sensitivity", 0x33, {0x001B}, {{}, 50, 50, 50}},
        {"mouse display page", 0x33, {0x001E}, {{}, 0}},
        {"mouse motion", 0x33, {0x000B}, {{}, {}, 0, 0}},
        // INT 16h and INT 1Ah
        {"shift flags", 0x16, {0x0200}, {0x0200}},
        {"extended shift flags", 0x16, {0x1200}, {0x0000}},
        {"key waiting: none", 0x16, {0x0100}, {0x0100}},
        {"tick count at noon", 0x1A, {0x0000}, {0x0000, {}, 0x000C, 0x0058}},
        {"the clock in BCD", 0x1A, {0x0200}, {{}, {}, 0x1200, 0x0000}},
        {"the date in BCD", 0x1A, {0x0400}, {{}, {}, 0x1995, 0x0630}},
    };
    // Both doors take a case back to back on the same machine, so a case must give the same answer
    // when repeated.
    for (const Case& c : cases)
        for (const bool real : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (real ? ", through DPMI 0300h" : ", by INT"));
            check(call(real, c.vector, c.in), c.out);
        }
    // The first call of each kind that nothing provides is said once.
    EXPECT_EQ(std::count(log.begin(), log.end(), "DOS call AX=7143 is not provided: answered as MS-DOS 5 does"), 1);
}

TEST_F(Services, PointersComeBackAsEachDoorFormsThem)
{
    // The DTA: given as DS:DX, got back as ES:BX.
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "real mode" : "protected mode");
        call(real, 0x21, {0x1A00, 0, 0, buffer + 0x20});
        const Regs got = call(real, 0x21, {0x2F00});
        EXPECT_EQ(got.bx & 0xFFFF, buffer + 0x20);
        // The returned segment sits in a different place for each door: in the CPU after an INT,
        // in the call structure after 0300h.
        EXPECT_EQ(real ? real_segment(ES) : machine->cpu.seg[ES].selector, real ? 0 : 0x10);
    }
    // The double-byte table: a far pointer into conventional memory, empty.
    Regs got = call(true, 0x21, {0x6300});
    EXPECT_EQ(real_segment(DS) * 16u + (got.si & 0xFFFF), DosMachine::dbcs_table);
    EXPECT_EQ(machine->memory.read16(DosMachine::dbcs_table), 0);
    got = call(false, 0x21, {0x6300});
    // The full ESI counts with the selector's base. DS may keep the value returned here, as call()
    // does not reload it; the calls below pass their pointers in ES:DI or pass none.
    EXPECT_EQ(machine->cpu.seg[DS].base + got.si, DosMachine::dbcs_table);
    // 65h 02h: ID byte and a far pointer to 128 upper-case bytes.
    for (const bool real : {false, true}) {
        // BX and DX of FFFFh ask for the current code page and country, and CX = 5 is just enough
        // for the ID byte and the far pointer.
        got = call(real, 0x21, {0x6502, 0xFFFF, 5, 0xFFFF, 0, buffer + 0x40});
        ASSERT_FALSE(got.carry);
        EXPECT_EQ(got.cx & 0xFFFF, 5u);
        EXPECT_EQ(machine->memory.read8(buffer + 0x40), 2);
        // The offset is at +1 and the segment at +3, after the ID byte. Through both doors it is a
        // real-mode pointer, hence the segment times 16.
        const uint32_t table = machine->memory.read16(buffer + 0x43) * 16u + machine->memory.read16(buffer + 0x41);
        EXPECT_EQ(machine->memory.read16(table), 128);
        // The table opens with its length word, then holds one byte for each character from 80h
        // up, so index 04h is character 84h.
        EXPECT_EQ(machine->memory.read8(table + 2 + 0x04), 0x8E) << "a-umlaut to A-umlaut";
    }
    // 65h 01h: the whole record, the United States and code page 437.
    got = call(true, 0x21, {0x6501, 0xFFFF, 64, 0xFFFF, 0, buffer + 0x80});
    // The 41 bytes are an ID byte, a length word and 38 bytes of data: country at +3, code page at
    // +5, and from +7 the country record, whose currency sign comes after a two-byte date format.
    EXPECT_EQ(got.cx & 0xFFFF, 41u);
    EXPECT_EQ(machine->memory.read16(buffer + 0x83), 1);
    EXPECT_EQ(machine->memory.read16(buffer + 0x85), 437);
    EXPECT_EQ(machine->memory.read8(buffer + 0x87 + 2), '$');
    // DOS memory: a segment from real mode, a selector for the same block from protected mode.
    got = call(true, 0x21, {0x4800, 0x10});
    ASSERT_FALSE(got.carry);
    const uint32_t segment = got.ax & 0xFFFF;
    EXPECT_EQ(segment, 0x400u) << "the first block at 0x4000";
    got = call(false, 0x21, {0x4800, 0x10});
    ASSERT_FALSE(got.carry);
    // Protected mode got a selector rather than a segment, so DPMI 0006h is asked for its base,
    // returned in CX:DX. The first block took 0x10 paragraphs, 256 bytes, from 0x4000, which puts
    // this one at 0x4100 with no gap for a control block.
    machine->cpu.regs[EAX] = 0x0006;
    machine->cpu.regs[EBX] = got.ax & 0xFFFF;
    run({0xCD, 0x31});
    EXPECT_EQ((machine->cpu.regs[ECX] & 0xFFFF) << 16 | (machine->cpu.regs[EDX] & 0xFFFF), 0x4100u) << "right after";
}

TEST_F(Services, FilesAsDosKeepsThem)
{
    Memory& m = machine->memory;
    put(buffer, "OWN.DAT");
    put(buffer + 0x40, "OTHER.DAT");
    put(buffer + 0x80, "GAME.DAT");
    // The read-only attribute binds later openings, not the handle that creates the file: the
    // write below still succeeds.
    Regs got = call(false, 0x21, {0x3C00, 0, 0x01, buffer}); // read-only, as created
    ASSERT_FALSE(got.carry);
    const uint32_t handle = got.ax & 0xFFFF;
    EXPECT_EQ(handle, 5u) << "the lowest handle after DOS's five";
    m.write_block(buffer + 0x100, "0123456789", 10);
    EXPECT_EQ(call(false, 0x21, {0x4000, handle, 10, buffer + 0x100}).ax, 10u);
    EXPECT_EQ(call(true, 0x21, {0x4300, 0, 0, buffer}).cx & 0xFFFF, 0x21u) << "read-only and archive";
    // A duplicate shares the position.
    got = call(false, 0x21, {0x4500, handle});
    ASSERT_FALSE(got.carry);
    const uint32_t copy = got.ax & 0xFFFF;
    // The copy is moved from real mode and the original asked from protected mode, so this also
    // shows one handle table behind both doors. 4201h with a distance of zero moves nothing and
    // returns the position.
    call(true, 0x21, {0x4200, copy, 0, 3});
    got = call(false, 0x21, {0x4201, handle, 0, 0});
    EXPECT_EQ(got.ax & 0xFFFF, 3u) << "moved through the copy";
    // The file's time: the machine's clock at the last write, then what was set.
    got = call(true, 0x21, {0x5700, handle});
    // DOS packs a date as years since 1980, month and day in 7, 4 and 5 bits: 15, 6 and 30 give
    // 0x1EDE. The hour begins at bit 11 of the time, so noon is 0x6000.
    EXPECT_EQ(got.dx & 0xFFFF, (1995 - 1980) << 9 | 6 << 5 | 30);
    EXPECT_EQ(got.cx & 0xFFFF, 12 << 11);
    // 0x1A21 unpacks to 13, 1 and 1: the first of January 1993. The time set is noon again, so it
    // is the date that shows the change.
    call(false, 0x21, {0x5701, handle, 0x6000, 0x1A21});
    EXPECT_EQ(call(true, 0x21, {0x5700, handle}).cx & 0xFFFF, 0x6000u);
    EXPECT_EQ(call(false, 0x21, {0x5700, handle}).dx & 0xFFFF, 0x1A21u);
    // Each handle is closed by itself; closing the original leaves the duplicate open.
    call(false, 0x21, {0x3E00, handle});
    call(false, 0x21, {0x3E00, copy});
    // Read-only: no opening for writing, no deleting; renaming onto a name there is refused.
    check(call(true, 0x21, {0x3D01, 0, 0, buffer}), {0x0005, {}, {}, {}, true});
    check(call(false, 0x21, {0x4100, 0, 0, buffer}), {0x0005, {}, {}, {}, true});
    put(buffer + 0x40, "GAME.DAT");
    check(call(false, 0x21, {0x5600, 0, 0, buffer, 0, buffer + 0x40}), {0x0005, {}, {}, {}, true});
    // Creating a new file over one that is there: 50h.
    check(call(true, 0x21, {0x5B00, 0, 0, buffer}), {0x0050, {}, {}, {}, true});
    // GAME.DAT exists in the data folder and was never written to the save folder, yet its name
    // counts as taken.
    check(call(false, 0x21, {0x5B00, 0, 0, buffer + 0x80}), {0x0050, {}, {}, {}, true});
    // 6Ch opens what is there (CX = 1), creates what is not (2).
    put(buffer + 0xC0, "NEW.DAT");
    // 6Ch takes the name in DS:SI, the access mode in BX and the action in DX: low digit 1 opens a
    // file that exists, high digit 1 creates one that does not. So 0011h accepts both, and 0010h
    // fails with 50h when the name is there.
    got = call(true, 0x21, {0x6C00, 0x0002, 0, 0x0011, buffer + 0x80});
    EXPECT_FALSE(got.carry);
    EXPECT_EQ(got.cx & 0xFFFF, 1u);
    got = call(false, 0x21, {0x6C00, 0x0002, 0, 0x0010, buffer + 0xC0});
    EXPECT_FALSE(got.carry);
    EXPECT_EQ(got.cx & 0xFFFF, 2u);
    check(call(true, 0x21, {0x6C00, 0x0002, 0, 0x0010, buffer}), {0x0050, {}, {}, {}, true});
    // A write on a handle opened for reading: refused, nothing written.
    got = call(false, 0x21, {0x3D00, 0, 0, buffer + 0xC0});
    ASSERT_FALSE(got.carry);
    check(call(true, 0x21, {0x4000, got.ax & 0xFFFF, 4, buffer + 0x100}), {0x0005, {}, {}, {}, true});
    EXPECT_EQ(fs::file_size(dir / "save" / "NEW.DAT"), 0u);
    // The last failure, as 59h gives it: access denied, authorization.
    got = call(true, 0x21, {0x5900});
    EXPECT_EQ(got.ax & 0xFFFF, 5u);
    EXPECT_EQ(got.bx >> 8 & 0xFF, 3u);
    // A temporary file: its name appended to the folder given.
    put(buffer + 0x200, "\\");
    // DOS writes the name into the caller's buffer behind the path, so room must be left after it.
    // The 13 characters are the backslash given and twelve of name.
    got = call(true, 0x21, {0x5A00, 0, 0, buffer + 0x200});
    ASSERT_FALSE(got.carry);
    const std::string temporary = text(buffer + 0x200);
    EXPECT_EQ(temporary.size(), 13u) << temporary;
    // The leading backslash is cut off so that the name joins the save folder as a relative path.
    EXPECT_TRUE(fs::exists(dir / "save" / temporary.substr(1)));
    // Locks as SHARE keeps them.
    got = call(false, 0x21, {0x3D02, 0, 0, buffer + 0xC0});
    const uint32_t locked = got.ax & 0xFFFF;
    // CX:DX is the start and SI:DI the length, so this locks bytes 0 to 99. Bytes 50 to 59 overlap
    // it and are refused even on the same handle, and an unlock must name the very same range: a
    // length of 99 fails where 100 succeeds.
    check(call(true, 0x21, {0x5C00, locked, 0, 0, 0, 100}), {{}, {}, {}, {}, false});
    check(call(false, 0x21, {0x5C00, locked, 0, 50, 0, 10}), {0x0021, {}, {}, {}, true});
    check(call(true, 0x21, {0x5C01, locked, 0, 0, 0, 99}), {0x0021, {}, {}, {}, true});
    check(call(false, 0x21, {0x5C01, locked, 0, 0, 0, 100}), {{}, {}, {}, {}, false});
    // Device names open devices, never host files.
    put(buffer + 0x240, "NUL.TXT");
    got = call(false, 0x21, {0x3C00, 0, 0, buffer + 0x240});
    ASSERT_FALSE(got.carry);
    // The null device reports the full count as written, although no file receives the bytes.
    EXPECT_EQ(call(false, 0x21, {0x4000, got.ax & 0xFFFF, 4, buffer + 0x100}).ax, 4u);
    EXPECT_FALSE(fs::exists(dir / "save" / "NUL.TXT"));
}

TEST_F(Services, TheClockIsTheMachinesToSet)
{
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "real mode" : "protected mode");
        // Hour and minute are CH and CL, seconds and hundredths DH and DL, all binary: 0Dh, 0Eh,
        // 0Fh and 32h are 13:14:15.50. Success is told in AL, not in the carry.
        EXPECT_EQ(call(real, 0x21, {0x2D00, 0, 0x0D0E, 0x0F32}).ax & 0xFF, 0u);
        const Regs got = call(real, 0x21, {0x2C00});
        EXPECT_EQ(got.cx & 0xFFFF, 0x0D0Eu) << "13:14";
        EXPECT_EQ(got.dx & 0xFFFF, 0x0F32u) << "15.50";
        EXPECT_EQ(call(real, 0x21, {0x2A00}).cx & 0xFFFF, 1995u) << "the day stays";
        EXPECT_EQ(call(real, 0x21, {0x2D00, 0, 0x1800, 0}).ax & 0xFF, 0xFFu) << "no hour 24";
    }
    // The BIOS's clock follows it.
    EXPECT_EQ(call(true, 0x1A, {0x0200}).cx & 0xFFFF, 0x1314u);
}

// A call that waits for a key lets the machine's time go on, and ends when a key comes.
TEST_F(Services, WaitingForAKey)
{
    const uint8_t code[] = {0xB4, 0x08, 0xCD, 0x21, 0xEB, 0xFE}; // MOV AH,8; INT 21h; JMP $
    machine->memory.write_block(scratch, code, sizeof code);
    machine->cpu.eip = scratch;
    // While no key is there, EIP stays on the INT at offset 2 instead of moving past it, and the
    // 20 ms of machine time still go by in full.
    machine->run_for(20, 1000);
    EXPECT_EQ(machine->cpu.eip, scratch + 2) << "still at the INT";
    EXPECT_EQ(machine->game_time(), 20.0);
    // A make code and its break code, which is the same number with bit 7 set: 1Eh and 9Eh.
    machine->key(0x1E); // a
    machine->key(0x9E);
    machine->run_for(5, 1000);
    // The jump to itself at offset 4 holds EIP in one place, however much of the 5 ms is left once
    // the key is read.
    EXPECT_EQ(machine->cpu.eip, scratch + 4);
    EXPECT_EQ(machine->cpu.regs[EAX] & 0xFF, static_cast<uint32_t>('a'));
    // The BIOS's timer handler counted the ticks meanwhile, 18.2 a second.
    EXPECT_EQ(machine->memory.read32(DosMachine::bios_ticks), 0xC0058u + 1);
    machine->run_for(1000, 1000);
    // A second holds 18.2 timer periods of about 55 ms, so eighteen more ticks join the one
    // counted in the first 25 ms.
    EXPECT_EQ(machine->memory.read32(DosMachine::bios_ticks), 0xC0058u + 19);
}

TEST_F(Services, TheEnvironmentOfASoundBlasterPc)
{
    const uint16_t selector = machine->memory.read16(0x2C);
    // Word 2Ch of the program's prefix holds the environment as a selector. With its low three
    // bits clear, a selector is also the byte offset of its 8-byte descriptor in the table.
    uint32_t at = DosMachine::descriptor_table + selector;
    // Bits 0 to 15 of the base are at +2 and bits 16 to 23 at +4. The top byte, at +7, is not
    // read, so this works for a base below 16 MiB.
    const uint32_t base = machine->memory.read16(at + 2) | machine->memory.read8(at + 4) << 16;
    std::vector<std::string> strings;
    // The strings lie end to end and an empty one closes the list. The loop stops with "at" on
    // that closing zero, from which a count word at +1 and the program's path at +3 are reached.
    for (at = base; machine->memory.read8(at); at += static_cast<uint32_t>(strings.back().size()) + 1)
        strings.push_back(text(at));
    EXPECT_EQ(strings, (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\", "BLASTER=A220 I5 D1 H1 T6"}));
    EXPECT_EQ(machine->memory.read16(at + 1), 1);
    EXPECT_EQ(text(at + 3), "C:\\STTNG.OVL") << "the program's own name, argv[0]";
}

TEST_F(Services, DpmiAsAnExtenderAnswers)
{
    Cpu& c = machine->cpu;
    c.regs[EAX] = 0x0400;
    run({0xCD, 0x31});
    EXPECT_EQ(c.regs[ECX] & 0xFF, 4u) << "a 486";
    c.regs[EAX] = 0x0E00; // not in DPMI 0.9
    run({0xCD, 0x31});
    EXPECT_TRUE(c.eflags & flag::CF);
    EXPECT_EQ(c.regs[EAX] & 0xFFFF, 0x8001u);
    // The real-mode vectors: the BIOS's IRET until set.
    c.regs[EAX] = 0x0200;
    c.regs[EBX] = 0x60;
    run({0xCD, 0x31});
    EXPECT_EQ((c.regs[ECX] & 0xFFFF) << 16 | (c.regs[EDX] & 0xFFFF), 0xF000FF53u);
    // EBX still holds vector 60h from the call above; a call inserted between the two would have
    // to set it again.
    c.regs[EAX] = 0x0201;
    c.regs[ECX] = 0x1234;
    c.regs[EDX] = 0x5678;
    run({0xCD, 0x31});
    // 35h returns the vector in ES:BX, so the offset is compared here and the segment on the next
    // line.
    EXPECT_EQ(call(true, 0x21, {0x3560}).bx & 0xFFFF, 0x5678u) << "DOS from real mode reads the same table";
    EXPECT_EQ(real_segment(ES), 0x1234);
    // A real-mode interrupt nothing here answers returns as an IRET, said once.
    check(call(true, 0x15, {0x8800, 0x1111}), {0x8800, 0x1111});
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("interrupt 15") != l.npos; }), 1);
    // DOS memory: too much is 8 with the most there is in BX.
    c.regs[EAX] = 0x0100;
    c.regs[EBX] = 0xFFFF;
    run({0xCD, 0x31});
    EXPECT_TRUE(c.eflags & flag::CF);
    EXPECT_EQ(c.regs[EAX] & 0xFFFF, 8u);
    // 0x9C00 paragraphs are 0x9C000 bytes, which reach from the first block's address, 0x4000, to
    // the end of conventional memory at 0xA0000.
    EXPECT_EQ(c.regs[EBX] & 0xFFFF, 0x9C00u);
    c.regs[EAX] = 0x0100;
    c.regs[EBX] = 0x100;
    run({0xCD, 0x31});
    ASSERT_FALSE(c.eflags & flag::CF);
    // 0100h returns the segment in AX and a selector in DX; 0101h frees by the selector, so that
    // is the one to keep.
    const uint32_t selector = c.regs[EDX] & 0xFFFF;
    c.regs[EAX] = 0x0101;
    c.regs[EDX] = selector;
    run({0xCD, 0x31});
    EXPECT_FALSE(c.eflags & flag::CF);
    c.regs[EAX] = 0x0101;
    c.regs[EDX] = selector;
    run({0xCD, 0x31});
    EXPECT_TRUE(c.eflags & flag::CF) << "freed already";
}

TEST_F(Services, TextAndPaletteOfTheVideoBios)
{
    Memory& m = machine->memory;
    call(false, 0x10, {0x0200, 0, 0, 0x0305}); // row 3, column 5
    EXPECT_EQ(call(true, 0x10, {0x0300}).dx & 0xFFFF, 0x0305u);
    call(true, 0x10, {0x0941, 0x001E, 3}); // 'A', yellow on blue, three times
    // A cell is two bytes, the character below and the attribute above, and a row is 80 cells: row
    // 3, column 5 is at offset 490. Column 7 is the last of the three written.
    EXPECT_EQ(m.read16(DosMachine::text_screen + (3 * 80 + 5) * 2), 0x1E41);
    EXPECT_EQ(m.read16(DosMachine::text_screen + (3 * 80 + 7) * 2), 0x1E41);
    EXPECT_EQ(call(false, 0x10, {0x0300}).dx & 0xFFFF, 0x0305u) << "09h leaves the cursor";
    call(false, 0x10, {0x0E42});
    // 0Eh writes over the first 'A' and steps to column 6, where the second 'A' is then read back
    // with AH as attribute and AL as character.
    EXPECT_EQ(m.read8(DosMachine::text_screen + (3 * 80 + 5) * 2), 'B');
    EXPECT_EQ(call(true, 0x10, {0x0300}).dx & 0xFFFF, 0x0306u) << "0Eh moves it";
    EXPECT_EQ(call(true, 0x10, {0x0800}).ax & 0xFFFF, 0x1E41u) << "the next cell";
    // One DAC register set and read back through either door, 6 bits a component.
    call(false, 0x10, {0x1010, 7, 0x2A3F, 0x15FF});
    const Regs got = call(true, 0x10, {0x1015, 7});
    EXPECT_EQ(got.dx >> 8 & 0xFF, 0x15u);
    EXPECT_EQ(got.cx & 0xFFFF, 0x2A3Fu);
    // VESA 4F09h: blue, green, red, 0 an entry.
    const uint8_t entry[4] = {1, 2, 3, 0};
    m.write_block(buffer, entry, 4);
    check(call(true, 0x10, {0x4F09, 0x0000, 1, 9, 0, buffer}), {0x004F});
    // The table's blue 1, green 2 and red 3 come back in the BIOS's order: DH = 3, CH = 2, CL = 1.
    const Regs back = call(false, 0x10, {0x1015, 9});
    EXPECT_EQ(back.dx >> 8 & 0xFF, 3u);
    EXPECT_EQ(back.cx & 0xFFFF, 0x0201u);
}

// What a state file keeps of DOS: the clock's setting, shared handles, memory, vectors.
TEST_F(Services, AStateFileKeepsDos)
{
    put(buffer, "KEPT.DAT");
    call(false, 0x21, {0x2D00, 0, 0x0102, 0x0300});
    const uint32_t handle = call(false, 0x21, {0x3C00, 0, 0, buffer}).ax & 0xFFFF;
    machine->memory.write_block(buffer + 0x100, "abcdef", 6);
    call(false, 0x21, {0x4000, handle, 6, buffer + 0x100});
    // The duplicate is made before saving, so the file must record that two handles share one
    // position, not just two open files.
    const uint32_t copy = call(false, 0x21, {0x4500, handle}).ax & 0xFFFF;
    call(true, 0x21, {0x4800, 0x20});
    machine->cpu.regs[EAX] = 0x0201;
    machine->cpu.regs[EBX] = 0x61;
    machine->cpu.regs[ECX] = 0xABCD;
    machine->cpu.regs[EDX] = 0x0010;
    run({0xCD, 0x31});
    const fs::path state = dir / "dos.state";
    machine->save_state(state);

    DosMachine::Config config;
    config.program = dir.path() / "STTNG.OVL";
    config.data_folders = {dir.path() / "data"};
    config.save_dir = dir.path() / "save";
    // The new machine is built before the assignment destroys the old one, so for a moment both
    // exist over the same folders. It is given no log function, so the fixture's log gains nothing
    // from here on.
    machine = std::make_unique<DosMachine>(std::move(config));
    machine->start();
    machine->restore_state(state);
    EXPECT_EQ(call(true, 0x21, {0x2C00}).cx & 0xFFFF, 0x0102u);
    // The handle numbers from before the save are used unchanged: moving the copy to 2 must move
    // the original as well.
    call(false, 0x21, {0x4200, copy, 0, 2});
    EXPECT_EQ(call(false, 0x21, {0x4201, handle, 0, 0}).ax & 0xFFFF, 2u) << "still one position";
    // The block taken before the save covers segments 0x400 to 0x41F, so the next free one is
    // 0x420. A machine that had forgotten it would give 0x400 again.
    EXPECT_EQ(call(true, 0x21, {0x4800, 0x10}).ax & 0xFFFF, 0x420u) << "after the block kept";
    EXPECT_EQ(call(true, 0x21, {0x3561}).bx & 0xFFFF, 0x0010u);
    EXPECT_EQ(real_segment(ES), 0xABCD);
    EXPECT_EQ(call(false, 0x21, {0x4400, 1}).dx & 0xFFFF, 0x80D3u) << "the console under handle 1";
}

} // namespace
} // namespace qln::dos
