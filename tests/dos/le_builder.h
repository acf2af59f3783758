// Linear Executables made field by field, for the loader's error cases.
#pragma once

#include <cstdint>
#include <vector>

namespace qln::test {

struct LeObject {
    uint32_t size, base, flags;
    std::vector<std::vector<uint8_t>> pages; // stored pages, each at most page_size
};

struct LeFixup {
    uint32_t page;              // 1-based module page whose list holds it
    std::vector<uint8_t> bytes; // the record as stored
};

struct LeImage {
    uint32_t stub_offset = 0;   // where the MZ stub starts (even)
    uint32_t page_size = 4096;
    uint32_t entry_object = 1, entry_offset = 0, stack_object = 1, stack_offset = 0x100;
    std::vector<LeObject> objects;
    std::vector<LeFixup> fixups;

    std::vector<uint8_t> build() const;
};

// A program of two objects: the code at its start (at 0x10000), and the
// stack, its top at 0x22000.
std::vector<uint8_t> small_program(std::vector<uint8_t> code);

// A fixup record: source type, target flags, source offset, target object, target offset.
std::vector<uint8_t> fixup_record(uint8_t type, uint8_t flags, int16_t offset, uint16_t object, uint32_t target);

} // namespace qln::test
