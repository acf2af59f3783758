// Finding the game in folders, drive roots and CD images; lookups by name.
#include "dos/files/game_files.h"

#include "tests/dos/files/cd_images.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

namespace fs = std::filesystem;
using test::IsoTool;
using test::TempDir;
using test::write_file;

// Reads a whole file through the lookup under test. A null open gives "<missing>", so a failed
// lookup can't pass for an empty file.
std::string content(const GameFiles& files, const std::string& name)
{
    auto f = files.open(name);
    if (!f)
        return "<missing>";
    std::string out(static_cast<size_t>(f->size()), '\0');
    // A short read shrinks the string to the bytes that arrived, so it shows up as a mismatch
    // instead of trailing zeros.
    out.resize(f->read(out.data(), out.size()));
    return out;
}

// A CD like the game's: the data archive and the installer holding STTNG.OVL.
void make_cd_tree(const fs::path& tree, const std::string& program = "the program")
{
    // zip writes straight into this folder, so it has to exist first.
    fs::create_directories(tree);
    TempDir scratch;
    write_file(scratch / "STTNG.OVL", program);
    write_file(scratch / "SETUP.CFG", "cfg");
    // STTNG.OVL reaches the tree only inside this archive, so a test that finds the program has to
    // get it out of STTNGINS.ZIP. Naming the entries keeps other scratch files out of it.
    test::run_ok({"zip", "-q", "-X", (tree / "STTNGINS.ZIP").string(), "STTNG.OVL", "SETUP.CFG"}, scratch.path().string());
    write_file(scratch / "GAME.DAT", std::string(4000, 'g'));
    test::run_ok({"zip", "-q", "-X", (tree / "STTNG.ZIP").string(), "GAME.DAT"}, scratch.path().string());
}

