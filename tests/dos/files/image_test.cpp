// CD images made by xorriso and genisoimage, raw layouts and cue sheets.
#include "dos/files/image.h"
#include "dos/files/iso9660.h"

#include "tests/dos/files/cd_images.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace qln::dos {
namespace {

namespace fs = std::filesystem;
using test::IsoTool;
using test::RawLayout;
using test::TempDir;
using test::write_file;

// The smallest tree that detection accepts as a game, plus the files a test adds.
void minimal_game(const fs::path& tree)
{
    // Later tests expect read_program to hand back exactly these 3000 bytes, so a change of size
    // or letter here has to be repeated there.
    write_file(tree / "STTNG.OVL", std::string(3000, 'o'));
    write_file(tree / "BRIDGE.RM", "b");
    write_file(tree / "STANDARD.PAL", "p");
}

// Asks for 16 bytes more than size() promises and then shrinks the string to what read returned. A
// read that runs past the stated size therefore gives a longer string, and one that stops early a
// shorter one, so comparing the strings checks the length too.
std::string read_all(File& f)
{
    std::string out(static_cast<size_t>(f.size()) + 16, '\0');
    out.resize(f.read(out.data(), out.size()));
    return out;
}

TEST(CdImage, ToolsImagesAreWalkedWithTheirNames)
{
    for (IsoTool tool : {IsoTool::Xorriso, IsoTool::Genisoimage}) {
        SCOPED_TRACE(tool == IsoTool::Xorriso ? "xorriso" : "genisoimage");
        TempDir dir;
        const fs::path tree = dir / "tree";
        minimal_game(tree);
        write_file(tree / "README", "read me");
        write_file(tree / "DATA" / "SHIPS.DAT", std::string(5000, 's'));
        write_file(tree / "DATA" / "Mixed" / "Level3.bin", "three");
        // Builds D1/D2/.../D7 one level at a time. SIX.TXT goes into the sixth folder and
        // SEVEN.TXT into the seventh, which puts one file on either side of the depth limit.
        std::string deep = "D1";
        for (int level = 2; level <= 7; ++level)
            deep += "/D" + std::to_string(level);
        write_file(tree / "D1/D2/D3/D4/D5/D6/SIX.TXT", "six");
        write_file(tree / deep / "SEVEN.TXT", "seven");
        test::make_iso(tool, tree, dir / "game.iso");

        // The message has two uses: on success it describes the source that was found, on failure
        // it gives the reason. ASSERT leaves the whole test on a null result, because the lines
        // below dereference files.
        std::string message;
        auto files = GameFiles::detect(dir / "game.iso", message);
        ASSERT_TRUE(files) << message;
        EXPECT_EQ(message, "CD image game.iso");
        EXPECT_TRUE(files->exists("readme")) << "README.;1 loses its dot and version";
        EXPECT_TRUE(files->exists("data/ships.dat"));
        // Lookups ignore case and take a backslash as a separator. The map behind entries() is
        // stricter: it is asked further down with the stored key, lower case and with forward
        // slashes.
        EXPECT_TRUE(files->exists("DATA\\MIXED\\LEVEL3.BIN"));
        EXPECT_TRUE(files->exists("d1/d2/d3/d4/d5/d6/six.txt"));
        EXPECT_FALSE(files->exists("d1/d2/d3/d4/d5/d6/d7/seven.txt")) << "seven levels down is past the walk";

        auto ships = files->open("data/ships.dat");
        ASSERT_TRUE(ships);
        // 5000 bytes take two full sectors of 2048 and 904 bytes of a third, so the read has to
        // cross sectors and stop inside the last one.
        EXPECT_EQ(read_all(*ships), std::string(5000, 's'));
        EXPECT_EQ(files->entries().at("data/ships.dat").kind, GameFiles::Entry::Kind::Image);
        EXPECT_EQ(files->read_program(), std::vector<uint8_t>(3000, 'o'));
    }
}

TEST(CdImage, RawLayoutsAreFoundWithAndWithoutCueSheets)
{
    TempDir dir;
    minimal_game(dir / "tree");
    // 9000 bytes spread over five sectors (4 * 2048 = 8192, then 808). A wrong sector size or data
    // offset would mix header bytes into the run of L or lose its place after the first sector.
    write_file(dir / "tree" / "LONG.DAT", std::string(9000, 'L'));
    test::make_iso(IsoTool::Xorriso, dir / "tree", dir / "plain.iso");

    struct Case {
        const char* name;
        RawLayout layout;
        const char* cue; // empty: no cue sheet; %s stands for the data file's name
        const char* data_name;
    };
    // In the rows without a sheet the layout has to be found from the data alone. The wrong-mode
    // row claims 2048-byte sectors over data laid out in 2352, so the sheet's mode cannot be the
    // last word. The last row names plain.iso, and the raw game.bin beside it must then be left
    // alone.
    const Case cases[] = {
        {"mode 1 raw", RawLayout::Mode1_2352, "", "game.bin"},
        {"mode 2 form 1 raw", RawLayout::Mode2Form1_2352, "", "game.bin"},
        {"mode 2 2336", RawLayout::Mode2_2336, "", "game.img"},
        {"cue, quoted name with a space", RawLayout::Mode1_2352,
         "FILE \"%s\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n", "my game.bin"},
        {"cue, unquoted name", RawLayout::Mode2Form1_2352, "FILE %s BINARY\n  TRACK 01 MODE2/2352\n", "game.bin"},
        {"cue names another case", RawLayout::Mode1_2352, "FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE1/2352\n",
         "game.bin"},
        {"cue with a wrong mode still finds the layout", RawLayout::Mode2Form1_2352,
         "FILE \"%s\" BINARY\nTRACK 01 MODE1/2048\nTRACK 02 AUDIO\n", "game.bin"},
        {"cue MODE1/2048 over a plain image", RawLayout::Mode1_2352, "FILE \"plain.iso\" BINARY\nTRACK 01 MODE1/2048\n",
         "game.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for every row keeps the sheet and data file of one case from being found
        // by the next.
        TempDir here;
        test::make_raw(dir / "plain.iso", c.layout, here / c.data_name);
        fs::copy_file(dir / "plain.iso", here / "plain.iso");
        fs::path chosen = here / c.data_name;
        // With a sheet, detection is given the sheet and has to find the data file through it;
        // without one it is given the data file itself.
        if (*c.cue) {
            char cue[512];
            // The sheet text serves as the format string, so a literal percent sign in a new row
            // must be doubled. Rows without %s simply leave the name argument unused.
            std::snprintf(cue, sizeof cue, c.cue, c.data_name);
            write_file(here / "game.cue", cue);
            chosen = here / "game.cue";
        }
        std::string message;
        auto files = GameFiles::detect(chosen, message);
        ASSERT_TRUE(files) << message;
        auto f = files->open("long.dat");
        ASSERT_TRUE(f);
        EXPECT_EQ(read_all(*f), std::string(9000, 'L'));
    }
}

TEST(CueSheet, FirstFileAndTrackLinesDecide)
{
    TempDir dir;
    write_file(dir / "a b.bin", "x");
    write_file(dir / "c.bin", "x");
    struct Case {
        const char* text;
        const char* data;
        uint32_t sector_size, data_offset;
    };
    // The offset follows from the mode: a MODE2/2352 sector has 12 sync, 4 header and 8 subheader
    // bytes before its data, hence 24; MODE2/2336 starts at the subheader, hence 8; MODE1/2048 is
    // data alone, hence 0. An AUDIO first track yields the same 2352 and 16 as MODE1/2352. Later
    // FILE and TRACK lines change nothing, keywords match in either case, and BINARY may be
    // absent.
    const Case cases[] = {
        {"FILE \"a b.bin\" BINARY\nTRACK 01 MODE2/2352\nTRACK 02 MODE1/2048\n", "a b.bin", 2352, 24},
        {"\t file c.bin BINARY\ntrack 01 mode2/2336\n", "c.bin", 2336, 8},
        {"FILE c.bin\nFILE \"a b.bin\"\nTRACK 01 AUDIO\n", "c.bin", 2352, 16},
        {"FILE \"C.BIN\" BINARY\nTRACK 01 MODE1/2048\n", "c.bin", 2048, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(dir / "x.cue", c.text);
        EXPECT_TRUE(is_cue_sheet(dir / "x.cue"));
        CueSheet cue;
        ASSERT_TRUE(read_cue_sheet(dir / "x.cue", cue));
        // The name expected is the one on disk, so a sheet that says C.BIN has to come back as
        // c.bin.
        EXPECT_EQ(cue.data_path.filename(), c.data);
        EXPECT_EQ(cue.sector_size, c.sector_size);
        EXPECT_EQ(cue.data_offset, c.data_offset);
    }
}

TEST(CdImage, BadImagesGiveTheirMessages)
{
    TempDir dir;
    minimal_game(dir / "tree");
    test::make_iso(IsoTool::Xorriso, dir / "tree", dir / "good.iso");
    const auto good = test::read_file(dir / "good.iso");

    // The words FILE and TRACK are enough for this text to be taken as a cue sheet, which is why
    // its expected message speaks of a missing file and not of an unreadable image.
    write_file(dir / "notes.txt", "FILE and TRACK are words in this text.\n");
    write_file(dir / "missing.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE1/2352\n");
    // The name in folder.cue does exist, so the missing-file message does not apply; the failure
    // comes later, when a folder cannot be read as an image.
    fs::create_directory(dir / "afolder");
    write_file(dir / "folder.cue", "FILE \"afolder\" BINARY\nTRACK 01 MODE1/2048\n");
    // ISO 9660 volume descriptors start at sector 16. This cut at 16 * 2048 + 100 = 32868 bytes
    // leaves the first of them incomplete.
    write_file(dir / "short.iso", std::vector<uint8_t>(good.begin(), good.begin() + 16 * 2048 + 100));
    // Forty sectors are long enough to hold a descriptor at sector 16, so here the contents and
    // not the length must cause the refusal.
    write_file(dir / "zeros.iso", std::vector<uint8_t>(40 * 2048, 0));
    write_file(dir / "empty.iso", "");

    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"notes.txt", "notes.txt: the cue sheet names a file that is not there"},
        {"missing.cue", "missing.cue: the cue sheet names a file that is not there"},
        {"folder.cue", "folder.cue: not a readable CD image"},
        {"short.iso", "short.iso: not a readable CD image"},
        {"zeros.iso", "zeros.iso: not a readable CD image"},
        {"empty.iso", "empty.iso: not a readable CD image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string message;
        EXPECT_FALSE(GameFiles::detect(dir / c.file, message));
        // The whole text is compared. For a cue sheet the name in front is the sheet's own, not
        // that of the data file it points to.
        EXPECT_EQ(message, c.message);
    }
}

TEST(CdImage, TruncatedImageKeepsWhatCanBeRead)
{
    TempDir dir;
    minimal_game(dir / "tree");
    write_file(dir / "tree" / "ZBIG.DAT", std::string(20000, 'z'));
    test::make_iso(IsoTool::Genisoimage, dir / "tree", dir / "full.iso");
    auto bytes = test::read_file(dir / "full.iso");
    std::string message;
    auto full = GameFiles::detect(dir / "full.iso", message);
    ASSERT_TRUE(full) << message;
    // The image has plain 2048-byte sectors, so this sector number times 2048 is the file's byte
    // offset. The cut below relies on that.
    const uint32_t first = full->entries().at("zbig.dat").first_sector;
    // Cut the image two sectors into the file (plus part of a third).
    bytes.resize((first + 2) * 2048 + 700);
    write_file(dir / "cut.iso", bytes);
    auto cut = GameFiles::detect(dir / "cut.iso", message);
    ASSERT_TRUE(cut) << message;
    auto f = cut->open("zbig.dat");
    ASSERT_TRUE(f);
    // The directory still states 20000 bytes, but the read ends after two whole sectors, 2 * 2048
    // = 4096. The 700 bytes left of the third sector are not handed out.
    EXPECT_EQ(read_all(*f), std::string(4096, 'z'));
}

// Hand-made directory records over an image file, for the faults no tool makes.
class RecordImage {
public:
    // Sectors start out as zeros, so the byte after the last record reads as a record length of 0,
    // which marks the end of the records in that sector.
    explicit RecordImage(uint32_t sectors) : bytes_(sectors * 2048, 0) {}

    // Writes one record at offset at within the sector and moves at past it, so successive calls
    // pack records end to end. The length is 33 fixed bytes plus the name, padded to even: SUB
    // gives 36, HUGE gives 33 + 4 + 1 = 38. A non-zero record_length replaces both the length byte
    // and the advance, while the name is still written in full. Callers must keep the records
    // inside the sector.
    void record(uint32_t sector, uint32_t& at, const std::string& name, uint32_t extent, uint32_t length, bool directory,
                uint8_t record_length = 0)
    {
        uint8_t* r = &bytes_[sector * 2048 + at];
        const uint32_t len = record_length ? record_length : static_cast<uint32_t>(33 + name.size() + (name.size() % 2 == 0));
        r[0] = static_cast<uint8_t>(len);
        // Extent and length are stored low byte first. ISO 9660 keeps a big-endian copy right
        // after each; those bytes stay zero here, so the walk must use the little-endian halves.
        for (int i = 0; i < 4; ++i) {
            r[2 + i] = static_cast<uint8_t>(extent >> (8 * i));
            r[10 + i] = static_cast<uint8_t>(length >> (8 * i));
        }
        // Bit 1 of the flags byte marks a directory.
        r[25] = directory ? 2 : 0;
        r[32] = static_cast<uint8_t>(name.size());
        std::copy(name.begin(), name.end(), r + 33);
        at += len;
    }

    // Puts the bytes on disk and opens them as an image, leaving sector size and data offset at
    // their defaults, which have to suit plain 2048-byte sectors. The image keeps the file open;
    // the tests declare it after their TempDir, so it is destroyed before the folder is.
    std::shared_ptr<GameFiles::Image> open(const fs::path& file)
    {
        write_file(file, bytes_);
        auto image = std::make_shared<GameFiles::Image>();
        image->stream = host_open(file, "rb");
        image->file_size = static_cast<int64_t>(bytes_.size());
        return image;
    }

private:
    std::vector<uint8_t> bytes_;
};


// Gathers what the walk reports as name to (first sector, size). emplace leaves an existing key
// alone, so if a name is reported twice the first report stays.
std::map<std::string, std::pair<uint32_t, uint32_t>> walk(GameFiles::Image& image, uint32_t sector, uint32_t length)
{
    std::map<std::string, std::pair<uint32_t, uint32_t>> found;
    walk_iso_directory(image, sector, length, [&](const std::string& key, uint32_t first, uint32_t size) {
        found.emplace(key, std::make_pair(first, size));
    });
    return found;
}

TEST(IsoWalk, RecordsAreReadAsTheFormatSays)
{
    TempDir dir;
    RecordImage img(8);
    uint32_t at = 0;
    // Names of a single 0 or 1 byte are the entries for the directory itself and its parent. They
    // must be neither listed nor entered.
    img.record(1, at, std::string(1, '\0'), 1, 2048, true);
    img.record(1, at, std::string(1, '\1'), 1, 2048, true);
    img.record(1, at, "A.DAT;1", 5, 10, false);
    img.record(1, at, "A.DAT;1", 6, 99, false);            // recorded twice: the first wins
    img.record(1, at, "SUB", 2, 2048, true);
    img.record(1, at, "LOOP", 1, 2048, true);              // points back at the root
    uint32_t sub = 0;
    img.record(2, sub, "UP", 1, 2048, true);               // and at its parent
    img.record(2, sub, "B.TXT;1", 7, 3, false);
    img.record(2, sub, "SHORT", 7, 3, false, 20);          // below 34 bytes: ends the listing
    img.record(2, sub, "LOST.TXT", 7, 3, false);
    auto image = img.open(dir / "r.img");
    const auto found = walk(*image, 1, 2048);
    // Names lose their version and become lower case. LOOP and UP lead back to sector 1, which is
    // already on the path being walked, and so add no entries.
    const std::map<std::string, std::pair<uint32_t, uint32_t>> expected = {
        {"a.dat", {5, 10}},
        {"sub/b.txt", {7, 3}},
    };
    EXPECT_EQ(found, expected);
}

// Guarding against loops by remembering every extent ever visited would lose b/x.txt, since A has
// already used sector 2. Only directories on the current path may be refused.
TEST(IsoWalk, DirectoriesSharingAnExtentBothShowItsFiles)
{
    TempDir dir;
    RecordImage img(8);
    uint32_t at = 0;
    img.record(1, at, "A", 2, 2048, true);
    img.record(1, at, "B", 2, 2048, true);
    uint32_t shared = 0;
    img.record(2, shared, "X.TXT;1", 7, 3, false);
    auto image = img.open(dir / "r.img");
    const std::map<std::string, std::pair<uint32_t, uint32_t>> expected = {{"a/x.txt", {7, 3}}, {"b/x.txt", {7, 3}}};
    EXPECT_EQ(walk(*image, 1, 2048), expected);
}

TEST(IsoWalk, DirectoriesSharedOverAndOverStayBounded)
{
    // Every level lists the next one 50 times: 50^4 paths to the file, of
    // which only a bounded number of directories is walked.
    TempDir dir;
    RecordImage img(8);
    // Fifty records of 36 bytes take 1800 bytes and so fit one sector. Names D0 to D9 need a
    // padding byte to reach the 36 that D10 to D49 have without one.
    for (uint32_t level = 1; level <= 4; ++level) {
        uint32_t at = 0;
        for (int k = 0; k < 50; ++k)
            img.record(level, at, "D" + std::to_string(k), level + 1, 2048, true);
    }
    uint32_t last = 0;
    img.record(5, last, "F.DAT;1", 7, 1, false);
    auto image = img.open(dir / "r.img");
    const auto found = walk(*image, 1, 2048);
    // Without a bound there would be 50^4 = 6,250,000 files. A walk to sector 5 yields one file,
    // so limiting directories limits files too, but the limit must not throw away what was found
    // before it.
    EXPECT_FALSE(found.empty());
    EXPECT_LE(found.size(), 4096u);
}

TEST(IsoWalk, LengthEndsTheDirectoryAndBadExtentsAreSkipped)
{
    TempDir dir;
    RecordImage img(8);
    uint32_t at = 0;
    img.record(1, at, "IN.DAT", 5, 1, false);
    // This is 33 + 6 + 1 = 40, the end of the first record. A walk given this length has to stop
    // before OUT.DAT although more records follow in the same sector.
    const uint32_t length = at;
    img.record(1, at, "OUT.DAT", 5, 1, false);
    img.record(1, at, "HUGE", 3, 0xFFFFF000u, true);       // claims 4 GiB
    img.record(1, at, "FAR", 0x7FFFFFF0u, 2048, true);     // past the image's end
    auto image = img.open(dir / "r.img");
    EXPECT_EQ(walk(*image, 1, length).size(), 1u);
    // The full sector yields IN.DAT and OUT.DAT. HUGE and FAR do not fit an image of 8 * 2048 =
    // 16384 bytes and are passed over without ending the walk.
    const auto all = walk(*image, 1, 2048);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(walk(*image, 1, 0xFFFFFFFFu).empty()) << "a root longer than the image adds nothing";
}

TEST(ImageFile, ReadsWithinAndAcrossSectors)
{
    TempDir dir;
    // The 16 bytes before and 288 bytes after the data of a sector keep the filler 0xEE. The data
    // pattern shifts by 7 from one sector to the next, so a byte from the wrong sector differs
    // from the right one.
    std::vector<uint8_t> raw(10 * 2352, 0xEE);
    for (uint32_t s = 0; s < 10; ++s)
        for (uint32_t i = 0; i < 2048; ++i)
            raw[s * 2352 + 16 + i] = static_cast<uint8_t>(s * 7 + i);
    write_file(dir / "raw.bin", raw);
    auto image = std::make_shared<GameFiles::Image>();
    image->stream = host_open(dir / "raw.bin", "rb");
    image->sector_size = 2352;
    image->data_offset = 16;
    image->file_size = static_cast<int64_t>(raw.size());

    // The file covers sectors 2 and 3 and the first 904 bytes of sector 4.
    ImageFile f(image, 2, 5000);
    // seek returns the position it ends at, and a negative target becomes 0.
    EXPECT_EQ(f.seek(-5), 0);
    EXPECT_EQ(f.seek(2040), 2040);
    uint8_t out[16];
    // Eight bytes come from the end of sector 2 and eight from the start of sector 3. Position
    // 2048, for example, must give (2 + 1) * 7 + 0 = 21, with the bytes between the two data areas
    // skipped.
    ASSERT_EQ(f.read(out, 16), 16u);
    for (int i = 0; i < 16; ++i) {
        const uint32_t pos = 2040 + i;
        EXPECT_EQ(out[i], static_cast<uint8_t>((2 + pos / 2048) * 7 + pos % 2048)) << i;
    }
    // Four bytes are left before 5000, so a request for ten returns four, and the next one returns
    // 0. Writing stores nothing, as the file is read-only.
    f.seek(4996);
    EXPECT_EQ(f.read(out, 10), 4u);
    EXPECT_EQ(f.read(out, 10), 0u);
    EXPECT_EQ(f.write("x", 1), 0u);
    EXPECT_EQ(f.size(), 5000);

    ImageFile past(image, 8, 4 * 2048); // sectors 10 and 11 are not in the file
    std::vector<uint8_t> all(4 * 2048);
    EXPECT_EQ(past.read(all.data(), all.size()), 2u * 2048);
}

} // namespace
} // namespace qln::dos
