// Runs a guest program (a Linear Executable) on the interpreter with just
// enough of DOS for the guest C library: console output, exit, the time of
// day and DPMI memory blocks. The program sits where the game's does.
#pragma once

#include "machine/cpu.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qln::test {

struct GuestRun {
    std::string output;    // what the program wrote to handles 1 and 2
    int exit_code = -1;    // -1 when it did not exit through DOS
    std::string error;     // the processor's error, or why the run ended otherwise
    uint64_t instructions = 0;
};

class GuestRunner : public machine::Host {
public:
    static constexpr uint32_t bias = 0x7FF0000;

    GuestRunner();
    // Loads the program file; throws the loader's error.
    void load(const std::vector<uint8_t>& program);
    GuestRun run(uint64_t max_instructions = 2'000'000'000);

    machine::Memory memory;
    machine::Cpu cpu{memory, *this};

private:
    void interrupt(machine::Cpu& cpu, uint8_t vector) override;
    uint32_t port_in(machine::Cpu&, uint16_t, unsigned) override { return 0xFFFFFFFF; }
    void port_out(machine::Cpu&, uint16_t, unsigned, uint32_t) override {}

    GuestRun result_;
    uint32_t next_block_ = 0x1100000;
};

// Builds a guest program with scripts/guest-cc; returns its path.
std::filesystem::path build_guest(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& out,
                                  bool host = false);

} // namespace qln::test
