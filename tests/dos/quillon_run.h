// quillon-run as the tests run it: its output taken apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qln::test {

struct MachineRun {
    int status = -1;
    std::string console;             // the program's own output
    std::string stopped;             // the stop line without "stopped: "
    std::vector<std::string> native; // the native layer's lines: differences, time-outs, the report
    uint64_t instructions = 0;
    double game_time_ms = 0;
};

// Runs the tool (QLN_RUN_TOOL) with the arguments.
MachineRun quillon_run(const std::vector<std::string>& arguments);

} // namespace qln::test
