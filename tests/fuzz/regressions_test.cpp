// Every input kept for a fuzz harness (inputs that once crashed it, and small
// seeds) still runs through it cleanly.
#include "tests/fuzz/harnesses.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qln::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, KeptInputsRunCleanly)
{
    int inputs = 0;
    for (const Harness& h : harnesses()) {
        const fs::path dir = fs::path(QLN_FUZZ_CORPUS) / h.name;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            const std::vector<uint8_t> bytes = test::read_file(entry.path());
            h.run(bytes.data(), bytes.size());
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0) << "the kept inputs are in " << QLN_FUZZ_CORPUS;
}

} // namespace
} // namespace qln::fuzz
