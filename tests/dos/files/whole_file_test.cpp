/*
 * Checks that write_whole_file puts the new text in place or leaves the old bytes as they were,
 * and that no .part file stays beside the target in either case. The returned string carries the
 * outcome: empty on success, otherwise the path and the system's error text. The disk-full cases
 * need a hook that exists only under QLN_TEST_HOOKS.
 */
#include "dos/files/whole_file.h"

#include "dos/files/file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

TEST(WholeFile, ReplacesAFileThatIsThere)
{
    test::TempDir dir;
    // The last text is shorter than the one before, so leftovers of the 14 old characters would
    // show.
    for (const std::string text : {"first", "second, longer", "3"}) {
        EXPECT_EQ(write_whole_file(dir / "a.ini", text), "");
        const std::vector<uint8_t> bytes = test::read_file(dir / "a.ini");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a.ini.part"));
}

#ifdef QLN_TEST_HOOKS
TEST(WholeFile, ReplacesTheFileOrLeavesItAsItWas)
{
    struct Case {
        const char* name;
        int64_t fail_after; // bytes written before the disk is full; -1 never
        bool written;
    };
    const Case cases[] = {
        {"written", -1, true},
        {"full at once", 0, false},
        {"full half way", 5000, false},
    };
    const std::string before = "the previous file\r\n";
    const std::string after(10000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_file(dir / "a.state", before);
        fail_whole_file_writes_after(c.fail_after);
        const std::string problem = write_whole_file(dir / "a.state", after);
        // The setting outlasts the call, so it is put back before anything else is checked or
        // written.
        fail_whole_file_writes_after(-1);
        const std::vector<uint8_t> bytes = test::read_file(dir / "a.state");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.written ? after : before);
        EXPECT_EQ(problem.empty(), c.written) << problem;
        if (!c.written) {
            EXPECT_EQ(problem, utf8(dir / "a.state") + ": No space left on device");
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "a.state.part"));
    }
}

#endif

TEST(WholeFile, SaysWhyWhenTheFolderIsNotThere)
{
    test::TempDir dir;
    const std::string problem = write_whole_file(dir / "missing" / "a.state", std::string("x"));
    EXPECT_EQ(problem, utf8(dir / "missing" / "a.state") + ": No such file or directory");
}

} // namespace
} // namespace qln::dos
