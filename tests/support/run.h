// Running real tools (xorriso, zip, the program's own command-line tools).
#pragma once

#include <string>
#include <vector>

namespace qln::test {

struct RunResult {
    int status = -1; // exit status, -1 when the command could not run
    std::string output; // standard output
};

// Runs argv without a shell; standard error goes to the test's own.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd = "");

// Runs argv and fails the test (with its output) unless it exits with 0.
void run_ok(const std::vector<std::string>& argv, const std::string& cwd = "");

} // namespace qln::test
