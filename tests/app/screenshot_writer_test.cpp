/*
 * Checks that screenshots get the right names and contents, and that a failed write is reported.
 * Pictures are handed to save, which returns a name at once; the outcome comes later through
 * take_results. Calling wait in between makes sure the results are there.
 */
#include "app/screenshot_writer.h"

#include "dos/files/whole_file.h"
#include "present/png.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(ScreenshotWriter, NumbersFollowTheHighestAndEachPictureIsWritten)
{
    test::TempDir dir;
    const std::filesystem::path folder = dir / "screenshots";
    std::filesystem::create_directories(folder);
    // A gap (2 deleted) and a file of another name: the next is one past the highest.
    for (const char* name : {"screenshot-0001.png", "screenshot-0003.png", "screenshot-12.png", "notes.txt"})
        test::write_file(folder / name, "x");
    // Pixels are 0xAARRGGBB, both pictures opaque and 4 by 3.
    const std::vector<uint32_t> red(4 * 3, 0xFFFF0000u), blue(4 * 3, 0xFF0000FFu);
    std::vector<std::string> names;
    {
        // The existing files are in place before the writer is built, so its numbering can take
        // them into account.
        ScreenshotWriter writer(folder);
        names.push_back(writer.save(red, 4, 3));
        names.push_back(writer.save(blue, 4, 3));
        writer.wait();
        const std::vector<ScreenshotWriter::Result> results = writer.take_results();
        ASSERT_EQ(results.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(results[k].name, names[k]);
            EXPECT_EQ(results[k].problem, "");
        }
        // Results are handed out once.
        EXPECT_TRUE(writer.take_results().empty());
    }
    // The highest four-digit name is 0003, so 0004 follows. screenshot-12.png does not count, or
    // the next would be 13.
    EXPECT_EQ(names, (std::vector<std::string>{"screenshot-0004.png", "screenshot-0005.png"}));
    std::vector<uint32_t> read;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png(folder / "screenshot-0005.png", read, w, h));
    // Reading the second file back shows that each picture went under its own name.
    EXPECT_EQ(read, blue);
}

#ifdef QLN_TEST_HOOKS
TEST(ScreenshotWriter, AFullDiskIsSaidAndLeavesNoFile)
{
    test::TempDir dir;
    ScreenshotWriter writer(dir / "screenshots");
    dos::fail_whole_file_writes_after(10);
    writer.save(std::vector<uint32_t>(64, 0xFF123456u), 8, 8);
    writer.wait();
    // The hook acts on the whole process, so it is switched off before anything else writes a
    // file.
    dos::fail_whole_file_writes_after(-1);
    const std::vector<ScreenshotWriter::Result> results = writer.take_results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].problem.find("No space left on device"), std::string::npos) << results[0].problem;
    // is_empty throws for a missing path, so this also needs the writer to have made the folder,
    // which the test did not.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "screenshots"));
}

#endif

} // namespace
} // namespace qln
