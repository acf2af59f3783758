/*
 * Runs the screenshot writer against a temporary folder and checks the file names it picks, the
 * pixels it stores and what a failed write leaves behind. A test hands over a picture with save,
 * lets wait finish the work, and only then collects the outcome with take_results. The full-disk
 * test needs the build's test hooks.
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
    // A gap (2 deleted) and files of other names: the next is one past the highest.
    for (const char* name : {"screenshot-0001.png", "screenshot-0003.png", "screenshot-12.png", "screenshot-0007.txt",
                             "screenshot-12345678901.png", "notes.txt"})
        test::write_file(folder / name, "x");
    const std::vector<uint32_t> red(4 * 3, 0xFFFF0000u), blue(4 * 3, 0xFF0000FFu);
    ScreenshotWriter writer(folder);
    // Each picture takes its number when it is written: files put there
    // meanwhile, past 9999 too, are stepped over, never replaced.
    struct Step {
        const char* put_there; // before the picture
        const char* name;      // the picture's file
    };
    // The first save gives 0004, so only 0001 and 0003 counted: neither the two-digit 12, the
    // eleven-digit number nor the .txt file moved the numbering.
    const Step steps[] = {
        {nullptr, "screenshot-0004.png"},
        {nullptr, "screenshot-0005.png"},
        {"screenshot-0010.png", "screenshot-0011.png"},
        {"screenshot-9999.png", "screenshot-10000.png"},
        {nullptr, "screenshot-10001.png"},
        {"screenshot-123456.png", "screenshot-123457.png"},
    };
    for (const Step& step : steps) {
        if (step.put_there)
            test::write_file(folder / step.put_there, "kept");
        writer.save(step.put_there ? blue : red, 4, 3);
        writer.wait();
        const std::vector<ScreenshotWriter::Result> results = writer.take_results();
        // Exactly one result also shows that take_results handed out the earlier ones and did not
        // keep them.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].name, step.name);
        EXPECT_EQ(results[0].problem, "");
        if (step.put_there) {
            EXPECT_EQ(test::read_file(folder / step.put_there), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
        }
    }
    // A deleted last picture leaves its number unused.
    std::filesystem::remove(folder / "screenshot-123457.png");
    // The highest number left in the folder is 123456, so a fresh look at the folder alone would
    // give 123457 again. The same writer has to remember what it has used.
    writer.save(blue, 4, 3);
    writer.wait();
    EXPECT_EQ(writer.take_results().at(0).name, "screenshot-123458.png");
    std::vector<uint32_t> read;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png(folder / "screenshot-123458.png", read, w, h));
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
    // The hook is global state: switch it off before anything else writes a file.
    dos::fail_whole_file_writes_after(-1);
    const std::vector<ScreenshotWriter::Result> results = writer.take_results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].problem.find("No space left on device"), std::string::npos) << results[0].problem;
    // is_empty throws for a missing path, so the folder must exist and hold not even a partial
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "screenshots"));
}

#endif

} // namespace
} // namespace qln
