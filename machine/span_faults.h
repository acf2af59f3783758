// Accesses of the flat span (see Memory::flat) that fault: a write to a page
// whose writes must be seen gets its bookkeeping and runs again, as does an
// access to a page whose bytes are at another of its showings (Windows),
// once they are moved to it; an access
// that finds no page comes back to the Cpu::run that made it as a jump, with
// the guest address, and the run ends as at any page fault.
#pragma once

#include "machine/memory.h"

namespace qln::machine {

#if QLN_FLAT_MEMORY
// While one lives, a fault in its memory's span on its thread is handled as
// above: the jump goes to resume (__builtin_setjmp's buffer) with address
// and write set. The host's own faults go on to whatever handled them before.
struct SpanFaultCatcher {
    explicit SpanFaultCatcher(Memory& memory);
    ~SpanFaultCatcher();
    SpanFaultCatcher(const SpanFaultCatcher&) = delete;
    SpanFaultCatcher& operator=(const SpanFaultCatcher&) = delete;

    // Whether the handler is in place in this process: it is put there by
    // the first catcher and stays.
    static bool installed();

    void* resume[5] = {};
    Memory& memory;
    uint32_t address = 0;
    bool write = false;
    SpanFaultCatcher* const outer;
};
#endif

} // namespace qln::machine
