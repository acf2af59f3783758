// The DOS machine's services, ports, video and time slices, driven by small
// pieces of code run in a started machine.
#include "dos/dos_machine.h"
#include "dos/state_reader.h"

#include "tests/dos/le_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qln::dos {
namespace {

using namespace machine;
namespace fs = std::filesystem;

// Between the two addresses lie 0x3000 bytes; code given to run() has to fit into them or it would
// overwrite the data.
constexpr uint32_t scratch = 0x5000; // code written by the tests
constexpr uint32_t buffer = 0x8000;  // data the tests read and write

// Gives each test a started machine with a small data folder. Tests put values in registers, run a
// few bytes of code through run() or run_int(), and read registers and memory back. These helpers
// drive the processor directly and leave EIP in the scratch area, so a test that goes on with
// run_for() and wants the program itself has to put EIP back first.
class Machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sixteen NOPs: a program that only has to load. Tests that let time pass on it write a
        // jump to itself over its start.
        test::write_file(dir.path() / "STTNG.OVL", test::small_program(std::vector<uint8_t>(16, 0x90)));
        test::write_file(dir.path() / "data" / "GAME.DAT", "0123456789");
        test::write_file(dir.path() / "data" / "sub" / "A.TXT", "a");
        // A name too long for DOS's 8.3 form, for the directory search.
        test::write_file(dir.path() / "data" / "sub" / "LONGERNAME.TEXT", "bb");
        DosMachine::Config config;
        config.program = dir.path() / "STTNG.OVL";
        config.data_folders = {dir.path() / "data"};
        config.save_dir = dir.path() / "save";
        machine = std::make_unique<DosMachine>(std::move(config));
        machine->start();
    }

    // Runs the bytes as code at the scratch address; they end with HLT.
    void run(std::vector<uint8_t> code)
    {
        // The HLT marks the end of the code; without it the processor would go on into whatever
        // bytes lie behind.
        code.push_back(0xF4);
        machine->memory.write_block(scratch, code.data(), static_cast<uint32_t>(code.size()));
        machine->cpu.eip = scratch;
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after the call still run.
        ASSERT_NE(machine->cpu.run(1000), RunResult::Error) << machine->cpu.error;
    }
    void run_int(uint8_t vector) { run({0xCD, vector}); }
    uint32_t& reg(unsigned r) { return machine->cpu.regs[r]; }
    bool carry() { return machine->cpu.eflags & flag::CF; }
    void name(const std::string& text)
    {
        // The size plus one copies the terminating zero that DOS names need. EDX is overwritten
        // here, so a test that wants another value in it has to set it after calling name().
        machine->memory.write_block(buffer, text.c_str(), static_cast<uint32_t>(text.size() + 1));
        reg(EDX) = buffer;
    }

    // Declared before the machine, hence destroyed after it: the folder outlives the files the
    // machine has open.
    test::TempDir dir;
    std::unique_ptr<DosMachine> machine;
};

TEST_F(Machine, StartState)
{
    Cpu& c = machine->cpu;
    EXPECT_EQ(c.seg[CS].selector, 0x08);
    for (unsigned s : {ES, SS, DS, FS, GS})
        EXPECT_EQ(c.seg[s].selector, 0x10);
    // The interrupt flag (0x200) and bit 1, which is always set on x86.
    EXPECT_EQ(c.eflags, 0x202u);
    EXPECT_EQ(c.regs[EAX], 0u);
    EXPECT_EQ(machine->memory.read32(c.regs[ESP]), 0x700000u);
    EXPECT_EQ(machine->memory.read16(0x2C), DosMachine::environment_selector);
    EXPECT_EQ(c.eip, 0x8000000u);
    // CF is IRET, the handler that does nothing. The word 0xCF61 below is the bytes 61 CF in
    // memory: POPAD, then IRETD.
    EXPECT_EQ(machine->memory.read8(0x3000), 0xCF);
    EXPECT_EQ(machine->memory.read16(0x3010), 0xCF61);
    EXPECT_EQ(c.watch_address, 0xFFFFFFF0u) << "no game clock in this program";
    // Starting the machine wrote the default settings file, 251 bytes long.
    EXPECT_EQ(test::read_file(dir / "save/sttng.ini").size(), 251u);
}

TEST_F(Machine, SettingsFileIsWrittenOnlyWhenMissing)
{
    // Four bytes in place of the default 251, so the size alone shows whether the second start
    // left the file alone.
    test::write_file(dir / "save/sttng.ini", "mine");
    DosMachine::Config config;
    config.program = dir.path() / "STTNG.OVL";
    config.save_dir = dir.path() / "save";
    DosMachine again(std::move(config));
    again.start();
    EXPECT_EQ(test::read_file(dir / "save/sttng.ini").size(), 4u);
    // None of the folders deep, er and save exists yet; starting has to make the whole path.
    DosMachine::Config nested;
    nested.program = dir.path() / "STTNG.OVL";
    nested.save_dir = dir.path() / "deep/er/save";
    DosMachine third(std::move(nested));
    third.start();
    EXPECT_TRUE(fs::exists(dir / "deep/er/save/sttng.ini"));
}

