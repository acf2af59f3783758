// Fuzz harnesses: each takes one input of outside data and runs it through
// one of the parsers Quillon applies to files a user hands it. They must
// never crash, hang or allocate without bound; libFuzzer drives them
// (fuzz_main.cpp) and the regression test replays kept inputs through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qln::fuzz {

struct Harness {
    const char* name;
    void (*run)(const uint8_t* data, size_t size);
};

// inflate, zip, iso9660, cue, detect, le, state, settings
const std::vector<Harness>& harnesses();

} // namespace qln::fuzz
