// STTNGINS.ZIP unpacking and STTNG.DIR synthesis on archives made by Info-ZIP.
#include "dos/files/game_files.h"
#include "dos/files/le.h"

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace qln::dos {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// A file that is not there gives a marker text, so a comparison fails with a readable value and no
// null pointer is followed. The final resize makes a short read visible as a shorter string.
std::string content(const GameFiles& files, const std::string& name)
{
    auto f = files.open(name);
    if (!f)
        return "<missing>";
    std::string out(static_cast<size_t>(f->size()), '\0');
    out.resize(f->read(out.data(), out.size()));
    return out;
}

// The same length and seed give the same text again, so the tests rebuild the expected contents
// and need not keep them. With only 26 letters in use the text still compresses, which lets zip
// choose deflate for it.
std::string random_text(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, ' ');
    for (char& c : s)
        c = static_cast<char>('a' + random() % 26);
    return s;
}

// Offsets inside an archive, found the way Info-ZIP lays out an archive without a comment.
struct Layout {
    std::vector<uint8_t> bytes;
    size_t end;       // end of central directory record
    size_t directory; // first central directory entry

    // Without a comment the end record is the last 22 bytes of the archive. The signature check
    // catches an archive where that does not hold, and the directory's offset is read from byte 16
    // of the record.
    explicit Layout(const fs::path& zip) : bytes(test::read_file(zip))
    {
        end = bytes.size() - 22;
        EXPECT_EQ(le32(&bytes[end]), 0x06054B50u);
        directory = le32(&bytes[end + 16]);
    }
    // Offset of the central entry of the member with this name.
    size_t entry(const std::string& name) const
    {
        // A central entry is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths stand at 28, 30 and 32. All three must be added to reach the next entry. The
        // name has to match exactly, case included.
        for (size_t p = directory; p + 46 <= end;) {
            const size_t n = le16(&bytes[p + 28]);
            if (std::string(bytes.begin() + p + 46, bytes.begin() + p + 46 + n) == name)
                return p;
            p += 46 + n + le16(&bytes[p + 30]) + le16(&bytes[p + 32]);
        }
        ADD_FAILURE() << name << " not in the archive";
        return 0;
    }
    // Stores the value low byte first, in the copy held in memory. The archive on disk changes
    // when the caller writes bytes back.
    void put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void put16(size_t at, uint16_t v)
    {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
};

class Installer : public ::testing::Test {
protected:
    // Three runs of zip add to one archive so that it mixes methods: the default, stored through
    // -0, and bzip2. BZ.TXT goes in last, which one of the damage cases relies on. BRIDGE.RM is in
    // the archive and, in lower case, in the folder too, so the two compete for one name.
    void SetUp() override
    {
        write_file(src / "STTNG.OVL", random_text(20000, 1));
        write_file(src / "Data" / "File.Ext", "stored member");
        write_file(src / "PACKED.TXT", random_text(30000, 2));
        write_file(src / "BZ.TXT", random_text(30000, 3));
        write_file(src / "BRIDGE.RM", "from the archive");
        write_file(game / "STANDARD.PAL", "p");
        write_file(game / "bridge.rm", "from the folder");
        const std::string zip = (game / "STTNGINS.ZIP").string();
        test::run_ok({"zip", "-q", "-X", zip, "STTNG.OVL", "PACKED.TXT", "BRIDGE.RM"}, src.path().string());
        test::run_ok({"zip", "-q", "-X", "-0", zip, "Data/File.Ext"}, src.path().string());
        test::run_ok({"zip", "-q", "-X", "-Z", "bzip2", zip, "BZ.TXT"}, src.path().string());
    }

    // A failed detection is recorded here but still returns null, so the tests check the result
    // again before they use it.
    std::shared_ptr<GameFiles> detect()
    {
        std::string message;
        auto files = GameFiles::detect(game.path(), message);
        EXPECT_TRUE(files) << message;
        return files;
    }

