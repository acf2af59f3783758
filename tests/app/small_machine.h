// A started machine whose program is a few bytes of code, for the tests of
// what the application does around a machine.
#pragma once

#include "dos/dos_machine.h"
#include "tests/dos/le_builder.h"
#include "tests/support/temp_dir.h"

#include <memory>

namespace qln::test {

// The code at the program's start, its save folder dir/save.
inline std::unique_ptr<dos::DosMachine> small_machine(const TempDir& dir, std::vector<uint8_t> code)
{
    write_file(dir / "prog.ovl", small_program(std::move(code)));
    dos::DosMachine::Config config;
    config.program = dir / "prog.ovl";
    config.save_dir = dir / "save";
    auto machine = std::make_unique<dos::DosMachine>(std::move(config));
    machine->start();
    return machine;
}

} // namespace qln::test
