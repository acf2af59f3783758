// libFuzzer's entry: the harness named by QLN_FUZZ_HARNESS.
#include "tests/fuzz/harnesses.h"

#include <cstdlib>
#include <cstring>

// Looks the harness up once, on the first input, and keeps it for later ones; a name not in the
// table aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const qln::fuzz::Harness* harness = [] {
        for (const qln::fuzz::Harness& h : qln::fuzz::harnesses())
            if (std::strcmp(h.name, QLN_FUZZ_HARNESS) == 0)
                return &h;
        std::abort();
    }();
    harness->run(data, size);
    return 0;
}