TEST(NormalizeName, FollowsTheKeyRules)
{
    // A key has no drive letter, no leading slashes or "./", forward slashes only and lower-case
    // ASCII letters. Bytes above ASCII pass unchanged, a lone "." stays because no slash follows
    // it, and ".." is not resolved. An input with nothing left, such as "c:", gives an empty key.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\STTNG\\Bridge.RM", "sttng/bridge.rm"},
        {".\\STTNG.OVL", "sttng.ovl"},
        {"././a", "a"},
        {"//x/Y", "x/y"},
        {"/", ""},
        {".", "."},
        {"c:", ""},
        {"A\xC3\x89.TXT", "a\xC3\x89.txt"},
        {"../up", "../up"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(normalize_name(in), out) << in;
}

TEST(Detect, InstalledFolder)
{
    TempDir dir;
    test::make_game_tree(dir.path());
    std::string message;
    auto files = GameFiles::detect(dir.path(), message);
    ASSERT_TRUE(files) << message;
    // There is no "STTNG.DIR made from" suffix here: the tree brings its own STTNG.DIR, so none is
    // built from STTNG.ZIP.
    EXPECT_EQ(message, "folder " + dir.path().string());
    EXPECT_EQ(files->description(), message);
    for (const char* name : {"C:\\STTNG.OVL", "./sttng.ovl", "/STTNG.OVL"})
        EXPECT_TRUE(files->exists(name)) << name;
    EXPECT_EQ(content(*files, "sttng.dir"), "an index") << "the folder's own STTNG.DIR stays";
    EXPECT_EQ(files->entries().at("sttng.ovl").kind, GameFiles::Entry::Kind::Disk);
    EXPECT_EQ(files->entries().at("sttng.ovl").size, 5000);
}

TEST(Detect, DriveRootWithTheArchives)
{
    TempDir dir;
    make_cd_tree(dir.path());
    std::string message;
    auto files = GameFiles::detect(dir.path(), message);
    ASSERT_TRUE(files) << message;
    EXPECT_EQ(message, "folder " + dir.path().string() + " + STTNG.DIR made from STTNG.ZIP");
    // The program comes out of STTNGINS.ZIP and has no host file of its own, hence the InMemory
    // kind. read_program must still return its bytes like those of a plain file.
    EXPECT_EQ(files->entries().at("sttng.ovl").kind, GameFiles::Entry::Kind::InMemory);
    const auto program = files->read_program();
    EXPECT_EQ(std::string(program.begin(), program.end()), "the program");
}

TEST(Detect, FolderHoldingOnlyTheImage)
{
    // Images from both tools must give the same result.
    for (IsoTool tool : {IsoTool::Xorriso, IsoTool::Genisoimage}) {
        TempDir dir;
        make_cd_tree(dir / "cd");
        // The image sits in a subfolder, so detection has to look below the chosen folder. The
        // message still shows just the image's file name, without "images".
        fs::create_directories(dir / "p" / "images");
        test::make_iso(tool, dir / "cd", dir / "p" / "images" / "Trek.ISO");
        // A file that is no image must not stop the search or appear in the message.
        write_file(dir / "p" / "notes.dat", "not an image at all");
        std::string message;
        auto files = GameFiles::detect(dir / "p", message);
        ASSERT_TRUE(files) << message;
        EXPECT_EQ(message, "folder " + (dir / "p").string() + " + CD image Trek.ISO + STTNG.DIR made from STTNG.ZIP");
        // setup.cfg exists only within STTNGINS.ZIP, so this passes through two layers: the image,
        // then the archive inside it.
        EXPECT_EQ(content(*files, "setup.cfg"), "cfg");
        EXPECT_EQ(files->entries().at("sttng.zip").kind, GameFiles::Entry::Kind::Image);
    }
}

TEST(Detect, CueSheetIsTriedBeforeItsBin)
{
    TempDir dir;
    make_cd_tree(dir / "cd");
    test::make_iso(IsoTool::Xorriso, dir / "cd", dir / "plain.iso");
    fs::create_directory(dir / "p");
    test::make_raw(dir / "plain.iso", test::RawLayout::Mode1_2352, dir / "p" / "a.bin");
    // By name a.bin sorts before z.cue, so finding z.cue in the message shows that the cue sheet
    // is preferred by its type and not by its place in the listing.
    write_file(dir / "p" / "z.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n");
    std::string message;
    auto files = GameFiles::detect(dir / "p", message);
    ASSERT_TRUE(files) << message;
    EXPECT_EQ(message, "folder " + (dir / "p").string() + " + CD image z.cue + STTNG.DIR made from STTNG.ZIP");
}

// The same folder and image are opened from both sides: whichever one the caller picks wins for a
// name that both hold, and the other fills the gaps.
TEST(Detect, PrecedenceBetweenFolderAndImage)
{
    TempDir dir;
    make_cd_tree(dir / "cd", "from the image");
    write_file(dir / "cd" / "SHARED.TXT", "image copy");
    fs::create_directory(dir / "p");
    test::make_iso(IsoTool::Xorriso, dir / "cd", dir / "p" / "game.iso");
    write_file(dir / "p" / "shared.txt", "folder copy");
    write_file(dir / "p" / "STTNG.OVL", "from the folder");

    std::string message;
    auto chosen_image = GameFiles::detect(dir / "p" / "game.iso", message);
    ASSERT_TRUE(chosen_image) << message;
    EXPECT_EQ(message, "CD image game.iso + STTNG.DIR made from STTNG.ZIP");
    EXPECT_EQ(content(*chosen_image, "shared.txt"), "image copy") << "the chosen image wins over its folder";
    // The image holds STTNG.OVL only within STTNGINS.ZIP, with the text "from the image". A plain
    // file in the folder therefore comes before a copy unpacked from the installer, even when the
    // image was chosen.
    EXPECT_EQ(content(*chosen_image, "sttng.ovl"), "from the folder") << "a folder file fills what the image lacks";

    auto chosen_folder = GameFiles::detect(dir / "p", message);
    ASSERT_TRUE(chosen_folder) << message;
    EXPECT_EQ(content(*chosen_folder, "shared.txt"), "folder copy") << "the chosen folder wins over its image";
}

TEST(Detect, Failures)
{
    TempDir dir;
    write_file(dir / "noprogram" / "STTNG.ZIP", "x");
    write_file(dir / "nodata" / "STTNG.OVL", "x");
    // BRIDGE.RM without STANDARD.PAL does not count as game data; the pair is needed when
    // STTNG.ZIP is absent.
    write_file(dir / "nodata" / "BRIDGE.RM", "x");
    // This has an image's extension but not its contents. It is passed over, and the message is
    // the same as if no image were there.
    write_file(dir / "other" / "unrelated.iso", std::string(100000, 'u'));
    write_file(dir / "other" / "STTNG.OVL", "x");
    struct Case {
        fs::path where;
        std::string message;
    };
    const Case cases[] = {
        {dir / "missing", "nothing found at " + (dir / "missing").string()},
        {dir / "noprogram", "STTNG.OVL (the game program) was not found there, nor the CD's STTNGINS.ZIP."},
        {dir / "nodata", "the game program is there, but not its data: the CD's STTNG.ZIP is missing. Pick the folder "
                         "that also holds the CD image, or the CD drive."},
        {dir / "other", "the game program is there, but not its data: the CD's STTNG.ZIP is missing. Pick the folder "
                        "that also holds the CD image, or the CD drive."},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output, since all of them share the same two checks.
        SCOPED_TRACE(c.where.string());
        std::string message;
        EXPECT_FALSE(GameFiles::detect(c.where, message));
        EXPECT_EQ(message, c.message);
    }
}

// Without STTNG.ZIP, BRIDGE.RM and STANDARD.PAL together are enough as data, whatever the case of
// their names. Files are indexed down to two folders below the chosen one, so a/b/x is found and
// a/b/c/x is not.
TEST(Detect, SecondDataPairAndFolderDepth)
{
    TempDir dir;
    write_file(dir / "STTNG.OVL", "x");
    write_file(dir / "BRIDGE.RM", "x");
    write_file(dir / "Standard.Pal", "x");
    write_file(dir / "a" / "b" / "x", "two deep");
    write_file(dir / "a" / "b" / "c" / "x", "three deep");
    std::string message;
    auto files = GameFiles::detect(dir.path(), message);
    ASSERT_TRUE(files) << message;
    EXPECT_TRUE(files->exists("a/b/x"));
    EXPECT_FALSE(files->exists("a/b/c/x"));
}

TEST(GameFiles, ListShowsFilesDirectlyInsideADirectory)
{
    TempDir dir;
    write_file(dir / "STTNG.OVL", "x");
    write_file(dir / "BRIDGE.RM", "xy");
    write_file(dir / "STANDARD.PAL", "x");
    write_file(dir / "sub" / "One.dat", "123");
    write_file(dir / "sub" / "two.dat", "1");
    write_file(dir / "sub" / "deeper" / "x", "1");
    // Shares the prefix "sub" with the folder, so a listing that compared names without the
    // following slash would wrongly include it.
    write_file(dir / "subway.txt", "1");
    std::string message;
    auto files = GameFiles::detect(dir.path(), message);
    ASSERT_TRUE(files) << message;

    // Joins a listing into one string, so that a single comparison checks names, sizes and order
    // together.
    auto names = [&](const std::string& d) {
        std::string out;
        for (const auto& e : files->list(d))
            out += e.name + ":" + std::to_string(e.size) + " ";
        return out;
    };
    // Names come back as lower-case keys in sorted order. The folder "sub" itself is not listed,
    // and neither are the files in it.
    EXPECT_EQ(names("."), "bridge.rm:2 standard.pal:1 sttng.ovl:1 subway.txt:1 ");
    EXPECT_EQ(names(""), names("."));
    // Names are relative to the listed folder, and sub/deeper/x is left out because it lies one
    // level further down.
    EXPECT_EQ(names("sub"), "one.dat:3 two.dat:1 ");
    EXPECT_EQ(names("SUB\\"), names("sub"));
    EXPECT_EQ(names("nothing"), "");
}

TEST(GameFiles, OpenOfADeletedHostFileIsNull)
{
    TempDir dir;
    test::make_game_tree(dir.path());
    write_file(dir / "gone.txt", "x");
    std::string message;
    auto files = GameFiles::detect(dir.path(), message);
    ASSERT_TRUE(files);
    fs::remove(dir / "gone.txt");
    // The index is taken at detection and not refreshed, so exists() still says yes after the
    // removal. Callers must check the result of open() even after exists() succeeded.
    EXPECT_TRUE(files->exists("gone.txt"));
    EXPECT_FALSE(files->open("gone.txt"));
    EXPECT_FALSE(files->open("never.txt"));
}

TEST(GameFiles, FromProgramPutsTheProgramFirst)
{
    TempDir dir;
    write_file(dir / "mine.ovl", "my build");
    write_file(dir / "data1" / "STTNG.OVL", "not this one");
    write_file(dir / "data1" / "a.txt", "first");
    write_file(dir / "data2" / "A.TXT", "second");
    // The given program is filed under sttng.ovl whatever its own name, ahead of the copy in
    // data1. The folders follow in the order given, so a.txt from data1 hides A.TXT from data2,
    // which has the same key.
    auto files = GameFiles::from_program(dir / "mine.ovl", {dir / "data1", dir / "data2"});
    EXPECT_EQ(files->description(), "program " + (dir / "mine.ovl").string());
    EXPECT_EQ(content(*files, "sttng.ovl"), "my build");
    EXPECT_EQ(content(*files, "a.txt"), "first");

    // A program that can't be found still gives a usable object: its entry has size -1 and
    // read_program returns nothing. The caller has to check for that.
    auto missing = GameFiles::from_program(dir / "none.ovl", {});
    EXPECT_EQ(missing->entries().at("sttng.ovl").size, -1);
    EXPECT_TRUE(missing->read_program().empty());
}

TEST(QuillonFiles, PrintsWhatItFound)
{
    TempDir dir;
    make_cd_tree(dir / "cd");
    write_file(dir / "cd" / "DATA" / "SHIPS.DAT", std::string(1234, 's'));
    fs::create_directory(dir / "img");
    test::make_iso(IsoTool::Xorriso, dir / "cd", dir / "img" / "game.iso");
    const auto found = test::run({QLN_FILES_TOOL, (dir / "img" / "game.iso").string()});
    EXPECT_EQ(found.status, 0);
    // Each row holds key, size and source, split by tabs and sorted by key. game.iso itself is
    // listed as a disk file because the image's folder is indexed too. The expected size of
    // sttng.dir comes from building it again over the plain tree; the program path "x" does not
    // exist, which from_program accepts.
    EXPECT_EQ(found.output, "CD image game.iso + STTNG.DIR made from STTNG.ZIP\n"
                            "data/ships.dat\t1234\timage\n"
                            "game.iso\t" + std::to_string(fs::file_size(dir / "img" / "game.iso")) + "\tdisk\n"
                            "setup.cfg\t3\tmemory\n"
                            "sttng.dir\t" + std::to_string(content(*GameFiles::from_program(dir / "x", {dir / "cd"}), "sttng.dir").size()) + "\tmemory\n"
                            "sttng.ovl\t11\tmemory\n"
                            "sttng.zip\t" + std::to_string(fs::file_size(dir / "cd" / "STTNG.ZIP")) + "\timage\n"
                            "sttngins.zip\t" + std::to_string(fs::file_size(dir / "cd" / "STTNGINS.ZIP")) + "\timage\n");
    const auto missing = test::run({QLN_FILES_TOOL, (dir / "nowhere").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "nothing found at " + (dir / "nowhere").string() + "\n");
    // The exit status tells the outcomes apart: 0 when a game was found, 1 when it was not and 2
    // when no path was given.
    EXPECT_EQ(test::run({QLN_FILES_TOOL}).status, 2);
}

} // namespace
} // namespace qln::dos