    // GoogleTest builds a new fixture for each test, so an archive changed by one test does not
    // reach another.
    TempDir src, game;
};

TEST_F(Installer, MembersBecomeInMemoryFiles)
{
    auto files = detect();
    ASSERT_TRUE(files);
    EXPECT_EQ(content(*files, "sttng.ovl"), random_text(20000, 1));
    EXPECT_EQ(content(*files, "packed.txt"), random_text(30000, 2));
    EXPECT_EQ(content(*files, "data/file.ext"), "stored member");
    // The entry gives the unpacked size, and "stored member" has 13 characters.
    EXPECT_EQ(files->entries().at("data/file.ext").size, 13);
    EXPECT_FALSE(files->exists("bz.txt")) << "bzip2 is not a method the game uses";
    EXPECT_EQ(content(*files, "bridge.rm"), "from the folder") << "a member never replaces a file";
}

TEST_F(Installer, DamagedEntriesAreSkippedAlone)
{
    const fs::path zip = game / "STTNGINS.ZIP";
    {
        Layout l(zip);
        // Byte 24 of a central entry is the uncompressed size. The real one is 30000, so decoding
        // produces one byte more than stated and this member alone is dropped.
        l.put32(l.entry("PACKED.TXT") + 24, 29999); // a size that inflate will not meet
        write_file(zip, l.bytes);
    }
    auto files = detect();
    ASSERT_TRUE(files);
    EXPECT_FALSE(files->exists("packed.txt"));
    EXPECT_TRUE(files->exists("sttng.ovl"));

    struct Damage {
        const char* name;
        std::function<void(Layout&)> apply;
        bool program_survives;
    };
    // The offsets are those of the zip format: 20, 24 and 42 in an entry are the compressed size,
    // the uncompressed size and the local header's position; 10 and 16 in the end record are the
    // entry count and the directory's position. The last two rows keep the program because
    // STTNG.OVL comes earlier in the directory than the place where reading has to stop.
    const Damage damages[] = {
        {"member claims 4 GiB compressed",
         [](Layout& l) { l.put32(l.entry("STTNG.OVL") + 20, 0xFFFFFFF0u); }, false},
        {"member claims 4 GiB uncompressed",
         [](Layout& l) { l.put32(l.entry("STTNG.OVL") + 24, 0xFFFFFFF0u); }, false},
        {"local header past the end", [](Layout& l) { l.put32(l.entry("STTNG.OVL") + 42, 0x7FFFFFF0u); }, false},
        {"central directory past the end", [](Layout& l) { l.put32(l.end + 16, 0x7FFFFFF0u); }, false},
        {"entry count larger than the directory", [](Layout& l) { l.put16(l.end + 10, 60000); }, true},
        {"name running past the end", [](Layout& l) { l.put16(l.entry("BZ.TXT") + 28, 60000); }, true},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        TempDir here;
        // Loads the archive anew for each row, so damages do not add up. PACKED.TXT keeps the
        // wrong size written above, which does not affect whether STTNG.OVL unpacks.
        Layout l(zip);
        d.apply(l);
        write_file(here / "STTNGINS.ZIP", l.bytes);
        // This folder holds no STTNG.OVL of its own, so detection succeeds only if the program
        // comes out of the damaged archive.
        write_file(here / "BRIDGE.RM", "x");
        write_file(here / "STANDARD.PAL", "x");
        std::string message;
        auto damaged = GameFiles::detect(here.path(), message);
        EXPECT_EQ(static_cast<bool>(damaged), d.program_survives) << message;
    }
}

class DirectoryFile : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(DirectoryFile, IsTheArchivesOwnDirectoryAndEndRecord)
{
    TempDir src, game;
    // Twelve files of 500 to 511 bytes are dealt over three folders; F4.DAT, for example, lands in
    // SUB1.
    for (int i = 0; i < 12; ++i)
        write_file(src / ("SUB" + std::to_string(i % 3)) / ("F" + std::to_string(i) + ".DAT"), random_text(500 + i, i));
    std::vector<std::string> zip = {"zip", "-q", "-X", "-r"};
    zip.insert(zip.end(), GetParam().begin(), GetParam().end());
    zip.push_back((game / "STTNG.ZIP").string());
    zip.push_back(".");
    test::run_ok(zip, src.path().string());
    write_file(game / "STTNG.OVL", "x");

