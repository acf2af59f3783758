// State files and the machine's reports.
#include "dos/dos_machine.h"
#include "dos/state_reader.h"

#include "tests/dos/le_builder.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

using namespace machine;
namespace fs = std::filesystem;

// Builds a machine with its save folder inside the test's temporary directory and starts it
// without running any time. Tests declare the TempDir before the machine, so the folder is still
// there while the machine is destroyed.
std::unique_ptr<DosMachine> started(const test::TempDir& dir, const fs::path& program,
                                    std::function<void(const std::string&)> log = nullptr, bool trace = false)
{
    DosMachine::Config config;
    config.program = program;
    config.save_dir = dir / "save";
    config.log = std::move(log);
    config.sound_trace = trace;
    auto machine = std::make_unique<DosMachine>(std::move(config));
    machine->start();
    return machine;
}

// EB FE jumps back by its own two bytes, so this program spins for as long as a test runs it and
// never ends by itself.
fs::path small_program(const test::TempDir& dir)
{
    test::write_file(dir / "prog.ovl", test::small_program({0xEB, 0xFE})); // JMP $
    return dir / "prog.ovl";
}

TEST(StateFile, DumpsOfAnUnchangedMachineAreIdenticalAndReadBack)
{
    test::TempDir dir;
    auto m = started(dir, small_program(dir));
    m->run_for(120, 1000);
    // Three values that are easy to recognise, one each in a register, on the FPU stack and in
    // memory, to be found again in the file.
    m->cpu.regs[EBX] = 0x12345678;
    m->cpu.fpu.push(2.5);
    m->memory.write32(0x1100000, 0xCAFEBABE);
    // Nothing runs between the two saves, so any differing byte would come from the saving itself,
    // such as a time stamp or uninitialised padding.
    m->save_state(dir / "a.state");
    m->save_state(dir / "b.state");
    EXPECT_EQ(test::read_file(dir / "a.state"), test::read_file(dir / "b.state"));

    const MachineState s = read_state(dir / "a.state");
    EXPECT_EQ(s.regs[EBX], 0x12345678u);
    EXPECT_EQ(s.eip, m->cpu.eip);
    EXPECT_EQ(s.eflags, m->cpu.eflags);
    EXPECT_EQ(s.instructions, m->cpu.instructions);
    EXPECT_EQ(s.selectors[CS], 0x08);
    // The registers are stored by physical number. The first push on an empty stack moves the top
    // from 0 down to 7, so 2.5 lies in register 7.
    EXPECT_EQ(s.fpu_registers[(s.fpu_top) & 7], 2.5);
    EXPECT_EQ(s.fpu_top, 7u);
    EXPECT_EQ(s.game_time, 120.0);
    EXPECT_EQ(s.timer_ticks, m->timer_ticks);
    EXPECT_EQ(s.free_blocks.size(), 1u);
    EXPECT_EQ(s.video_mode, 0x101u);
    // Binary 1011 1000: IRQ 3, 4, 5 and 7 are masked, the others open.
    EXPECT_EQ(s.pic_mask, 0xB8);
    // Memory is little-endian, so 0xCAFEBABE comes back lowest byte first.
    EXPECT_EQ(s.read(0x1100000, 4), (std::vector<uint8_t>{0xBE, 0xBA, 0xFE, 0xCA}));
    EXPECT_EQ(s.read(0x8000000, 2), (std::vector<uint8_t>{0xEB, 0xFE}));
    EXPECT_FALSE(s.pages.count(0xA0000)) << "the window aliases video memory";
    EXPECT_TRUE(s.pages.count(0x4200000));
    // Mostly empty pages: 5 bytes each.
    EXPECT_LT(fs::file_size(dir / "a.state"), s.pages.size() * 5 + 200 * 4096);

    // A file that cannot be written is an error the caller reports, never a silent success.
    EXPECT_THROW(m->save_state(dir / "no-such-folder" / "x.state"), std::runtime_error);
    // The failed save must not have made the missing folder on its way.
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));

    // A file cut after 1000 bytes has to throw rather than give back a half-filled state.
    const std::vector<uint8_t> whole = test::read_file(dir / "a.state");
    test::write_file(dir / "cut.state", std::vector<uint8_t>(whole.begin(), whole.begin() + 1000));
    EXPECT_THROW(read_state(dir / "cut.state"), std::runtime_error);
}

