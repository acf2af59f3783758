// Portable C programs built for the guest and for this machine: run on the
// interpreter (with the guest C library), their output must equal the host
// build's byte for byte.
#include "tests/dos/guest_runner.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln::test {
namespace {

class Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Conformance, GuestOutputEqualsHostOutput)
{
    TempDir dir;
    const std::filesystem::path source = std::filesystem::path(QLN_SOURCE_DIR) / "guest/tests/conformance" / GetParam();
    build_guest({source}, dir / "guest.ovl");
    build_guest({source}, dir / "host", true);
    const RunResult host = run({(dir / "host").string()});

    GuestRunner runner;
    runner.load(read_file(dir / "guest.ovl"));
    const GuestRun guest = runner.run();
    EXPECT_EQ(guest.error, "");
    EXPECT_EQ(guest.exit_code, host.status);
    EXPECT_EQ(guest.output, host.output);
    RecordProperty("guest_instructions", std::to_string(guest.instructions));
}

INSTANTIATE_TEST_SUITE_P(Programs, Conformance,
                         ::testing::Values("integers.c", "doubles.c", "strings.c", "jumps.c", "memory.c", "numbers.c",
                                           "selfmodify.c"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
} // namespace qln::test
