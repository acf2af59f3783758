// DOS's reading of a path: what lands below the save folder, what DOS
// refuses, and which names are devices wherever they stand.
#include "dos/dos_names.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

// The cases pin how the walk treats each component. In A\..\..\B\.\C.TXT the first ".." takes A
// away, the second finds nothing left and is dropped, "." adds nothing, and B/C.TXT remains. A
// colon passes only straight after a leading drive letter.
TEST(DosNames, PathsBelowTheSaveFolder)
{
    struct Case {
        const char* name;
        const char* parts; // joined by '/'; "refused" when DOS refuses the name
    };
    // In "\xE9T\xE9" the T also ends the first hex escape, which would otherwise swallow any hex
    // digit that followed it.
    const Case cases[] = {
        {"GAME.SAV", "GAME.SAV"},
        {"C:\\SAVE\\GAME.SAV", "SAVE/GAME.SAV"},
        {"c:save/game.sav", "save/game.sav"},
        {"..\\..\\UP.TXT", "UP.TXT"},
        {"A\\..\\..\\B\\.\\C.TXT", "B/C.TXT"},
        {"", ""},
        {"TRAIL. ", "TRAIL"},
        {"A\\C:ESCAPE.TXT", "refused"},
        {"A\\Z:..\\Z:..\\ESCAPE.TXT", "refused"},
        {"1:ESCAPE.TXT", "refused"},
        {"FILE.TXT:STREAM", "refused"},
        {"CON\\FILE.TXT", "refused"},
        {"SUB\\NUL.TXT", "refused"},
        {"COM9", "refused"},
        {"lpt1.doc", "refused"},
        {"CONOUT$", "refused"},
        {"A<B", "refused"},
        {"A|B", "refused"},
        {"A\"B", "refused"},
        {"W*.TXT", "refused"},
        {"W?.TXT", "refused"},
        {"TAB\tNAME", "refused"},
        {"\xE9T\xE9", "refused"},
        {"...", "refused"},
        {"COM10.TXT", "COM10.TXT"},
        {"CONSOLE.TXT", "CONSOLE.TXT"},
    };
    for (const Case& c : cases) {
        const auto parts = path_parts(c.name);
        // An empty list and a refusal must stay apart: "" yields a list with no parts and joins to
        // "", while "refused" appears only when there is no list at all.
        std::string joined = parts ? "" : "refused";
        if (parts)
            for (const std::string& part : *parts)
                joined += (joined.empty() ? "" : "/") + part;
        EXPECT_EQ(joined, c.parts) << c.name;
    }
    // The boundary for one component: 255 characters pass, 256 are refused.
    EXPECT_TRUE(path_parts(std::string(255, 'L')));
    EXPECT_FALSE(path_parts(std::string(256, 'L')));
}

TEST(DosNames, DevicesWhateverTheFolderAndExtension)
{
    struct Case {
        const char* name;
        DosDevice device;
    };
    // Only the last component decides here: "NUL \X" is no device because X ends it, although
    // path_parts refuses a device name standing as a folder. The port names need one digit from 1
    // to 9, so COM0 and a bare LPT are ordinary names.
    const Case cases[] = {
        {"CON", DosDevice::console},   {"con.txt", DosDevice::console}, {"C:\\SUB\\CON", DosDevice::console},
        {"NUL", DosDevice::null},      {"CLOCK$", DosDevice::null},     {"AUX", DosDevice::aux},
        {"COM1.DAT", DosDevice::aux},  {"PRN", DosDevice::printer},     {"LPT9", DosDevice::printer},
        {"NUL \\X", DosDevice::none},  {"COM0", DosDevice::none},       {"LPT", DosDevice::none},
        {"CONFIG.SYS", DosDevice::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device_named(c.name), c.device) << c.name;
}

} // namespace
} // namespace qln::dos