TEST_F(Machine, DosHandlesAndFiles)
{
    name("GAME.DAT");
    // AH = 3D opens a file, AL = 0 for reading. The name at DS:EDX stays in place for the second
    // open.
    reg(EAX) = 0x3D00;
    run_int(0x21);
    EXPECT_FALSE(carry());
    // Handles 0 to 4 are DOS's standard devices, so the first file gets 5.
    EXPECT_EQ(reg(EAX), 5u);
    reg(EAX) = 0x3D00;
    run_int(0x21);
    EXPECT_EQ(reg(EAX), 6u);
    // Handle 5 is closed while 6 stays open, so the next open has to fill the gap instead of
    // counting on to 7. The name in lower case also shows that case does not matter.
    reg(EAX) = 0x3E00;
    reg(EBX) = 5;
    run_int(0x21);
    name("game.dat");
    reg(EAX) = 0x3D00;
    run_int(0x21);
    EXPECT_EQ(reg(EAX), 5u) << "the smallest free handle";

    // Seek back one byte from the end with CX:DX = -1.
    reg(EAX) = 0x4202;
    reg(EBX) = 5;
    reg(ECX) = 0xFFFF;
    reg(EDX) = 0xFFFF;
    run_int(0x21);
    // The file has ten bytes, so one back from the end is position 9.
    EXPECT_EQ(reg(EAX), 9u);
    // From the start this time, by CX:DX = 0xFFFFFF00, which is -256. A position before the file
    // becomes 0 and the read below starts at the first byte.
    reg(EAX) = 0x4200;
    reg(ECX) = 0xFFFF;
    reg(EDX) = 0xFF00;
    run_int(0x21);
    EXPECT_EQ(reg(EAX), 0u) << "clamped to 0";
    reg(EAX) = 0x3F00;
    reg(EBX) = 5;
    reg(ECX) = 100;
    reg(EDX) = buffer;
    run_int(0x21);
    // 100 bytes were asked for and ten are there: a short read gives the count and is no error.
    EXPECT_EQ(reg(EAX), 10u);
    EXPECT_EQ(machine->memory.read8(buffer + 9), '9');
    // Handle 77 was never opened; DOS error 6 is "invalid handle".
    reg(EAX) = 0x3F00;
    reg(EBX) = 77;
    run_int(0x21);
    EXPECT_TRUE(carry());
    EXPECT_EQ(reg(EAX), 6u);

    // Writes to the console are collected; to a handle never opened, refused.
    machine->memory.write_block(buffer, "hello\r\n", 7);
    reg(EAX) = 0x4000;
    reg(EBX) = 1;
    reg(ECX) = 7;
    reg(EDX) = buffer;
    run_int(0x21);
    EXPECT_EQ(machine->console(), "hello\r\n");
    reg(EAX) = 0x4000;
    reg(EBX) = 99;
    reg(ECX) = 5;
    run_int(0x21);
    EXPECT_EQ(reg(EAX), 6u) << "invalid handle";
    EXPECT_TRUE(carry());

    name("nothing.here");
    reg(EAX) = 0x3D00;
    run_int(0x21);
    EXPECT_TRUE(carry());
    // DOS error 2, file not found.
    EXPECT_EQ(reg(EAX), 2u);
}

TEST_F(Machine, SaveFolderNames)
{
    name("SAVE\\GAME.001");
    // AH = 3C creates a file. It goes below the save folder, and the folder SAVE in its name is
    // made along with it.
    reg(EAX) = 0x3C00;
    run_int(0x21);
    EXPECT_FALSE(carry());
    EXPECT_TRUE(fs::exists(dir / "save/SAVE/GAME.001"));
    name("..\\..\\x");
    reg(EAX) = 0x3C00;
    run_int(0x21);
    EXPECT_TRUE(fs::exists(dir / "save/X")) << "\"..\" never leaves the save folder";
    // The drive letter and "." fall away and "save\.." cancels itself, which leaves Save\game.001
    // for the file created above as SAVE/GAME.001.
    name("c:.\\save\\..\\Save\\game.001");
    reg(EAX) = 0x3D00;
    run_int(0x21);
    EXPECT_FALSE(carry()) << "a saved file is found through \".\", \"..\" and any case";
    // Common host file systems allow at most 255 bytes in one name, so creating 400 fails on the
    // host and has to reach the program as a DOS error.
    name(std::string(400, 'N'));
    reg(EAX) = 0x3C00;
    run_int(0x21);
    EXPECT_TRUE(carry()) << "a name the host cannot take";
    EXPECT_EQ(reg(EAX), 3u) << "refused as DOS refuses a name it cannot read";
}

