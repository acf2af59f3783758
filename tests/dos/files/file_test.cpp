/*
 * Checks the two file kinds side by side: MemoryFile over a shared read-only buffer and DiskFile
 * over a host file. They share the read, write, seek, tell and size calls but differ in what seek
 * returns: MemoryFile gives the new position, DiskFile gives 0 for success.
 */
#include "dos/files/file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

using test::TempDir;
using test::write_file;

std::shared_ptr<const std::vector<uint8_t>> bytes(const std::string& s)
{
    return std::make_shared<const std::vector<uint8_t>>(s.begin(), s.end());
}

TEST(MemoryFile, ReadsAdvanceAndStopAtTheEnd)
{
    MemoryFile f(bytes("hello world"));
    char out[8] = {};
    EXPECT_EQ(f.read(out, 5), 5u);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(f.tell(), 5);
    // Eight bytes are asked for but 11 - 5 = 6 remain, so the read is short and the next one
    // returns 0.
    EXPECT_EQ(f.read(out, 8), 6u);
    EXPECT_EQ(std::string(out, 6), " world");
    EXPECT_EQ(f.read(out, 8), 0u);
    EXPECT_EQ(f.size(), 11);
}

TEST(MemoryFile, SeekClampsNegativeAndAcceptsPastTheEnd)
{
    MemoryFile f(bytes("abc"));
    EXPECT_EQ(f.seek(-5), 0);
    EXPECT_EQ(f.tell(), 0);
    // The position may lie beyond the end; reads from there return 0.
    EXPECT_EQ(f.seek(103), 103);
    EXPECT_EQ(f.tell(), 103);
    char c;
    EXPECT_EQ(f.read(&c, 1), 0u);
}

TEST(MemoryFile, WriteChangesNothing)
{
    // Keeping a second reference lets the test look at the buffer itself after the write.
    auto data = bytes("abc");
    MemoryFile f(data);
    EXPECT_EQ(f.write("xyz", 3), 0u);
    EXPECT_EQ(std::string(data->begin(), data->end()), "abc");
    EXPECT_EQ(f.tell(), 0);
}

TEST(DiskFile, ReadWriteSeekAndSize)
{
    TempDir dir;
    write_file(dir / "f.bin", "0123456789");
    auto ro = DiskFile::open(dir / "f.bin", "rb");
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->write("x", 1), 0u) << "a file opened rb takes no writes";
    EXPECT_EQ(ro->seek(4), 0);
    EXPECT_EQ(ro->size(), 10);
    EXPECT_EQ(ro->tell(), 4) << "size() keeps the position";
    char out[10];
    EXPECT_EQ(ro->read(out, 10), 6u);
    EXPECT_EQ(std::string(out, 6), "456789");

    auto rw = DiskFile::open(dir / "g.bin", "w+b");
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->write("abcdef", 6), 6u);
    // A stream open for both needs a seek or flush between writing and reading.
    EXPECT_EQ(rw->seek(2), 0);
    EXPECT_EQ(rw->read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "cde");
    EXPECT_NE(rw->seek(-1), 0) << "the host refuses a negative offset";
}

TEST(DiskFile, OpenOfAMissingFileIsNull)
{
    TempDir dir;
    EXPECT_FALSE(DiskFile::open(dir / "missing", "rb"));
}

} // namespace
} // namespace qln::dos