    const std::vector<uint8_t> archive = test::read_file(game / "STTNG.ZIP");
    // Find the end record from the back, past any comment.
    size_t end = archive.size() - 22;
    while (le32(&archive[end]) != 0x06054B50u)
        --end;
    const uint32_t d = le32(&archive[end + 12]);
    const uint32_t o = le32(&archive[end + 16]);
    // The expected file is the end record without its signature (18 bytes), the two bytes 'S' and
    // 0, the d bytes of the central directory, and the full end record (22 bytes). That adds up to
    // 18 + 2 + d + 22 = d + 42.
    std::vector<uint8_t> expected(archive.begin() + end + 4, archive.begin() + end + 22);
    expected.push_back('S');
    expected.push_back(0);
    expected.insert(expected.end(), archive.begin() + o, archive.begin() + o + d);
    expected.insert(expected.end(), archive.begin() + end, archive.begin() + end + 22);

    std::string message;
    auto files = GameFiles::detect(game.path(), message);
    ASSERT_TRUE(files) << message;
    EXPECT_EQ(message, "folder " + game.path().string() + " + STTNG.DIR made from STTNG.ZIP");
    const std::string dir = content(*files, "sttng.dir");
    EXPECT_EQ(dir.size(), d + 42u);
    EXPECT_EQ(std::vector<uint8_t>(dir.begin(), dir.end()), expected);
}

// The parameters are extra zip options: none, stored and strongest compression. The expected bytes
// are taken from the archive itself, so a new option needs no new values.
INSTANTIATE_TEST_SUITE_P(Zip, DirectoryFile,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-0"},
                                           std::vector<std::string>{"-9"}));

TEST(DirectoryFileSynthesis, WithAnArchiveComment)
{
    TempDir src, game;
    write_file(src / "A.DAT", "a");
    test::run_ok({"zip", "-q", "-X", (game / "STTNG.ZIP").string(), "A.DAT"}, src.path().string());
    // zip -z reads the comment from standard input; write one by hand instead.
    auto bytes = test::read_file(game / "STTNG.ZIP");
    const std::string comment = "a comment holding PK\x05\x06 no record";
    // The last two bytes of the record hold the comment's length. Setting the low one is enough
    // while the comment stays under 256 bytes; this one has 32. The signature inside it is 14
    // bytes from the end, too few for a 22-byte record, though a search for the four bytes alone
    // would stop there.
    bytes[bytes.size() - 2] = static_cast<uint8_t>(comment.size());
    bytes.insert(bytes.end(), comment.begin(), comment.end());
    write_file(game / "STTNG.ZIP", bytes);
    write_file(game / "STTNG.OVL", "x");
    std::string message;
    auto files = GameFiles::detect(game.path(), message);
    ASSERT_TRUE(files) << message;
    const std::string dir = content(*files, "sttng.dir");
    // The made file must end with the true end record, comment length included, but without the
    // comment's text. In the archive that record lies just in front of the 32 comment bytes.
    EXPECT_EQ(dir.substr(dir.size() - 22), std::string(bytes.end() - 22 - static_cast<long>(comment.size()),
                                                       bytes.end() - static_cast<long>(comment.size())));
}

TEST(DirectoryFileSynthesis, NotMadeWhenPresentOrUnreadable)
{
    TempDir game;
    test::write_file(game / "STTNG.OVL", "x");
    test::write_file(game / "STTNG.ZIP", std::string(100, 'z'));
    std::string message;
    EXPECT_FALSE(GameFiles::detect(game.path(), message)) << "no end record: no STTNG.DIR, no data";

    // The archive is still unreadable, but a STTNG.DIR in the folder is used as it is. The message
    // then has no part about making one.
    test::write_file(game / "STTNG.DIR", "installed");
    auto files = GameFiles::detect(game.path(), message);
    ASSERT_TRUE(files) << message;
    EXPECT_EQ(message, "folder " + game.path().string());
    EXPECT_EQ(content(*files, "sttng.dir"), "installed");
}

} // namespace
} // namespace qln::dos