TEST_F(Machine, FindFirstAndNext)
{
    name("sub\\*.*");
    reg(EAX) = 0x1A00;
    // AH = 1A sets the address where the search results go. It lies 0x100 behind the name, so a
    // result does not overwrite the pattern.
    reg(EDX) = buffer + 0x100;
    run_int(0x21);
    name("sub\\*.*");
    reg(EAX) = 0x4E00;
    run_int(0x21);
    EXPECT_FALSE(carry());
    char found[13] = {};
    // In DOS's search record the attribute is at offset 21, the size at 26 and the name at 30.
    // Attribute 0x20 marks an ordinary file with its archive bit set.
    machine->memory.read_block(buffer + 0x100 + 30, found, 12);
    EXPECT_STREQ(found, "A.TXT");
    EXPECT_EQ(machine->memory.read8(buffer + 0x100 + 21), 0x20);
    reg(EAX) = 0x4F00;
    run_int(0x21);
    // Thirteen bytes this time, to include the zero behind a name of the full twelve characters.
    machine->memory.read_block(buffer + 0x100 + 30, found, 13);
    EXPECT_STREQ(found, "LONGERNAME.T") << "upper case, cut to 12";
    EXPECT_EQ(machine->memory.read32(buffer + 0x100 + 26), 2u);
    reg(EAX) = 0x4F00;
    run_int(0x21);
    EXPECT_TRUE(carry());
    // DOS error 18, no more files, is how a search ends.
    EXPECT_EQ(reg(EAX), 18u);
}

TEST_F(Machine, TimeVectorsAndSmallServices)
{
    // The word is stored low byte first, as EB FE. Without the loop the program would run past its
    // NOPs.
    machine->memory.write16(machine->cpu.eip, 0xFEEB); // the program: JMP $
    EXPECT_EQ(machine->run_for(1500, 10), 1500.0);
    reg(EAX) = 0x2C00;
    run_int(0x21);
    // CH holds the hour and CL the minute, DH the second and DL the hundredths. The DOS clock
    // stands at 12:00:00 at game time 0, so 1500 ms later it shows one second and 50 hundredths.
    EXPECT_EQ(reg(ECX), 12u << 8 | 0);
    EXPECT_EQ(reg(EDX), 1u << 8 | 50) << "12:00:01.50";
    reg(EAX) = 0x3508;
    run_int(0x21);
    EXPECT_EQ(reg(EBX), DosMachine::bios_timer_handler) << "the BIOS's timer handler";
    EXPECT_EQ(machine->cpu.seg[ES].selector, 0x0008);
    // A vector with no handler of its own points at the lone IRETD at 0x3000, so calling it
    // returns at once.
    reg(EAX) = 0x3560;
    run_int(0x21);
    EXPECT_EQ(reg(EBX), 0x3000u) << "an IRETD";
    reg(EAX) = 0x2508;
    reg(EDX) = 0x12345;
    run_int(0x21);
    reg(EAX) = 0x3508;
    run_int(0x21);
    EXPECT_EQ(reg(EBX), 0x12345u);
    // DPMI function 0204 asks for the protected-mode vector of the same interrupt. It still gives
    // the BIOS handler after DOS function 25 changed vector 8, so the two tables are kept apart.
    reg(EAX) = 0x0204;
    reg(EBX) = 8;
    run_int(0x31);
    EXPECT_EQ(reg(EDX), DosMachine::bios_timer_handler) << "a DOS vector is not a DPMI vector";
    reg(EAX) = 0x3000;
    run_int(0x21);
    EXPECT_EQ(reg(EAX), 5u);
    // These two interrupts must come back with the registers as they were.
    for (uint8_t vector : {0x2F, 0x4B}) {
        reg(EAX) = 0x1234;
        reg(EBX) = 0x5678;
        run_int(vector);
        EXPECT_EQ(reg(EAX), 0x1234u);
        EXPECT_EQ(reg(EBX), 0x5678u);
    }
}

TEST_F(Machine, DpmiDescriptorsAndBlocks)
{
    // Function 0 allocates CX descriptors. Selectors 0x08 and 0x10 are taken from the start, so
    // the first free one is 0x18, also when none is asked for.
    reg(EAX) = 0x0000;
    reg(ECX) = 0;
    run_int(0x31);
    EXPECT_EQ(reg(EAX) & 0xFFFF, 0x18u);
    reg(EAX) = 0x0000;
    // More descriptors than are left: the call fails with DPMI error 8011, descriptor unavailable.
    reg(ECX) = 510;
    run_int(0x31);
    EXPECT_TRUE(carry());
    EXPECT_EQ(reg(EAX), 0x8011u);

    std::vector<uint32_t> blocks;
    for (int i = 0; i < 2; ++i) {
        // Function 0501 allocates BX:CX bytes, here just one. Blocks are made of whole 4 KiB
        // pages, so the second starts 0x1000 after the first.
        reg(EAX) = 0x0501;
        reg(EBX) = 0;
        reg(ECX) = 1;
        run_int(0x31);
        blocks.push_back((reg(EBX) & 0xFFFF) << 16 | (reg(ECX) & 0xFFFF));
    }
    EXPECT_EQ(blocks[0], 0x1100000u);
    EXPECT_EQ(blocks[1], 0x1101000u);
    // Leaves something behind in the first block, to see below whether its next owner finds it.
    machine->memory.write32(blocks[0], 0xFFFFFFFF);
    // The block's address, split over SI and DI, serves as the handle to free it by.
    for (uint32_t b : {blocks[0], blocks[1]}) {
        reg(EAX) = 0x0502;
        reg(ESI) = b >> 16;
        reg(EDI) = b & 0xFFFF;
        run_int(0x31);
        EXPECT_FALSE(carry());
    }
    reg(EAX) = 0x0500;
    reg(EDI) = buffer;
    run_int(0x31);
    // From 0x1100000 up to 0x4000000 are 0x2F00000 bytes. Had the freed blocks not been joined
    // with the space behind them, the largest free block would be smaller by their two pages.
    EXPECT_EQ(machine->memory.read32(buffer), 0x2F00000u) << "one free block again";
    EXPECT_EQ(machine->memory.read32(buffer + 12), 0xFFFFFFFFu);
    // This allocation lands at 0x1100000 again, where 0xFFFFFFFF was written before the block was
    // freed.
    reg(EAX) = 0x0501;
    reg(EBX) = 0;
    reg(ECX) = 8;
    run_int(0x31);
    EXPECT_EQ(machine->memory.read32(0x1100000), 0u) << "a new block reads as zeros";
    // Function 0800 maps a physical address given in BX:CX, here 0xE0000000, and returns the
    // linear one, 0x4200000.
    reg(EAX) = 0x0800;
    reg(EBX) = 0xE000;
    reg(ECX) = 0;
    run_int(0x31);
    EXPECT_EQ(reg(EBX), 0x0420u);
    EXPECT_EQ(reg(ECX), 0u);
}

