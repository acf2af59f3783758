/*
 * Checks how quillon.ini is read, changed and described, using real files in temporary folders.
 * Reading turns text into a Settings value plus a list of problems, one for each refused line, and
 * a refused line leaves the value in effect before it. Writing goes the other way: it changes the
 * Settings in memory and one line of the file, and returns an empty string or the reason it
 * failed. Reading and writing differ on numbers out of range, which reading brings into range and
 * writing refuses. The last tests hold the README and the lists of choices to the same settings.
 */
#include "app/settings.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include "dos/files/whole_file.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>

namespace qln {
namespace {

// Reads the text through a real file, because problems quote the name quillon.ini. The folder
// lives only for this call; the returned Settings does not depend on it.
Settings from(const std::string& text)
{
    test::TempDir dir;
    test::write_file(dir / "quillon.ini", text);
    return read_settings(dir / "quillon.ini");
}

TEST(Settings, Defaults)
{
    test::TempDir dir;
    // A file that does not exist is no error here: it gives the defaults.
    const Settings s = read_settings(dir / "missing.ini");
    EXPECT_EQ(s.cpu_speed, 30000);
    EXPECT_TRUE(s.cpu_auto);
    EXPECT_TRUE(s.skip_title);
    // -1 stands for auto, the value that hires3d=auto gives back below.
    EXPECT_EQ(s.hires3d, -1);
    EXPECT_FALSE(s.smooth3d);
    EXPECT_EQ(s.scaling, Scaling::sharp);
    EXPECT_TRUE(s.native_modes.empty());
    EXPECT_TRUE(s.game.empty());
    EXPECT_EQ(s.fast_forward, 4);
    EXPECT_EQ(s.fast_forward_key, "Grave");
}

TEST(Settings, LinesAndTheirEffects)
{
    // The text is one whole file, and the check looks only at the fields that text should affect.
    struct Case {
        std::string text;
        std::function<void(const Settings&)> check;
    };
    // Numbers outside a range are moved to its nearest end: cpu=900000 becomes 500000 and
    // hires3d=9 becomes 6. hires3d=1 becomes 0, as does -4. Two lines for one setting show which
    // survives: a valid later line wins, a refused one leaves the earlier value, so smooth3d=maybe
    // after smooth3d=on stays on.
    const Case cases[] = {
        {"game=/games/trek \r\r \n", [](const Settings& s) { EXPECT_EQ(s.game, "/games/trek"); }},
        {"  cpu=20000\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 20000) << "blanks before the name"; }},
        {"\tvolume = 50  \r\n", [](const Settings& s) { EXPECT_EQ(s.volume, 50) << "blanks around '='"; }},
        {"fast_forward_key =  Right Ctrl \n", [](const Settings& s) { EXPECT_EQ(s.fast_forward_key, "Right Ctrl"); }},
        {"# volume=10\n; volume=20\n\n   \n", [](const Settings& s) {
             EXPECT_EQ(s.volume, 100) << "comments";
             // Blank lines and both comment signs are skipped silently, without a problem for the
             // user to read.
             EXPECT_TRUE(s.problems.empty());
         }},
        {"cpu=1000\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 5000); EXPECT_FALSE(s.cpu_auto); }},
        {"cpu=900000\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 500000); }},
        {"cpu=fast\n", [](const Settings& s) { EXPECT_TRUE(s.cpu_auto) << "a word is refused, not read as 0"; }},
        {"cpu=40000\ncpu=auto\n", [](const Settings& s) { EXPECT_EQ(s.cpu_speed, 40000); EXPECT_FALSE(s.cpu_auto); }},
        {"hires3d=1\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, 0); }},
        {"hires3d=9\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, 6); }},
        {"hires3d=-4\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, 0); }},
        {"hires3d=3\nhires3d=auto\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, -1); }},
        {"smooth3d=on\n", [](const Settings& s) { EXPECT_TRUE(s.smooth3d); }},
        {"smooth3d=on\nsmooth3d=maybe\n", [](const Settings& s) { EXPECT_TRUE(s.smooth3d); }},
        {"smooth3d=true\nfullscreen=on\nskip_title=off\n",
         [](const Settings& s) {
             EXPECT_TRUE(s.smooth3d);
             EXPECT_TRUE(s.fullscreen);
             EXPECT_FALSE(s.skip_title);
         }},
        {"hires3d=on\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, -1); }},
        {"hires3d=3\nhires3d=off\n", [](const Settings& s) { EXPECT_EQ(s.hires3d, 0); }},
        {"renderer=sdl\nrenderer=vulkan\n", [](const Settings& s) { EXPECT_FALSE(s.opengl); }},
        {"scaling=integer\n", [](const Settings& s) { EXPECT_EQ(s.scaling, Scaling::integer); }},
        {"scaling=smooth\nscaling=blurry\n", [](const Settings& s) { EXPECT_EQ(s.scaling, Scaling::smooth); }},
        {"scaling=nearest \n", [](const Settings& s) { EXPECT_EQ(s.scaling, Scaling::nearest); }},
        {"skip_title=0\n", [](const Settings& s) { EXPECT_FALSE(s.skip_title); }},
        {"skip_title=0 \nskip_title=1x\n", [](const Settings& s) { EXPECT_FALSE(s.skip_title); }},
        {"native.Random=shadow\nnative=replace\nnativefoo=shadow\n",
         [](const Settings& s) {
             // The part after "native." is the key of the map, its case kept; plain native goes
             // under "*".
             EXPECT_EQ(s.native_modes.at("Random"), dos::ShadowMode::Shadow);
             EXPECT_EQ(s.native_modes.at("*"), dos::ShadowMode::Replace);
             EXPECT_EQ(s.native_modes.size(), 2u);
             // nativefoo lacks the dot, so it must not pass as native or as a name under it.
             EXPECT_EQ(s.problems, std::vector<std::string>{"quillon.ini line 3: nativefoo is no setting Quillon has; ignored"});
         }},
        {"native=replace\nnative=on\nnative.F=shadow\nnative.F=fast\n",
         [](const Settings& s) {
             // The refused second line must neither erase the entry nor reset it to off, for "*"
             // and for a named entry alike.
             EXPECT_EQ(s.native_modes.at("*"), dos::ShadowMode::Replace);
             EXPECT_EQ(s.native_modes.at("F"), dos::ShadowMode::Shadow);
         }},
        {"data=/a\ndata=/b\nprogram=/p.ovl\n",
         [](const Settings& s) {
             // data is the exception to the last line winning: repeated lines add folders, in file
             // order.
             ASSERT_EQ(s.data_folders.size(), 2u);
             EXPECT_EQ(s.data_folders[1], "/b");
             EXPECT_EQ(s.program, "/p.ovl");
         }},
        {"fast_forward=8\nfast_forward_key=Right Ctrl\n",
         [](const Settings& s) {
             EXPECT_EQ(s.fast_forward, 8);
             EXPECT_EQ(s.fast_forward_key, "Right Ctrl");
         }},
        {"fast_forward=max\n", [](const Settings& s) { EXPECT_EQ(s.fast_forward, 0); }},
        {"fast_forward=1\n", [](const Settings& s) { EXPECT_EQ(s.fast_forward, 2) << "out of range is brought in"; }},
        {"fast_forward=40\n", [](const Settings& s) { EXPECT_EQ(s.fast_forward, 16); }},
        {"fast_forward=6\nfast_forward=quick\nfast_forward_key=\n",
         [](const Settings& s) {
             EXPECT_EQ(s.fast_forward, 6);
             // An empty value is refused like a bad word, so the default key stays, and it counts
             // as the second problem.
             EXPECT_EQ(s.fast_forward_key, "Grave");
             EXPECT_EQ(s.problems.size(), 2u);
         }},
        {std::string(100000, 'x'), [](const Settings& s) {
             // The quoted line is shortened to 57 characters and three dots, 60 in all, so a huge
             // line cannot make a huge message.
             EXPECT_EQ(s.problems, std::vector<std::string>{"quillon.ini line 1: " + std::string(57, 'x') +
                                                             "... is no setting (a line is name=value); ignored"});
         }},
    };
    for (const Case& c : cases) {
        // The last case is 100000 characters long; the trace shows only its start.
        SCOPED_TRACE(c.text.substr(0, 60));
        c.check(from(c.text));
    }
}

TEST(Settings, BadValuesAreNamedWithTheirLineAndWhatIsKept)
{
    const Settings s = from("game=/g\r\n# comment\r\ncpu=Auto\r\nvolume=fifty\nhires3d=on\nnative.F=fast\nscaling=blurry\n"
                            "[video]\nvolum=50\nfullscreen\n");
    const std::vector<std::string> expected = {
        "quillon.ini line 3: cpu=Auto is not a setting value (auto, or 5000 to 500000); keeping auto",
        "quillon.ini line 4: volume=fifty is not a setting value (0 to 100); keeping 100",
        "quillon.ini line 6: native.F=fast is not a setting value (off, shadow or replace); keeping off",
        "quillon.ini line 7: scaling=blurry is not a setting value (sharp, nearest, smooth or integer); keeping sharp",
        "quillon.ini line 8: [video] is no setting: quillon.ini has no sections; ignored",
        "quillon.ini line 9: volum is no setting Quillon has; ignored",
        "quillon.ini line 10: fullscreen is no setting (a line is name=value); ignored",
    };
    EXPECT_EQ(s.problems, expected);
    EXPECT_TRUE(s.cpu_auto);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.hires3d, -1);
}

TEST(Settings, WriteSettingKeepsEveryOtherLine)
{
    struct Case {
        const char* name;
        std::string before, key, value, after;
    };
    // When a key stands twice the last line is edited, since that is the one reading obeys;
    // editing the first would change nothing. A replaced line keeps its own ending but loses the
    // blanks around the name and value. A new line takes the file's CRLF or LF, and a last line
    // without an ending gets one first, so "; note" does not swallow volume=40.
    const Case cases[] = {
        {"replaced in place, its ending kept", "game=/g\r\n# my comment \r\nscaling=nearest\r\ncpu=40000\r\n", "scaling",
         "integer", "game=/g\r\n# my comment \r\nscaling=integer\r\ncpu=40000\r\n"},
        {"the last of two lines", "scaling=smooth\nscaling=nearest\n", "scaling", "sharp",
         "scaling=smooth\nscaling=sharp\n"},
        {"added at the end", "game=/g\n; note", "volume", "40", "game=/g\n; note\nvolume=40\n"},
        {"a number and auto are one key", "cpu=40000\n", "cpu", "auto", "cpu=auto\n"},
        {"blanks around '=' are the key's line", "# v\n  volume = 50  \r\n", "volume", "40", "# v\nvolume=40\r\n"},
        {"a new file", "", "fullscreen", "1", "fullscreen=1\n"},
        {"another key's prefix is another key", "native.rand=replace\n", "native", "off",
         "native.rand=replace\nnative=off\n"},
        // The first start, and "choose again", edit the game's line the same way.
        {"the game's place, CRLF with comments", "# mine\r\ngame=/old\r\ncpu=40000 \r\ngame=/older\r\n; end\r\n",
         "game", "/new place", "# mine\r\ngame=/old\r\ncpu=40000 \r\ngame=/new place\r\n; end\r\n"},
        {"the game's place, new in a CRLF file", "# mine\r\nscaling=smooth\r\n", "game", "/new place",
         "# mine\r\nscaling=smooth\r\ngame=/new place\r\n"},
        {"the game's place in a new file", "", "game", "/new place", "game=/new place\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // An empty "before" leaves the file out altogether, so those cases also test creating it.
        if (!c.before.empty())
            test::write_file(dir / "quillon.ini", c.before);
        Settings s = read_settings(dir / "quillon.ini");
        // write_setting refuses the key game, as the next test shows. The game's place has its own
        // function, which takes the value from the Settings.
        if (c.key == "game") {
            s.game = c.value;
            EXPECT_EQ(save_game_place(dir / "quillon.ini", s), "");
        } else {
            EXPECT_EQ(write_setting(dir / "quillon.ini", s, c.key, c.value), "");
        }
        const std::vector<uint8_t> bytes = test::read_file(dir / "quillon.ini");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.after);
        // No .part file may be left beside the finished one.
        EXPECT_FALSE(std::filesystem::exists(dir / "quillon.ini.part"));
        // What was written is what a fresh read gives.
        const Settings again = read_settings(dir / "quillon.ini");
        // s was changed in memory by the write, while again comes from the file alone.
        EXPECT_EQ(s.scaling, again.scaling);
        EXPECT_EQ(s.cpu_auto, again.cpu_auto);
        EXPECT_EQ(s.volume, again.volume);
        EXPECT_EQ(s.fullscreen, again.fullscreen);
        EXPECT_EQ(s.game, again.game);
    }
}

TEST(Settings, BadValuesAreNeverWritten)
{
    // Several of these would be accepted or brought into range when read from the file: hires3d=7
    // would become 6. Here they are errors. hires3d=-1 is refused too, although auto is stored as
    // -1: the text must say auto.
    const std::pair<const char*, const char*> bad[] = {
        {"scaling", "blurry"}, {"hires3d", "1"},  {"hires3d", "7"},         {"volume", "101"}, {"volume", "-1"},
        {"cpu", "4999"},       {"cpu", "12abc"},  {"gamepad_speed", "0"},   {"fullscreen", "yes"},
        {"native", "on"},      {"game", "/x"},    {"renderer", "vulkan"},  {"smooth3d", "yes"},
        {"cpu", "Auto"},       {"hires3d", "-1"}, {"volume", ""},
    };
    test::TempDir dir;
    const std::string before = "game=/g\nscaling=nearest\n";
    test::write_file(dir / "quillon.ini", before);
    Settings s = read_settings(dir / "quillon.ini");
    for (const auto& [key, value] : bad) {
        EXPECT_NE(write_setting(dir / "quillon.ini", s, key, value), "") << key << "=" << value;
        // setting_problem gives the same verdict without touching a file or a Settings.
        EXPECT_NE(setting_problem(key, value), "");
    }
    // After all the refusals the file must match byte for byte, and the Settings must still hold
    // what was read.
    const std::vector<uint8_t> bytes = test::read_file(dir / "quillon.ini");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), before);
    EXPECT_EQ(s.scaling, Scaling::nearest);
    EXPECT_EQ(s.volume, 100);
    // Both ends of a range belong to it: cpu takes 500000 and volume takes 0. The first pair
    // spells out its type because the braced ones after it cannot be deduced on their own.
    for (const auto& [key, value] : {std::pair{"hires3d", "auto"}, {"hires3d", "0"}, {"cpu", "500000"}, {"volume", "0"},
                                     {"smooth3d", "on"}, {"smooth3d", "1"}, {"fullscreen", "true"}})
        EXPECT_EQ(setting_problem(key, value), "") << key << "=" << value;
}

// A change the file cannot keep still applies for this run, and the file is as it was.
TEST(Settings, AFileThatCannotBeChangedIsLeftAsItWas)
{
    const std::string before = "game=/g\r\n# mine\r\nvolume=80\r\n";
#ifdef QLN_TEST_HOOKS
    {
        SCOPED_TRACE("a full disk");
        test::TempDir dir;
        test::write_file(dir / "quillon.ini", before);
        Settings s = read_settings(dir / "quillon.ini");
        // The write has to break off part way, so that a version writing straight into quillon.ini
        // would damage it and fail the comparison below.
        dos::fail_whole_file_writes_after(3);
        const std::string problem = write_setting(dir / "quillon.ini", s, "volume", "40");
        // Switched off before the checks, so that later writes in this process succeed again.
        dos::fail_whole_file_writes_after(-1);
        EXPECT_NE(problem.find("No space left on device"), std::string::npos) << problem;
        // The change holds in memory even though the file refused it.
        EXPECT_EQ(s.volume, 40);
        const std::vector<uint8_t> bytes = test::read_file(dir / "quillon.ini");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "quillon.ini.part"));
    }
#endif
#ifndef _WIN32
    {
        SCOPED_TRACE("a file that cannot be read");
        test::TempDir dir;
        test::write_file(dir / "quillon.ini", before);
        // Root reads whatever the permissions say: the check runs as nobody then.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        // Write permission without read permission: the file could be overwritten, but its other
        // lines are unknown and would be lost. Others get it as well, because the child may run as
        // a user who does not own the file.
        std::filesystem::permissions(dir / "quillon.ini", std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::others_write);
        // Giving up root cannot be undone, so it happens in a child process and the test program
        // keeps its rights.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: after setuid the process would no longer be allowed to change
            // it. Exit code 3 tells this failure from a failed check, which gives 1.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(3);
            Settings s = read_settings(dir / "quillon.ini");
            const std::string problem = write_setting(dir / "quillon.ini", s, "volume", "40");
            // Three things must hold: the read noted that the file is unreadable, the new volume
            // applies in memory, and the reason starts with the file's name.
            const bool good = !s.unreadable.empty() && s.volume == 40 &&
                              problem.find("quillon.ini cannot be read") == 0;
            // A failed EXPECT in the child would not reach the parent, so the exit code carries
            // the result. _exit also skips destructors, which leaves the folder for the parent to
            // use.
            _exit(good ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Read permission is added back so that the parent can compare the bytes even when it is
        // not root.
        std::filesystem::permissions(dir / "quillon.ini", std::filesystem::perms::owner_read,
                                     std::filesystem::perm_options::add);
        const std::vector<uint8_t> bytes = test::read_file(dir / "quillon.ini");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), before);
    }
#endif
}

#ifndef _WIN32 // the sources' folder is a Linux path
// The README lists every setting as the table says it.
TEST(Settings, TheReadmeListsEverySetting)
{
    const std::vector<uint8_t> bytes = test::read_file(std::filesystem::path(QLN_SOURCE_DIR) / "README.md");
    const std::string readme(bytes.begin(), bytes.end());
    const std::string list = describe_settings();
    // Each pass takes the text up to the next newline: "ab\ncd\n" gives "ab" from 0 to 2, then
    // "cd" from 3 to 5, and the search from 6 ends the loop. Text after the last newline would not
    // be checked.
    for (size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = list.substr(start, end - start);
        // The newlines on both sides demand a whole line, so a longer README line that merely
        // contains this text does not count.
        EXPECT_NE(readme.find("\n" + line + "\n"), std::string::npos) << line;
    }
}
#endif

// Every value the menu offers is one the setting takes, and reads back as itself.
TEST(Settings, TheMenusChoicesAreTheSettingsValues)
{
    for (const char* key : {"scaling", "hires3d", "renderer", "native", "texture_filter", "fast_forward"}) {
        SCOPED_TRACE(key);
        // With no choices the loop below would pass without checking anything.
        ASSERT_FALSE(setting_choices(key).empty());
        for (const SettingChoice& choice : setting_choices(key)) {
            // A new folder and default Settings for each choice keep one from hiding the failure
            // of another.
            test::TempDir dir;
            Settings s;
            EXPECT_EQ(write_setting(dir / "quillon.ini", s, key, choice.value), "") << choice.value;
            // The value must come back in the same spelling, not merely as an equivalent one.
            EXPECT_EQ(setting_value(s, key), choice.value);
        }
    }
    // volume takes any number from 0 to 100, so it has no list of choices.
    EXPECT_TRUE(setting_choices("volume").empty());
}

} // namespace
} // namespace qln
