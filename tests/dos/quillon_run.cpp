/*
 * Runs the tool and sorts its output into a MachineRun by the prefix of each line. Lines with no
 * known prefix are joined again as the console text, which the tests compare between runs.
 */
#include "tests/dos/quillon_run.h"

#include "tests/support/run.h"

#include <sstream>

namespace qln::test {

MachineRun quillon_run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {QLN_RUN_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult r = run(argv);
    MachineRun m;
    m.status = r.status;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("stopped: ", 0) == 0)
            m.stopped = line.substr(9);
        else if (line.rfind("running: ", 0) == 0)
            m.stopped = line;
        else if (line.rfind("stats: ", 0) == 0) {
            // Both keys, "instructions=" and "game_time_ms=", are 13 characters long; the
            // conversion stops at the first character after the number.
            m.instructions = std::stoull(line.substr(line.find("instructions=") + 13));
            m.game_time_ms = std::stod(line.substr(line.find("game_time_ms=") + 13));
        }
        else if (line.rfind("native ", 0) == 0)
            m.native.push_back(line);
        else
            m.console += line + "\n";
    }
    return m;
}

} // namespace qln::test
