// The game program's Linear Executable format: its objects placed in guest
// memory at a bias, with their internal fixups applied.
#pragma once

#include "machine/memory.h"

#include <cstddef>
#include <cstdint>

namespace qln::dos {

struct LoadedProgram {
    uint32_t entry = 0; // guest address of the first instruction
    uint32_t stack = 0; // initial stack pointer
};

// Loads the program file. Throws std::runtime_error with a "STTNG.OVL: ..."
// message when the file is not a program this loader can place.
LoadedProgram load_le(const uint8_t* file, size_t length, machine::Memory& memory, uint32_t bias);

} // namespace qln::dos