TEST_F(Machine, VesaInformationThroughRealModeCalls)
{
    // A real-mode call structure at 0x9000 whose buffer is 0x0900:0x0000 = 0x9000 + 0x100.
    const uint32_t s = 0x9000;
    // Fills the register structure of DPMI function 0300, which calls a real-mode interrupt, here
    // INT 10h. EAX lies at offset 28, ECX at 24 and ES at 34. The rest stays zero, DI too, so the
    // result buffer is ES:0 = 0x0910 * 16 = 0x9100. Results in registers come back in the
    // structure, not in the processor's own registers.
    const auto call = [&](uint16_t ax, uint16_t cx) {
        uint8_t structure[50] = {};
        structure[28] = static_cast<uint8_t>(ax);
        structure[29] = static_cast<uint8_t>(ax >> 8);
        structure[24] = static_cast<uint8_t>(cx);
        structure[25] = static_cast<uint8_t>(cx >> 8);
        structure[34] = 0x10; // ES = 0x0910
        structure[35] = 0x09;
        machine->memory.write_block(s, structure, sizeof structure);
        reg(EAX) = 0x0300;
        reg(EBX) = 0x10;
        reg(EDI) = s;
        run_int(0x31);
    };
    call(0x4F00, 0);
    const uint32_t info = 0x9100;
    char signature[5] = {};
    machine->memory.read_block(info, signature, 4);
    EXPECT_STREQ(signature, "VESA");
    EXPECT_EQ(machine->memory.read16(info + 4), 0x0200);
    // Video memory is counted in units of 64 KiB, so 64 means 4 MiB.
    EXPECT_EQ(machine->memory.read16(info + 18), 64);
    // The mode list is made of 16-bit numbers and ends with 0xFFFF; with the end at byte 20 it has
    // ten entries.
    EXPECT_EQ(machine->memory.read16(info + 128), 0x100);
    EXPECT_EQ(machine->memory.read16(info + 128 + 20), 0xFFFF);
    call(0x4F01, 0x101);
    // AL = 4F says the function is supported and AH = 0 that it succeeded. The unknown mode 0x177
    // at the end gives AH = 1, failed.
    EXPECT_EQ(machine->memory.read16(s + 28), 0x004F);
    EXPECT_EQ(machine->memory.read16(info + 18), 640);
    EXPECT_EQ(machine->memory.read16(info + 20), 480);
    // Bytes per line: one per pixel here, three in mode 0x112, where 640 * 3 = 1920.
    EXPECT_EQ(machine->memory.read16(info + 16), 640);
    EXPECT_EQ(machine->memory.read8(info + 25), 8);
    EXPECT_EQ(machine->memory.read8(info + 27), 4);
    call(0x4F01, 0x112);
    EXPECT_EQ(machine->memory.read16(info + 16), 1920);
    EXPECT_EQ(machine->memory.read8(info + 32), 16) << "red at bit 16";
    call(0x4F01, 0x177);
    EXPECT_EQ(machine->memory.read16(s + 28), 0x014F);
}

