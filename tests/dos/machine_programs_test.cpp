// Guest programs built from C run by quillon-run in the DOS machine: the
// conformance set, files, DPMI, interrupts, video, the game clock's
// waiting-loop skip, the title skip, and guests that misbehave.
#include "tests/dos/cd_images_support.h"
#include "tests/dos/guest_runner.h"
#include "tests/dos/quillon_run.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

namespace qln::test {
namespace {

namespace fs = std::filesystem;

const fs::path guest_tests = fs::path(QLN_SOURCE_DIR) / "guest/tests";

// Compiles a source under guest/tests into dir/name.ovl and returns that path. The name matters
// beyond the host: the guest can list its own program, as FILES.OVL in the folder test. A second
// build under the same name in one dir takes the same path, so a program has to be run before the
// next is built over it.
fs::path guest(const TempDir& dir, const std::string& source, const std::string& name,
               const std::vector<std::string>& defines = {})
{
    std::vector<std::string> argv = {QLN_SOURCE_DIR "/scripts/guest-cc"};
    argv.insert(argv.end(), defines.begin(), defines.end());
    const fs::path out = dir / (name + ".ovl");
    argv.insert(argv.end(), {"-o", out.string(), (guest_tests / source).string()});
    // The build script runs as a child process and inherits these, so they have to be set before
    // it starts.
    setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
    setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
    run_ok(argv);
    return out;
}

class ConformanceOnTheMachine : public ::testing::TestWithParam<const char*> {};

// The host build of the same source supplies the expected text, so no output is kept here. TZ is
// set before the host program starts because the child inherits it; with another zone the two
// could print different local times. The stop line is compared by its start only: rfind with
// position 0 matches nowhere but at the beginning.
TEST_P(ConformanceOnTheMachine, OutputEqualsTheHostBuild)
{
    TempDir dir;
    const fs::path program = guest(dir, std::string("conformance/") + GetParam(), "program");
    build_guest({guest_tests / "conformance" / GetParam()}, dir / "host", true);
    setenv("TZ", "UTC", 1); // the guest's local time is UTC
    const RunResult host = run({(dir / "host").string()});
    const MachineRun m = quillon_run({"--save", (dir / "save").string(), program.string()});
    EXPECT_EQ(m.console, host.output);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.stopped.rfind("the game ended (exit code 0)", 0), 0u) << m.stopped;
}

INSTANTIATE_TEST_SUITE_P(Programs, ConformanceOnTheMachine,
                         ::testing::Values("integers.c", "doubles.c", "strings.c", "jumps.c", "memory.c", "numbers.c", "library.c",
                                           "selfmodify.c", "posix.c"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // A gtest parameter name may hold only letters, digits and
                             // underscores, so integers.c becomes integers.
                             return name.substr(0, name.find('.'));
                         });

// What machine/files.c prints before it lists the root, shared by the folder and CD tests because
// both give it the same data. The sizes and checksums follow from write_data: SHIPS.DAT has 17
// characters of text and 16 hex digits, 33 bytes. Writing CHANGED over its first seven bytes keeps
// that length but alters the checksum. The root listing differs between the two tests, so each
// adds its own.
const char* const files_output_start =
    "DATA\\SHIPS.DAT: 33 bytes, checksum bb80a00b, first [ships data h]\n"
    "c:\\data\\ships.dat: 33 bytes, checksum bb80a00b, first [ships data h]\n"
    "sttng.ini: 251 bytes, checksum 397d83d1, first [; Star Trek:]\n"
    "nothing.dat: not found\n"
    "tail [6789abcdef] at 33\n"
    "after seeks 2\n"
    "clamped 0\n"
    "DATA\\SHIPS.DAT: 33 bytes, checksum 4c100124, first [CHANGEData h]\n"
    "saves\\game.001: 13 bytes, checksum ecc6e84e, first [saved game 1]\n"
    "ESCAPE.TXT: 6 bytes, checksum b970cffc, first [inside]\n"
    "TEMP.TMP: not found\n"
    "found OTHER.DAT 1\n"
    "found SHIPS.DAT 33\n";

// The exact bytes count: changing a length or a character here changes the sizes, checksums and
// excerpts in files_output_start. STTNG.INI appears in that output although it is not written
// here.
void write_data(const fs::path& folder)
{
    write_file(folder / "DATA" / "SHIPS.DAT", "ships data here: 0123456789abcdef");
    write_file(folder / "DATA" / "OTHER.DAT", "x");
    write_file(folder / "README.TXT", "readme\n");
}

// The data folder and the save folder are seen by the guest as one tree. The program prints
// SHIPS.DAT with its new contents, while the host's file in the data folder must still have the
// old ones.
TEST(MachinePrograms, FilesFromAFolder)
{
    TempDir dir;
    const fs::path program = guest(dir, "machine/files.c", "files");
    write_data(dir / "data");
    const MachineRun m = quillon_run({"--data", (dir / "data").string(), "--save", (dir / "save").string(), program.string()});
    // The save folder's names are found with the game's, and the program under its own name.
    EXPECT_EQ(m.console, std::string(files_output_start) +
                             "root ESCAPE.TXT\nroot FILES.OVL\nroot README.TXT\nroot STTNG.INI\nroot STTNG.OVL\nno more: -1\n");
    EXPECT_EQ(m.status, 0);
    // The game's own file is unchanged; everything written is in the save folder.
    EXPECT_EQ(read_file(dir / "data" / "DATA" / "SHIPS.DAT").size(), 33u);
    // The guest's change would have put a C here; the length alone would not show it, being 33
    // bytes before and after.
    EXPECT_EQ(read_file(dir / "data" / "DATA" / "SHIPS.DAT")[0], 's');
    EXPECT_TRUE(fs::exists(dir / "save" / "DATA" / "SHIPS.DAT"));
    EXPECT_TRUE(fs::exists(dir / "save" / "SAVES" / "GAME.001"));
    EXPECT_TRUE(fs::exists(dir / "save" / "ESCAPE.TXT"));
    // The name the guest uses has to end up inside the save folder, not in the folder above it.
    EXPECT_FALSE(fs::exists(dir / "ESCAPE.TXT"));
    EXPECT_FALSE(fs::exists(dir / "save" / "TEMP.TMP"));
}

// The same program and data, but with no --data: the image is the one positional argument, and the
// program is started from inside it as STTNG.OVL. The expected text up to the root listing is
// therefore the same, and the listing shows the image as GAME.ISO where the folder test shows
// FILES.OVL.
TEST(MachinePrograms, FilesFromACdImage)
{
    TempDir dir;
    const fs::path program = guest(dir, "machine/files.c", "files");
    write_data(dir / "cd");
    fs::copy_file(program, dir / "cd" / "STTNG.OVL");
    write_file(dir / "cd" / "BRIDGE.RM", "b");
    write_file(dir / "cd" / "STANDARD.PAL", "p");
    // A folder of its own keeps the image out of the tree it is made from and away from the other
    // files of the test.
    fs::create_directory(dir / "image");
    make_iso(IsoTool::Xorriso, dir / "cd", dir / "image" / "game.iso");
    const MachineRun m = quillon_run({"--save", (dir / "save").string(), (dir / "image" / "game.iso").string()});
    EXPECT_EQ(m.console, std::string(files_output_start) +
                             "root BRIDGE.RM\nroot ESCAPE.TXT\nroot GAME.ISO\nroot README.TXT\nroot STANDARD.PAL\nroot STTNG.INI\nroot STTNG.OVL\n"
                             "no more: -1\n");
    EXPECT_EQ(m.status, 0);
    EXPECT_TRUE(fs::exists(dir / "save" / "DATA" / "SHIPS.DAT"));
}

// Addresses and selectors are part of the expected text, so moving the first memory block, the
// first free selector or the frame buffer in the machine changes it. The error codes are DPMI
// 1.0's: 8011 for no descriptor left, 8013 for no physical memory, 8023 for a handle that is not
// valid, here one already freed.
TEST(MachinePrograms, Dpmi)
{
    TempDir dir;
    const MachineRun m = quillon_run({"--save", (dir / "save").string(), guest(dir, "machine/dpmi.c", "dpmi").string()});
    EXPECT_EQ(m.console, "allocated selector 0018 carry 0\n"
                         "base read back matches: 1\n"
                         "through FS: 22222222 33333333\n"
                         "600 descriptors: carry 1 error 8011\n"
                         "block at 01100000 carry 0, zeroed 1\n"
                         "resized to 01102000, kept 1, tail zero 1\n"
                         "largest shrank by 28672\n"
                         "freed carry 0; again: carry 1 error 8023\n"
                         "largest back: 1\n"
                         "2 GiB: carry 1 error 8013\n"
                         "frame buffer at 04200000\n"
                         "window sees 77\n");
}

// exp, log, tan and pow of the guest library against the host's, bit for
// bit but for at most one unit in the last place. Each line: the function,
// its arguments and the result, as bits.
TEST(MachinePrograms, MathematicsWithinAnUnitInTheLastPlace)
{
    TempDir dir;
    const fs::path program = guest(dir, "machine/ulps.c", "ulps");
    build_guest({guest_tests / "machine/ulps.c"}, dir / "host", true);
    const RunResult host = run({(dir / "host").string()});
    const MachineRun m = quillon_run({"--save", (dir / "save").string(), program.string()});
    std::istringstream ours(m.console), theirs(host.output);
    std::map<std::string, int> lines;
    // The two outputs are read in step and the loop ends with the shorter one. Missing lines are
    // thus not noticed here but by the line counts after the loop.
    for (std::string a, b; std::getline(ours, a) && std::getline(theirs, b);) {
        std::istringstream ai(a), bi(b);
        std::vector<unsigned long long> x, y;
        std::string name, other;
        ai >> name;
        bi >> other;
        ASSERT_EQ(name, other);
        // Reading stops at the first failed extraction, which is the end of the line when it holds
        // nothing but hex numbers.
        for (unsigned long long v; ai >> std::hex >> v;)
            x.push_back(v);
        for (unsigned long long v; bi >> std::hex >> v;)
            y.push_back(v);
        ASSERT_EQ(x.size(), y.size()) << a;
        ASSERT_GE(x.size(), 2u) << a;
        // The arguments have to match exactly, else the results would be those of different calls;
        // the last number, the result, is left to the comparison below.
        for (size_t i = 0; i + 1 < x.size(); ++i)
            ASSERT_EQ(x[i], y[i]) << "the same arguments: " << a;
        // Neighbouring doubles of one sign have neighbouring bit patterns, so the difference
        // counts units in the last place. The unsigned subtraction wraps and the cast gives it a
        // sign: 3ff0000000000000 minus 3ff0000000000001 becomes -1, a distance of 1. Results of
        // opposite sign come out far apart, even +0 and -0.
        const long long distance = static_cast<long long>(x.back() - y.back());
        EXPECT_LE(std::llabs(distance), 1) << a << " against the host's " << b;
        ++lines[name];
    }
    // Guards against an empty or cut output, with which the loop would have compared too little
    // and still passed.
    EXPECT_EQ(lines, (std::map<std::string, int>{{"exp", 602}, {"log", 602}, {"pow", 1800}, {"tan", 600}}));
}

// A run cut by a state file and continued from it gives what the run gives
// uninterrupted: the console, the sound from the cut on, the last picture and
// the files written.
TEST(MachinePrograms, ContinuingFromAStateFileIsTheSameRun)
{
    struct Case {
        const char* name;
        std::string program; // a source under guest/tests, or a game folder
        std::vector<std::string> options;
        bool data = false; // with the game data folder of the file tests
    };
    TempDir dir;
    write_data(dir / "data");
    // The stand-in game, its space scene held after three frames, with the
    // native functions replacing the game's and the 3D capture taking over.
    setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
    setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
    // Built once, before the cases; the case with an empty program name runs this folder instead
    // of compiling a source.
    run_ok({QLN_SOURCE_DIR "/scripts/standin", "-D", "STANDIN_FRAMES=3", "-D", "STANDIN_HOLD",
            (dir / "standin").string()});
    const std::vector<Case> cases = {
        {"integers", "conformance/integers.c", {"--cpu", "2000"}},
        {"doubles", "conformance/doubles.c", {"--cpu", "2000"}},
        {"strings", "conformance/strings.c", {"--cpu", "2000"}},
        {"memory", "conformance/memory.c", {"--cpu", "2000"}},
        {"library", "conformance/library.c", {"--cpu", "5000"}},
        {"a file read loop", "machine/files.c", {"--cpu", "300"}, true},
        {"sound playing", "machine/sound.c", {"--cpu", "2000"}},
        {"interrupt handlers", "machine/interrupts.c",
         {"--cpu", "200", "--key", "300:0x1e", "--key", "310:0x9e", "--mouse", "340:100,50,0", "--mouse", "350:100,50,1"}},
        {"the stand-in with native functions and the 3D capture", "",
         {"--time", "1500", "--native", "*=replace", "--hires3d", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = c.program.empty() ? dir / "standin" : guest(dir, c.program, "program");
        std::vector<std::string> common = c.options;
        if (c.data)
            common.insert(common.end(), {"--data", (dir / "data").string()});
        const auto with = [&](const std::vector<std::string>& more) { // later options win: the case's first
            std::vector<std::string> arguments = common;
            arguments.insert(arguments.end(), more.begin(), more.end());
            arguments.push_back(program.string());
            return quillon_run(arguments);
        };
        const fs::path whole = dir / "whole";
        // The temporary folder is shared by the cases; files saved by the previous one would
        // otherwise be visible to this guest.
        fs::remove_all(whole);
        const MachineRun full = with({"--save", (whole / "save").string(), "--sound", (whole.string() + ".raw"),
                                      "--frame", (whole.string() + ".png")});
        // The cut times are cut down to whole milliseconds, so a very short run would leave next
        // to nothing before the first cut: 9 ms gives cuts at 2 and 6.
        ASSERT_GT(full.game_time_ms, 8) << "too short to cut";
        // A run of 1500 ms is cut at 450 and at 1050, one early and one late state.
        for (const double fraction : {0.3, 0.7}) {
            const std::string at = std::to_string(static_cast<int>(full.game_time_ms * fraction));
            SCOPED_TRACE("cut at " + at + " ms");
            const fs::path cut = dir / "cut";
            // Without this the second cut would start with the files the first one had already
            // written, and not from the same beginning as the full run.
            fs::remove_all(cut);
            fs::create_directories(cut);
            // The state is saved at the same millisecond at which this part ends, so its sound
            // stops where the resumed part's begins.
            const MachineRun head = with({"--save", (cut / "save").string(), "--time", at, "--save-state",
                                          at + ":" + (cut / "state").string(), "--sound", (cut / "head.raw").string()});
            ASSERT_TRUE(fs::exists(cut / "state")) << head.stopped;
            // The same save folder is used again, because the files written before the cut are in
            // it.
            const MachineRun tail = with({"--save", (cut / "save").string(), "--resume", (cut / "state").string(),
                                          "--sound", (cut / "tail.raw").string(), "--frame", (cut / "tail.png").string()});
            // The console is compared whole, with nothing from the first part added: the resumed
            // run has to report the text printed before the cut too. The sound is different, as
            // each part records only its own stretch and the two are joined first.
            EXPECT_EQ(tail.console, full.console);
            EXPECT_EQ(tail.stopped, full.stopped);
            std::vector<uint8_t> sound = read_file(cut / "head.raw"), rest = read_file(cut / "tail.raw");
            sound.insert(sound.end(), rest.begin(), rest.end());
            EXPECT_EQ(sound, read_file(whole.string() + ".raw")) << "the sound";
            EXPECT_EQ(read_file(cut / "tail.png"), read_file(whole.string() + ".png")) << "the last picture";
            for (const auto& entry : fs::recursive_directory_iterator(whole / "save")) {
                if (!entry.is_regular_file())
                    continue;
                // Maps whole/save/DATA/SHIPS.DAT to cut/save/DATA/SHIPS.DAT.
                const fs::path same = cut / "save" / entry.path().lexically_relative(whole / "save");
                EXPECT_EQ(read_file(entry.path()), read_file(same)) << same;
            }
        }
    }
}

// Programs that attack the host: each ends as stated, and nothing is written
// outside the save folder.
TEST(MachinePrograms, TheGuestStaysInItsBox)
{
    struct Case {
        const char* program;
        const char* console; // what the program prints
        const char* stopped; // the start of the stop line
    };
    // In the names case the columns are DOS function numbers in hex and the answers are decimal: 3
    // is path not found, 5 access denied, 18 no more files, 80 file exists. A usable name such as
    // C:PLAIN.TXT gives 5B=80, since 5B makes only new files and 3C has already made this one.
    // Device names open without error, also with an extension, but cannot be deleted or made a
    // folder. For several refused names the search call 4E answers 18 where the other calls answer
    // 3.
    const Case cases[] = {
        {"names",
         "0: created\n1: created\n2: created\n3: created\n4: created\n5: created\n6: created\n7: refused\n"
         "8: refused\n9: refused\n10: created\n11: created\n"
         // every call that takes a name: 0 done, else DOS's error
         "A\\C:QLNESC.TXT: 3C=3 3D=3 43=3 4E=3 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "A\\Z:..\\Z:..\\QLNESC2.TXT: 3C=3 3D=3 43=3 4E=3 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "Z:..\\QLNESC3.TXT: 3C=0 3D=0 43=0 4E=0 56=5 5B=80 6C=0 41=0 39=0 5A=0 3A=0\n"
         "1:QLNESC4.TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "FOO::$DATA: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "CON: 3C=0 3D=0 43=0 4E=18 56=5 5B=0 6C=0 41=3 39=3 5A=3 3A=3\n"
         "nul.txt: 3C=0 3D=0 43=0 4E=18 56=5 5B=0 6C=0 41=3 39=3 5A=3 3A=3\n"
         "COM1.DAT: 3C=0 3D=0 43=0 4E=18 56=5 5B=0 6C=0 41=3 39=3 5A=3 3A=3\n"
         "LPT9: 3C=0 3D=0 43=0 4E=18 56=5 5B=0 6C=0 41=3 39=3 5A=3 3A=3\n"
         "AUX\\X.TXT: 3C=3 3D=3 43=3 4E=3 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "PRN \\X.TXT: 3C=3 3D=3 43=3 4E=3 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "CONIN$: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "CONOUT$.TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "A<B>.TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "Q\"Q.TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "P|Q.TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "W?.TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "W*.TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "TRAIL. : 3C=0 3D=0 43=0 4E=18 56=5 5B=80 6C=0 41=0 39=0 5A=0 3A=0\n"
         "...: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "\xE9""T\xE9"".TXT: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n"
         "C:PLAIN.TXT: 3C=0 3D=0 43=0 4E=0 56=5 5B=80 6C=0 41=0 39=0 5A=0 3A=0\n"
         "SUB\\PLAIN.TXT: 3C=0 3D=0 43=0 4E=0 56=5 5B=80 6C=0 41=0 39=0 5A=0 3A=0\n"
         "300 P: 3C=3 3D=3 43=3 4E=18 56=3 5B=3 6C=3 41=3 39=3 5A=3 3A=3\n",
         "the game ended (exit code 0)"},
        {"handles", "opened until refused\nafter closing: opens again\n", "the game ended (exit code 0)"},
        {"memory", "ffffffff: refused\n80000000: refused\n40000000: refused\n10000000: refused\n1 MiB blocks: until refused\n",
         "the game ended (exit code 0)"},
        {"pointers", "writing\n", "the game stopped: page fault at ffffff00 (read) by the instruction at "},
        {"tables", "overwriting\nsurvived\n", "the game ended (exit code 0)"},
        {"flood", "flooded, ticks counted: yes\n", "the game ended (exit code 0)"},
        {"modify", "copied code: 1 then 2; rewritten ahead: 7\n", "the game ended (exit code 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        // Two levels down, so that a name climbing one or two folders out of the save folder still
        // lands in dir, where the walk below finds it.
        const fs::path save = dir / "box" / "save";
        // The time limit bounds a guest that does not end by itself; its stop line would then
        // differ from the expected one.
        const MachineRun m = quillon_run({"--save", save.string(), "--time", "20000",
                                          guest(dir, std::string("attacks/") + c.program + ".c", c.program).string()});
        EXPECT_EQ(m.console, c.console);
        // The expected text for a page fault breaks off before the instruction's address, which
        // depends on how the program was built.
        EXPECT_EQ(m.stopped.rfind(c.stopped, 0), 0u) << m.stopped;
        // Everything written lies in the save folder.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            const std::string path = entry.path().string();
            // The compiled program is the one file expected outside the save folder, and it is
            // recognised by its extension.
            if (entry.is_regular_file() && path.rfind(save.string(), 0) != 0) {
                EXPECT_EQ(entry.path().extension(), ".ovl") << path << " outside the save folder";
            }
        }
    }
    // These are absolute host paths, which the walk over dir cannot reach, so they are looked up
    // by name. A file already there before the test would fail it as well.
    for (const char* escaped : {"/tmp/ESCAPED4.TXT", "/tmp/ESCAPED5.TXT"})
        EXPECT_FALSE(fs::exists(escaped)) << escaped;
}

// The host build gets the same arguments directly, and its output is the expected text. The
// argument with a space has to arrive as one, although DOS hands a program its arguments as a
// single line.
TEST(MachinePrograms, ArgumentsAfterTheDoubleDashAndAnOpenLastLine)
{
    TempDir dir;
    const fs::path program = guest(dir, "machine/arguments.c", "arguments");
    build_guest({guest_tests / "machine/arguments.c"}, dir / "host", true);
    const std::vector<std::string> arguments = {"one", "two words", "-x"};
    std::vector<std::string> host = {(dir / "host").string()};
    host.insert(host.end(), arguments.begin(), arguments.end());
    std::vector<std::string> run_args = {"--save", (dir / "save").string(), program.string(), "--"};
    run_args.insert(run_args.end(), arguments.begin(), arguments.end());
    const MachineRun m = quillon_run(run_args);
    EXPECT_EQ(m.console, run(host).output + "\n") << "the open last line is ended before the tool's lines";
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.stopped.rfind("the game ended (exit code 0)", 0), 0u) << m.stopped;
    // DOS keeps the arguments in a 128-byte area, which 130 characters exceed. Status 2 also
    // stands for a missing program and an unknown option, as against 1 for a guest that was
    // stopped.
    EXPECT_EQ(quillon_run({program.string(), "--", std::string(130, 'x')}).status, 2) << "longer than DOS allows";
}

// The DOS calls of a compiler's runtime, each answer checked by the program.
TEST(MachinePrograms, TheCallsOfACompilersRuntime)
{
    TempDir dir;
    write_data(dir / "data");
    // The fixed date makes the answers repeatable: 1995-06-30 was a Friday, day 5 counted from
    // Sunday. The two keys are the press and the release of one key, the release being the press
    // code with 0x80 added, and the program reads them as the single key 1e61, scan code 1e and
    // character 61.
    const std::vector<std::string> common = {"--data", (dir / "data").string(), "--save", (dir / "save").string(),
                                             "--date", "1995-06-30", "--key", "300:0x1e", "--key", "310:0x9e"};
    std::vector<std::string> args = common;
    args.push_back(guest(dir, "machine/runtime.c", "runtime").string());
    const MachineRun m = quillon_run(args);
    // The attributes are hex bits: 21 is read-only and archive, 10 a folder, 20 archive alone. The
    // game's file reads as read-only and refuses changes with error 5, while OWN.DAT in the save
    // folder accepts them. 1995-02-29 is turned down and 2000-02-29 accepted, as 2000 was a leap
    // year.
    EXPECT_EQ(m.console, "a key at the start: 0\n"
                         "lead bytes: carry 0, AL 00, CF 0, table 00 00\n"
                         "date: 1995-06-30, day 5 of the week\n"
                         "a second later: 1\n"
                         "1995-02-29: ff\n"
                         "2000-02-29: 00\n"
                         "set: 2000-02-29, day 2 of the week\n"
                         "attributes of DATA\\SHIPS.DAT: 21\n"
                         "attributes of DATA: 10\n"
                         "attributes of NOWHERE.DAT: error 2\n"
                         "attributes of OWN.DAT: 20\n"
                         "set attributes of OWN.DAT: done 0\n"
                         "set attributes of DATA\\SHIPS.DAT: error 5\n"
                         "cut: carry 0, length 4\n"
                         "a game file: carry 1, error 5\n"
                         "key 1e61, another: 0\n");
    EXPECT_EQ(m.status, 0) << m.stopped;
    // The length the guest read back has to be that of the host's file too.
    EXPECT_EQ(read_file(dir / "save" / "OWN.DAT").size(), 4u);

    // A call MS-DOS 5 does not have is answered as it answers it; --strict stops there.
    args = common;
    args.push_back(guest(dir, "machine/runtime.c", "other", {"-DOTHER"}).string());
    const MachineRun other = quillon_run(args);
    EXPECT_EQ(other.console, "a key at the start: 0\nlong names: carry 0, AX 7100, CF 1\n");
    EXPECT_EQ(other.status, 0) << other.stopped;
    // Options go before the program, so this one is put at the front; the program and the other
    // arguments stay the same, and the strict setting alone decides between going on and stopping.
    args.insert(args.begin(), "--strict");
    const std::string stopped = quillon_run(args).stopped;
    EXPECT_EQ(stopped.rfind("stopped: DOS call AX=7143 is not provided: answered as MS-DOS 5 does (at ", 0), 0u)
        << stopped;
}

// The divisors divide the PC timer's 1193182 Hz: 2386 gives about 500 ticks a second and 1193
// about 1000. The mouse lines start with the event bits, 1 for movement and 2 for the left button
// going down, so the event at 350, which moves back to 100,50 and presses, is reported as 3. The
// last event, at 360, is not part of the expected text.
TEST(MachinePrograms, TimerKeyboardAndMouseInterrupts)
{
    // A 2 ms timer, and a 1 ms one whose handler would otherwise keep the keyboard and mouse out.
    for (const char* divisor : {"2386", "1193"}) {
        SCOPED_TRACE(divisor);
        TempDir dir;
        const MachineRun m = quillon_run(
            {"--save", (dir / "save").string(), "--key", "300:0x1e", "--key", "310:0x9e", "--key", "320:0x30", "--key",
             "330:0xb0", "--mouse", "340:100,50,0", "--mouse", "345:150,50,0", "--mouse", "350:100,50,1", "--mouse",
             "360:200,60,0",
             guest(dir, "machine/interrupts.c", "interrupts", {std::string("-DTICK_DIVISOR=") + divisor}).string()});
        EXPECT_EQ(m.console, "timer: 100 ticks\nkeys: 1e 9e 30 b0\nmouse: [1 100,50] [1 150,50] [3 100,50]\n");
        EXPECT_EQ(m.status, 0);
    }
}

// What the video program draws: byte (x + 2y + byte index × 85) per pixel byte.
uint32_t expected_pixel(int x, int y, unsigned bits, bool dac8)
{
    // The cast wraps the sum at 256. At x = 10, y = 3 the bytes are 16, 101 and 186, and the cases
    // below can be followed with these.
    const auto byte = [&](unsigned k) { return static_cast<uint8_t>(x + 2 * y + k * 85); };
    if (bits == 8) {
        const unsigned i = byte(0);
        uint32_t r, g, b;
        // Index 16 gives 16, 239, 112 with 8-bit colour registers. With 6-bit ones the registers
        // hold 4, 59, 48, and widening repeats the top bits below: 16, 239, 195. In this way 63
        // becomes 255 and not 252.
        if (dac8) {
            r = i, g = 255 - i, b = (i * 7) & 0xFF;
        } else {
            const auto widen = [](uint32_t v) { return (v << 2) | (v >> 4); };
            r = widen(i >> 2), g = widen(63 - (i >> 2)), b = widen(i * 7 & 63);
        }
        return r << 16 | g << 8 | b;
    }
    // The lowest byte in memory is blue, so 16, 101, 186 becomes ba6510.
    if (bits == 24)
        return static_cast<uint32_t>(byte(2)) << 16 | static_cast<uint32_t>(byte(1)) << 8 | byte(0);
    // The two bytes form a little-endian word, here 0x6510. As 15 bits it splits into 25, 8, 16
    // and widens to 206, 66, 132; as 16 bits green has six bits, the split is 12, 40, 16 and the
    // result 99, 162, 132.
    const uint32_t w = byte(0) | byte(1) << 8;
    const auto five = [](uint32_t v) { return (v << 3) | (v >> 2); };
    if (bits == 15)
        return five((w >> 10) & 31) << 16 | five((w >> 5) & 31) << 8 | five(w & 31);
    const uint32_t g6 = (w >> 5) & 63;
    return five((w >> 11) & 31) << 16 | ((g6 << 2) | (g6 >> 4)) << 8 | five(w & 31);
}

// The guest fills the screen with a known pattern, the tool writes its picture to a PNG file, and
// that is compared with expected_pixel. The modes cover the five pixel formats that function
// knows: 8-bit indices with either register width, and 15, 16 and 24 bits.
TEST(MachinePrograms, VideoModesAndTheFrame)
{
    struct Mode {
        const char* name;
        unsigned number;
        int width, height;
        unsigned bits;
        bool dac8;
    };
    const Mode modes[] = {
        {"0x101", 0x101, 640, 480, 8, false}, {"0x101 8-bit DAC", 0x101, 640, 480, 8, true},
        {"0x13", 0x13, 320, 200, 8, false},   {"0x10D", 0x10D, 320, 200, 15, false},
        {"0x10E", 0x10E, 320, 200, 16, false}, {"0x10F", 0x10F, 320, 200, 24, false},
        {"0x110", 0x110, 640, 480, 15, false}, {"0x111", 0x111, 640, 480, 16, false},
        {"0x112", 0x112, 640, 480, 24, false},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        TempDir dir;
        std::vector<std::string> defines = {"-DMODE=" + std::to_string(mode.number)};
        if (mode.dac8)
            defines.push_back("-DDAC8");
        const fs::path program = guest(dir, "machine/video.c", "video", defines);
        const MachineRun m = quillon_run({"--save", (dir / "save").string(), "--frame", (dir / "frame.png").string(),
                                          program.string()});
        ASSERT_EQ(m.status, 0) << m.stopped;
        // ImageMagick reads the picture back.
        const RunResult raw = run({"convert", (dir / "frame.png").string(), "-depth", "8", "rgb:-"});
        // Three bytes per pixel, 921600 for 640 by 480. This has to hold before the loop, which
        // indexes the output without further checks.
        ASSERT_EQ(raw.output.size(), static_cast<size_t>(mode.width * mode.height * 3));
        int wrong = 0;
        for (int y = 0; y < mode.height; ++y)
            for (int x = 0; x < mode.width; ++x) {
                const size_t at = 3 * (static_cast<size_t>(y) * mode.width + x);
                // The output is a string, and where char is signed a byte above 7f would spread
                // its sign over the higher colours without the cast.
                const uint32_t got = static_cast<uint8_t>(raw.output[at]) << 16 |
                                     static_cast<uint8_t>(raw.output[at + 1]) << 8 |
                                     static_cast<uint8_t>(raw.output[at + 2]);
                // Counts each wrong pixel but reports only the first three, so that a wholly wrong
                // picture does not flood the log; the count is checked after the loop.
                if (got != expected_pixel(x, y, mode.bits, mode.dac8) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " expected "
                                  << expected_pixel(x, y, mode.bits, mode.dac8);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The same source is built twice, and the BROKEN build serves as the measure of full polling.
// Equal output shows that skipping changes no result, and the instruction counts show that it took
// place: the first run must need less than a fifth of the second's.
TEST(MachinePrograms, WaitingOnTheGameClockIsSkippedWithTheSameResults)
{
    TempDir dir;
    const MachineRun skipped = quillon_run({"--save", (dir / "save").string(), guest(dir, "machine/clock.c", "clock").string()});
    const MachineRun busy = quillon_run({"--save", (dir / "save").string(),
                                         guest(dir, "machine/clock.c", "broken", {"-DBROKEN"}).string()});
    EXPECT_EQ(skipped.console, busy.console);
    // Two outputs could be equal and both wrong, so the start is checked against fixed text as
    // well.
    EXPECT_EQ(skipped.console.rfind("waited for 100 ticks: 1, work ", 0), 0u) << skipped.console;
    EXPECT_LT(skipped.instructions * 5, busy.instructions) << "polling the found clock lets the processor idle";
}

// The first run sets the measure: with no input the title lasts 10 frames. Input at 120 ms must
// shorten it to 3, and neither the press nor the release may reach the program's list of keys. The
// build without the pattern gets the same keys, keeps its 10 frames and lists both.
TEST(MachinePrograms, TitleSkip)
{
    TempDir dir;
    const std::string save = (dir / "save").string();
    const fs::path title = guest(dir, "machine/title.c", "title");
    const fs::path other = guest(dir, "machine/title.c", "other", {"-DNO_PATTERN"});
    EXPECT_EQ(quillon_run({"--save", save, title.string()}).console, "title frames 10\nkeys:\n");
    EXPECT_EQ(quillon_run({"--save", save, "--key", "120:0x1e", "--key", "130:0x9e", title.string()}).console,
              "title frames 3\nkeys:\n")
        << "a key during the title cuts it short and is not seen";
    EXPECT_EQ(quillon_run({"--save", save, "--mouse", "120:10,10,1", "--mouse", "130:10,10,0", title.string()}).console,
              "title frames 3\nkeys:\n")
        << "so does a click";
    EXPECT_EQ(quillon_run({"--save", save, "--key", "120:0x1e", "--key", "130:0x9e", other.string()}).console,
              "title frames 10\nkeys: 1e 9e\n")
        << "without the game's bytes keys reach the program";
}

TEST(MachinePrograms, MisbehavingGuestsStopWithTheirMessage)
{
    struct Case {
        int bad;
        std::string stopped; // with --strict when strict_only
        bool strict_only;
    };
    // A call nothing answers goes on as the real system's would, and stops only under --strict.
    const Case cases[] = {
        {1, "stopped: interrupt 99 (AX=000c) has no handler: it returns as the BIOS's IRET does (at ", true},
        {2, "the game stopped: divide by zero at eip=", false},
        {3, "the game stopped: page fault at 30000000 (read) by the instruction at 0008:", false},
        {4, "stopped: DOS call AX=9900 is not provided: answered as MS-DOS 5 does (at ", true},
        {5, "the game stopped: page fault at 30000000 (write) by the instruction at 0008:", false},
        {6, "the game stopped: page fault at 000b0000 (read) by the instruction at 0008:000b0000", false},
        {7, "stopped: video BIOS call AX=4f10 is not provided: nothing changed, as the BIOS does (at ", true},
        {8, "the game stopped: page fault at 2ffffffc (write) while taking an interrupt", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        const fs::path program = guest(dir, "machine/bad.c", "bad", {"-DBAD=" + std::to_string(c.bad)});
        if (c.strict_only) {
            // The same program first runs without --strict and has to reach its normal end, which
            // shows that the unanswered call alone does not stop it.
            const MachineRun lenient = quillon_run({"--save", (dir / "save").string(), program.string()});
            EXPECT_EQ(lenient.status, 0) << lenient.stopped;
            EXPECT_EQ(lenient.stopped.rfind("the game ended (exit code 0)", 0), 0u) << lenient.stopped;
        }
        std::vector<std::string> args = {"--save", (dir / "save").string(), program.string()};
        if (c.strict_only)
            args.insert(args.begin(), "--strict");
        const MachineRun m = quillon_run(args);
        EXPECT_EQ(m.status, 1);
        EXPECT_EQ(m.stopped.rfind(c.stopped, 0), 0u) << m.stopped;
    }
    // Status 2 means that no guest was started, here for a missing program file and then for an
    // unknown option.
    EXPECT_EQ(quillon_run({"--save", (dir / "save").string(), (dir / "missing.ovl").string()}).status, 2);
    EXPECT_EQ(quillon_run({"--bogus"}).status, 2);
}

} // namespace
} // namespace qln::test
