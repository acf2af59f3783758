/*
 * Exercises the log through a real file in a temporary folder. Each test opens the log, writes
 * through log_line or show_error, and compares the file's text. The open log is shared by the
 * whole process, so each test closes it before it ends.
 */
#include "app/log.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qln {
namespace {

std::string file_text(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Log, LinesGoToTheFileInOrder)
{
    // The file is read while the log is still open, so a line has to be in it by the time log_line
    // returns.
    test::TempDir dir;
    open_log(dir / "quillon.log");
    log_line("Quillon 0.1.2-alpha");
    log_line("");
    log_line("last");
    EXPECT_EQ(file_text(dir / "quillon.log"), "Quillon 0.1.2-alpha\n\nlast\n");
    open_log(dir / "quillon.log");
    EXPECT_EQ(file_text(dir / "quillon.log"), "") << "opening empties the file";
    close_log();
}

TEST(Log, TwoThreadsNeverInterleave)
{
    test::TempDir dir;
    open_log(dir / "quillon.log");
    // Both threads write 300-character lines, each of a single letter, so one foreign character or
    // a torn line matches neither string.
    const std::string a(300, 'a'), b(300, 'b');
    std::thread t([&] {
        for (int i = 0; i < 500; ++i)
            log_line(a);
    });
    for (int i = 0; i < 500; ++i)
        log_line(b);
    t.join();
    close_log();
    std::istringstream in(file_text(dir / "quillon.log"));
    int as = 0, bs = 0;
    for (std::string line; std::getline(in, line);) {
        ASSERT_TRUE(line == a || line == b) << line.substr(0, 80);
        (line == a ? as : bs)++;
    }
    EXPECT_EQ(as, 500);
    EXPECT_EQ(bs, 500);
}

TEST(Log, UnopenableFileLeavesOnlySdlOutput)
{
    test::TempDir dir;
    // The parent folder is missing, so opening fails; the log must neither create that folder nor
    // stop log_line from being called.
    open_log(dir / "no-such-folder" / "quillon.log");
    log_line("goes nowhere but SDL");
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
    close_log();
}

TEST(Log, ShowErrorLogsTheTextUnchanged)
{
    // Without a display the box cannot show and show_error returns at once.
    unsetenv("DISPLAY");
    // Both variables go, since SDL can reach a display through X11 or Wayland. They stay unset for
    // the rest of the process.
    unsetenv("WAYLAND_DISPLAY");
    test::TempDir dir;
    open_log(dir / "quillon.log");
    show_error(nullptr, "first line\nsecond line");
    close_log();
    EXPECT_EQ(file_text(dir / "quillon.log"), "error: first line\nsecond line\n");
}

} // namespace
} // namespace qln