TEST_F(Machine, PortsOfTheTimerDacAndStatus)
{
    const auto out = [&](uint16_t port, uint8_t value) {
        reg(EDX) = port;
        reg(EAX) = value;
        run({0xEE});
    };
    // IN AL,DX changes only the low byte of EAX, so the rest is masked off.
    const auto in = [&](uint16_t port) {
        reg(EDX) = port;
        run({0xEC});
        return reg(EAX) & 0xFF;
    };
    // Each read of the status port turns the retrace bit over, so a program that waits for it to
    // come or to go gets on even while no game time passes.
    EXPECT_EQ(in(0x3DA), 8u);
    EXPECT_EQ(in(0x3DA), 0u);
    EXPECT_EQ(in(0x3DA), 8u);
    EXPECT_EQ(in(0x21), 0xB8u);
    EXPECT_EQ(in(0x61), 0u);
    // Three writes make one colour, then the index moves on. After colour 255 it wraps, so FF, 5
    // and 6 go to colour 0.
    out(0x3C8, 255);
    for (uint8_t v : {1, 2, 3, 0xFF, 5, 6})
        out(0x3C9, v);
    // Port 3C7 chooses the colour to read. Only six bits of the 0xFF written to it are kept,
    // giving 0x3F.
    out(0x3C7, 0);
    EXPECT_EQ(in(0x3C9), 0x3Fu) << "6-bit DAC";
    out(0x3C7, 255);
    EXPECT_EQ(in(0x3C9), 1u);
    // Mode 0x101, DAC 0x20 in 6 bits becomes 0x82 in the frame.
    out(0x3C8, 7);
    // Six bits become eight by repeating the top ones: 0x20 gives 0x80 | 0x02 = 0x82 and 0x3F
    // gives 0xFF. The pixel is alpha, red, green, blue: FF 82 FF 00.
    for (uint8_t v : {0x20, 0x3F, 0})
        out(0x3C9, v);
    machine->memory.write8(0xA0000, 7);
    std::vector<uint32_t> pixels;
    int width, height;
    machine->frame(pixels, width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(pixels[0], 0xFF82FF00u);
}

TEST_F(Machine, BanksAndModes)
{
    machine->select_bank(2);
    machine->memory.write8(0xA0000, 0x55);
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> indices;
    int width, height;
    machine->frame(pixels, width, height, &indices);
    EXPECT_EQ(indices[204 * 640 + 512], 0x55);
    machine->set_mode(0x12);
    EXPECT_EQ(machine->video_mode(), 0x101u) << "unknown modes change nothing";
    machine->set_mode(0x8101);
    machine->frame(pixels, width, height, &indices);
    EXPECT_EQ(indices[204 * 640 + 512], 0x55) << "bit 15 keeps the picture";
    // Without bit 15 a mode change clears the picture, so all 320 * 200 = 64000 pixels are colour
    // 0.
    machine->set_mode(0x13);
    machine->frame(pixels, width, height, &indices);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_EQ(indices.size(), 64000u);
    EXPECT_EQ(std::count(indices.begin(), indices.end(), 0), 64000);
}

TEST_F(Machine, MouseDriver)
{
    reg(EAX) = 3;
    run_int(0x33);
    EXPECT_EQ(reg(ECX), 2560u);
    EXPECT_EQ(reg(EDX), 1920u);
    machine->mouse(320, 240, 1);
    // Function 5 tells how often the button in BX was pressed since it was last asked, and where.
    // Asking resets the count.
    reg(EAX) = 5;
    reg(EBX) = 0;
    run_int(0x33);
    EXPECT_EQ(reg(EBX), 1u);
    EXPECT_EQ(reg(ECX), 320u);
    reg(EAX) = 5;
    reg(EBX) = 0;
    run_int(0x33);
    EXPECT_EQ(reg(EBX), 0u) << "counted once";
    reg(EAX) = 0;
    run_int(0x33);
    // Reset answers 0xFFFF for a driver that is present, and two buttons.
    EXPECT_EQ(reg(EAX), 0xFFFFu);
    EXPECT_EQ(reg(EBX), 2u);
    reg(EAX) = 4;
    reg(ECX) = 10;
    reg(EDX) = 20;
    run_int(0x33);
    reg(EAX) = 3;
    run_int(0x33);
    EXPECT_EQ(reg(ECX), 10u);
    // VESA function 4F08 with BL = 0 sets the DAC to BH bits, here 8. The second call has BH = 2
    // but BL = 1, which asks for the width, so 8 has to stay.
    reg(EAX) = 0x4F08;
    reg(EBX) = 0x0800;
    run_int(0x10);
    EXPECT_EQ((reg(EBX) >> 8) & 0xFF, 8u);
    reg(EAX) = 0x4F08;
    reg(EBX) = 0x0201;
    run_int(0x10);
    EXPECT_EQ((reg(EBX) >> 8) & 0xFF, 8u) << "BL = 1 only reports";
}

TEST_F(Machine, StopMessages)
{
    // The first line is 16 bytes and the second 20, line ends included. The stop message takes up
    // the second one without its line end.
    machine->memory.write_block(buffer, "Copyright 1995\r\nfatal: out of warp\r\n", 36);
    reg(EAX) = 0x4000;
    reg(EBX) = 1;
    reg(ECX) = 36;
    reg(EDX) = buffer;
    run_int(0x21);
    reg(EAX) = 0x4C01;
    run_int(0x21);
    EXPECT_EQ(machine->stop_message(), "the game ended (exit code 1). Game message: fatal: out of warp");
    // The first reason to stop is kept; a later one changes neither the message nor the exit code.
    machine->stop("something else");
    EXPECT_EQ(machine->stop_message(), "the game ended (exit code 1). Game message: fatal: out of warp");
    EXPECT_EQ(machine->exit_code(), 1);
}

TEST_F(Machine, RunForCountsMilliseconds)
{
    machine->memory.write16(machine->cpu.eip, 0xFEEB); // JMP $
    // Time moves in whole milliseconds until the request is covered, so 16.6 becomes 17. A request
    // for 0 runs nothing.
    EXPECT_EQ(machine->run_for(16.6, 10), 17.0);
    EXPECT_EQ(machine->run_for(0, 10), 17.0);
    EXPECT_EQ(machine->timer_ticks, 1u) << "the tick at time 0, with nobody listening";
}

} // namespace
} // namespace qln::dos