TEST(StateFile, QuillonStateSummarisesAndExtracts)
{
    test::TempDir dir;
    auto m = started(dir, small_program(dir));
    m->memory.write8(0x4200000, 1);
    m->save_state(dir / "s.state");
    // The page range is hexadecimal and its end is exclusive: 8000000-8000002 extracts two bytes,
    // the program's EB FE.
    const test::RunResult r = test::run({QLN_STATE_TOOL, (dir / "s.state").string(), "--pages", "8000000-8000002",
                                         (dir / "code.bin").string(), "--video", (dir / "video.png").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("eip 08000000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("video: mode 101, bank 0, DAC 6 bits"), std::string::npos);
    EXPECT_EQ(test::read_file(dir / "code.bin"), (std::vector<uint8_t>{0xEB, 0xFE}));
    EXPECT_TRUE(fs::exists(dir / "video.png"));
    EXPECT_EQ(test::run({QLN_STATE_TOOL, (dir / "prog.ovl").string()}).status, 1) << "not a state file";
}

TEST(Reports, StatusLine)
{
    test::TempDir dir;
    auto m = started(dir, small_program(dir));
    EXPECT_EQ(m->status_line(), "card: idle, 8-bit, 22050 Hz, 0 of 0 left in block, irq status 0; interrupt none waiting, masked");
    // For a program it does not recognise the machine gives an empty report, and -1 rather than 0
    // open files, so "unknown" stays distinct from "none open".
    EXPECT_EQ(m->sound_report(), "") << "not the English program";
    EXPECT_EQ(m->resource_files_open(), -1);
}

TEST(Reports, GameSoundsOfTheEnglishProgram)
{
    test::TempDir dir;
    // Tells the guest-cc script where its converter and library are. The paths are fixed when the
    // tests are built, and they replace any already set in the environment.
    setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
    setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
    test::run_ok({QLN_SOURCE_DIR "/scripts/guest-cc", "-o", (dir / "sounds.ovl").string(),
                  QLN_SOURCE_DIR "/guest/tests/machine/sounds.c"});
    std::vector<std::string> lines;
    // The log callback keeps a reference to lines, so lines is declared first and outlives the
    // machine. The last argument turns on the sound trace, which the voice lines below depend on.
    auto m = started(dir, dir / "sounds.ovl", [&lines](const std::string& line) { lines.push_back(line); }, true);
    // Everything after this needs the program to be recognised by its game clock, so a failure
    // ends the test here.
    ASSERT_EQ(m->game_clock(), DosMachine::english_game_clock);
    m->run_for(60, 30000);
    EXPECT_EQ(m->sound_report(), "game sounds: on, 5 mixing slots free, 2 of 30 resource files open\n"
                                 "  SPEECH1.VAC    state 3, slot 1\n"
                                 "  BEEP.VAC       state 2, slot 3\n"
                                 "  MUSIC.VAC      state 3, slot 4\n");
    EXPECT_EQ(m->resource_files_open(), 2);
    // A list cut by an unreadable node keeps the voices read before it.
    const uint32_t second = m->memory.read32(m->memory.read32(DosMachine::load_bias + 0x18EE78) + 8);
    // A node's link to the next one is at offset 8. The third node's address is kept so that the
    // list can be mended afterwards.
    const uint32_t third = m->memory.read32(second + 8);
    // The second node now points at memory that cannot be read, so the walk ends after two voices.
    m->memory.write32(second + 8, 0x7000000);
    EXPECT_EQ(m->sound_report(), "game sounds: on, 5 mixing slots free, 2 of 30 resource files open\n"
                                 "  SPEECH1.VAC    state 3, slot 1\n"
                                 "  BEEP.VAC       state 2, slot 3\n"
                                 "  (list not readable)\n");
    // The list is made whole again before time goes on, because MUSIC.VAC is still to be followed
    // to its end.
    m->memory.write32(second + 8, third);
    // Keeps what the run prints out of the test's own output; the captured text is thrown away.
    testing::internal::CaptureStdout();
    m->run_for(3000, 30000);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(m->stop_message(), "the game ended (exit code 0). Game message: done");
    // Compares only the start of each line, so the tests can leave out the parts that vary, such
    // as the card's state.
    const auto has = [&lines](const std::string& start) {
        for (const std::string& line : lines)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("voice SPEECH1.VAC: waiting to start for 0.6 s (5 mixing slots free, 2 of 30 resource files open); card: idle"));
    EXPECT_TRUE(has("voice SPEECH1.VAC: left the sound list without playing (seen for 0.6 s"));
    EXPECT_TRUE(has("voice BEEP.VAC: played for only 0.20 s; card:"));
    EXPECT_TRUE(has("voice BEEP.VAC: waited 0.00 s, played 0.20 s"));
    // Sampled every 50 ms: MUSIC is first seen at 50 ms, playing at 150 ms, last seen at 1000 ms.
    EXPECT_TRUE(has("voice MUSIC.VAC: waited 0.10 s, played 0.85 s") || has("voice MUSIC.VAC: waited 0.15 s, played 0.85 s"))
        << testing::PrintToString(lines);
    // A voice that played 0.85 s is not reported as cut short, while BEEP.VAC with 0.20 s is.
    EXPECT_FALSE(has("voice MUSIC.VAC: played for only"));
    int waiting = 0;
    for (const std::string& line : lines)
        waiting += line.find("waiting to start") != std::string::npos;
    EXPECT_EQ(waiting, 1) << "reported once";
}

} // namespace
} // namespace qln::dos