namespace qln::dos {
namespace {

// The card keeps playing through a step in which the processor halted: a
// program that waits in HLT hears its sound at the card's rate, as one that
// spins does.
TEST_F(Machine, SoundPlaysTheWholeStepWhenTheProgramHalts)
{
    const std::vector<uint8_t> spinning = {0xEB, 0xFE};      // JMP $
    // FD is -3, counted from the end of the three bytes, so the jump lands on the HLT again.
    const std::vector<uint8_t> halting = {0xF4, 0xEB, 0xFD}; // HLT; JMP back to it
    for (const auto& code : {spinning, halting}) {
        SCOPED_TRACE(code == spinning ? "spinning" : "halting");
        // Called once more by hand so that each program gets a fresh machine, with nothing left in
        // the card from the round before.
        SetUp();
        Cpu& c = machine->cpu;
        machine->memory.write_block(c.eip, code.data(), static_cast<uint32_t>(code.size()));
        std::vector<uint8_t> setup;
        const auto out = [&](uint16_t port, uint8_t value) { // MOV DX,port; MOV AL,value; OUT DX,AL
            // The 66 prefix gives MOV a 16-bit port number in 32-bit code; its low byte comes
            // first.
            setup.insert(setup.end(), {0x66, 0xBA, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0xB0,
                                       value, 0xEE});
        };
        // 8-bit auto-init output at 10000 Hz from a 4 KiB DMA buffer at 0x40000.
        out(0x0A, 0x05);
        // Resets the DMA controller's byte order, so that the pairs of writes to ports 02 and 03
        // are taken as low byte, then high byte. Channel 1 is masked before this and opened again
        // only when address, page and count are set.
        out(0x0C, 0);
        out(0x0B, 0x59);
        out(0x02, 0);
        out(0x02, 0);
        out(0x83, 0x04);
        // The count is one less than the length: 0x0FFF for 4096 bytes.
        out(0x03, 0xFF);
        out(0x03, 0x0F);
        out(0x0A, 0x01);
        // D1 turns the speaker on. 41 sets the rate, high byte first: 0x2710 = 10000. 48 sets the
        // block length less one, low byte first: 0x07FF for 2048 bytes. 1C starts the output. In
        // 100 ms 1000 bytes are played, so the run ends inside the first block.
        for (uint8_t v : {0xD1, 0x41, 0x27, 0x10, 0x48, 0xFF, 0x07, 0x1C})
            out(0x22C, v);
        // run() moves EIP to the scratch area, so the program's entry is kept and put back before
        // time runs.
        const uint32_t entry = c.eip;
        run(setup);
        c.eip = entry;
        machine->run_for(100, 1000);
        std::vector<int16_t> samples;
        int rate = 0;
        machine->sound_blaster.take_audio(samples, rate);
        EXPECT_EQ(rate, 10000);
        EXPECT_EQ(samples.size(), 2u * 1000) << "100 ms at 10000 Hz, stereo values";
        EXPECT_EQ(machine->stop_message(), "");
    }
}

} // namespace
} // namespace qln::dos

namespace qln::dos {
namespace {

// A state file that is not whole, not this program's or not possible in this
// machine is refused with one message, and the machine is left as it was.
TEST_F(Machine, BadStateFilesAreRefused)
{
    // The state: a file of the save folder open, one extra page, some registers.
    name("OPEN.DAT");
    // The file is created and left open, so that the state holds an open-file record for the cases
    // below to spoil.
    reg(EAX) = 0x3C00;
    run_int(0x21);
    ASSERT_FALSE(carry());
    machine->run_for(5, 1000);
    const fs::path good = dir / "good.state";
    machine->save_state(good);
    const std::vector<uint8_t> bytes = test::read_file(good);

    // The machine to restore into: the same program, another save folder.
    const auto fresh = [&](const fs::path& save, const fs::path& program) {
        DosMachine::Config config;
        config.program = program;
        config.data_folders = {dir.path() / "data"};
        config.save_dir = save;
        auto m = std::make_unique<DosMachine>(std::move(config));
        m->start();
        return m;
    };
    // Each bad file is a fresh copy of the good one with one change, so a refusal has just one
    // possible cause.
    const auto patched = [&](const std::string& file, auto change) {
        std::vector<uint8_t> b = bytes;
        change(b);
        test::write_file(dir / file, b);
        return dir / file;
    };
    // Gives the first place where the text occurs, or the size of the file if it does not; the
    // asserts catch the second.
    const auto find = [&](const std::string& text) {
        const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        return static_cast<size_t>(at - bytes.begin());
    };
    const size_t disk = find("disk:"); // the open file's name; its handle lies 8 bytes before
    ASSERT_LT(disk, bytes.size());
    // Where the tagged sections start, the first the game program's.
    const std::string tag = "PRG1";
    // The last occurrence is taken, because the same four letters may also turn up earlier, in the
    // saved memory.
    const size_t programs = static_cast<size_t>(std::find_end(bytes.begin(), bytes.end(), tag.begin(), tag.end()) - bytes.begin());
    ASSERT_LT(programs, bytes.size());

    const size_t calendar = find("DAY1") + 4, clock = find("DOS5") + 4;
    ASSERT_LT(clock, bytes.size());
    // Writes eight bytes, lowest first, as the file stores its numbers.
    const auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) {
        for (int k = 0; k < 8; ++k)
            b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };

    // A valid program whose code is 0x91 bytes where STTNG.OVL has 0x90, so only its identity can
    // be the reason for refusing the state.
    test::LeImage other;
    other.objects.push_back({0x1000, 0x10000, 0x2005, {std::vector<uint8_t>(16, 0x91)}});
    other.objects.push_back({0x2000, 0x20000, 0x2003, {}});
    other.stack_object = 2;
    other.stack_offset = 0x2000;
    test::write_file(dir / "OTHER.OVL", other.build());

    // save and program describe the machine to restore into, not the one that was saved. Only the
    // start of the message is compared, since some go on with a file name.
    struct Case {
        const char* name;
        fs::path file;
        fs::path save, program;
        std::string message; // its start
    };
    const fs::path save = dir / "save", elsewhere = dir / "elsewhere", program = dir / "STTNG.OVL";
    // The handle case writes 2C 01, which is 0x012C = 300. The clock case writes the bits of a
    // NaN, which no comparison with a valid range accepts.
    const Case cases[] = {
        // The file ends in tagged sections, from the game program's on.
        {"truncated", patched("t.state", [&](auto& b) { b.resize(programs - 30); }), save, program,
         "the state file ends early"},
        {"a summary that differs", patched("s.state", [](auto& b) { b[b.size() - 20] ^= 1; }), save, program,
         "the state file's summary does not match its contents"},
        {"not a state file", patched("m.state", [](auto& b) { b[3] = '9'; }), save, program,
         "not a machine state file"},
        {"a count larger than the file", patched("c.state", [](auto& b) { b[7] = 0x7F; }), save, program,
         "the state file claims more records than it holds"},
        {"written before programs were recorded", patched("o.state", [&](auto& b) { b.resize(programs); }), save,
         program, "the state file does not say which game program it belongs to"},
        {"another game program's", good, save, dir / "OTHER.OVL", "the state file belongs to another game program"},
        {"a file outside the save folder", good, elsewhere, program,
         "the state file names a file outside the save folder: "},
        {"a handle out of range", patched("h.state", [&](auto& b) { b[disk - 8] = 0x2C, b[disk - 7] = 0x01; }), save,
         program, "the state file has an open file under handle 300"},
        {"a calendar past any date", patched("d.state", [&](auto& b) { put64(b, calendar, 0x7FFFFFFFFFFFFF00ull); }),
         save, program, "the state file's calendar starts on no date DOS can hold"},
        {"a clock at no time", patched("k.state", [&](auto& b) { put64(b, clock, 0x7FF8000000000000ull); }), save,
         program, "the state file's clock is set to no time of day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = fresh(c.save, c.program);
        // The 2 ms run sets this machine apart from the saved one, which ran for 5 ms, so a partly
        // restored state would show in the time.
        m->run_for(2, 1000);
        const auto regs = m->cpu.regs;
        const uint32_t eip = m->cpu.eip;
        const double time = m->game_time();
        std::vector<uint8_t> before(0x1000), after(0x1000);
        // The page the stack pointer lies in, rounded down to 4 KiB, stands for all memory in the
        // comparison.
        m->memory.read_block(m->cpu.regs[ESP] & ~0xFFFu, before.data(), 0x1000);
        try {
            m->restore_state(c.file);
            ADD_FAILURE() << "restored";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        m->memory.read_block(m->cpu.regs[ESP] & ~0xFFFu, after.data(), 0x1000);
        // These hold only if the restore checks the whole file before it changes anything.
        EXPECT_EQ(m->cpu.regs, regs);
        EXPECT_EQ(m->cpu.eip, eip);
        EXPECT_EQ(m->game_time(), time);
        EXPECT_EQ(after, before) << "memory untouched";
    }

    // And the good one restores, the file open again at its place.
    auto m = fresh(save, program);
    // The unchanged file has to restore, or the refusals above would prove nothing about the
    // changes made.
    m->restore_state(good);
    EXPECT_EQ(m->game_time(), machine->game_time());
    EXPECT_EQ(m->cpu.eip, machine->cpu.eip);
}

// Keys the game has not read yet are part of the moment: a release sent just
// before a save comes back with it. The menu's summary is read from the end.
TEST_F(Machine, AStateKeepsTheKeysNotYetRead)
{
    machine->run_for(3, 1000);
    // Nothing runs between the keys and the save, so the program has no chance to read them. A
    // release is the key's code with bit 7 set: 0x1D becomes 0x9D.
    machine->key(0x1D); // Ctrl down
    machine->key(0x9D); // and up, both still queued
    const fs::path file = dir / "keys.state";
    machine->save_state(file);
    EXPECT_EQ(read_state(file).key_queue, (std::vector<uint8_t>{0x1D, 0x9D}));
    const StateSummary summary = read_state_summary(file);
    EXPECT_EQ(summary.game_time, machine->game_time());
    EXPECT_TRUE(summary.has_program);

    DosMachine::Config config;
    config.program = dir / "STTNG.OVL";
    config.data_folders = {dir / "data"};
    config.save_dir = dir / "save";
    DosMachine other(std::move(config));
    other.start();
    // If the restore added to the queue instead of replacing it, 0x1E would stand first in the
    // state saved again below.
    other.key(0x1E); // a key of the run being replaced goes with it
    other.restore_state(file);
    other.save_state(dir / "again.state");
    EXPECT_EQ(read_state(dir / "again.state").key_queue, (std::vector<uint8_t>{0x1D, 0x9D}));
}

// The calendar moves on a day when the DOS clock passes midnight, and a
// state file keeps it: a game restored goes on from its own date.
TEST_F(Machine, TheCalendarPassesMidnightAndGoesWithTheState)
{
    // Asks DOS for the date with function 2A: the year comes in CX, month and day in DH and DL,
    // the weekday in AL with Sunday as 0. run(1) executes just the INT, so no HLT is needed. EIP
    // is left behind it, so a caller that goes on with the program has to set EIP again.
    const auto date = [](DosMachine& m) {
        m.cpu.regs[EAX] = 0x2A00;
        const std::vector<uint8_t> code = {0xCD, 0x21};
        const uint32_t at = 0x9000;
        m.memory.write_block(at, code.data(), 2);
        m.cpu.eip = at;
        m.cpu.run(1);
        return std::to_string(m.cpu.regs[ECX] & 0xFFFF) + "-" + std::to_string(m.cpu.regs[EDX] >> 8 & 0xFF) + "-" +
               std::to_string(m.cpu.regs[EDX] & 0xFF) + " " + std::to_string(m.cpu.regs[EAX] & 0xFF);
    };
    machine->memory.write16(machine->cpu.eip, 0xFEEB); // the program: JMP $
    const uint32_t program = machine->cpu.eip;
    machine->run_for(7, 100);
    // Function 2B sets the date from the same registers, and AL = 0 says it was accepted. 30 June
    // 1995 was a Friday, day 5.
    reg(EAX) = 0x2B00;
    reg(ECX) = 1995;
    reg(EDX) = 6 << 8 | 30;
    run_int(0x21);
    EXPECT_EQ(reg(EAX) & 0xFF, 0u);
    EXPECT_EQ(date(*machine), "1995-6-30 5");

    // The same moment at 23:59:59 on the DOS clock: game time 43,199,000 ms
    // in the machine's fields and in the summary.
    machine->cpu.eip = program;
    machine->save_state(dir / "day.state");
    std::vector<uint8_t> bytes = test::read_file(dir / "day.state");
    uint8_t seven[8], late[8];
    // The clock starts at noon, so 23:59:59 is 11 h 59 min 59 s later: 43,199 seconds.
    const double was = machine->game_time(), now = 43199000.0;
    std::memcpy(seven, &was, 8);
    std::memcpy(late, &now, 8);
    int patched = 0;
    // Looks for the eight bytes of the old game time at every offset, aligned or not. Exactly two
    // matches are required: fewer would leave the summary and the fields at odds, and more would
    // mean that other data was changed as well.
    for (size_t at = 0; at + 8 <= bytes.size(); ++at)
        if (std::memcmp(&bytes[at], seven, 8) == 0) {
            std::memcpy(&bytes[at], late, 8);
            ++patched;
        }
    ASSERT_EQ(patched, 2);
    test::write_file(dir / "late.state", bytes);

    DosMachine::Config config;
    config.program = dir / "STTNG.OVL";
    config.data_folders = {dir / "data"};
    config.save_dir = dir / "save";
    // A start date far from the saved one shows that the date after the restore comes from the
    // state file.
    config.start_date = Date{2024, 1, 1};
    DosMachine other(std::move(config));
    other.start();
    EXPECT_EQ(date(other), "2024-1-1 1");
    other.restore_state(dir / "late.state");
    EXPECT_EQ(date(other), "1995-6-30 5");
    other.cpu.eip = program;
    // One second reaches midnight and the other half second lies past it. June has 30 days, so the
    // date moves on to 1 July, a Saturday.
    other.run_for(1500, 100);
    EXPECT_EQ(date(other), "1995-7-1 6");
}

} // namespace
} // namespace qln::dos
