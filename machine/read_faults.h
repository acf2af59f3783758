// Reads of the flat span (see Memory::flat_reads) that find no page: the
// host's fault comes back to the Cpu::run that made it as a jump, with the
// guest address, and the run ends as at any page fault.
#pragma once

#include "machine/memory.h"

namespace qln::machine {

#if QLN_FLAT_READS
// While one lives, a fault in its span on its thread jumps to resume
// (__builtin_setjmp's buffer) with address set. The host's own faults go
// on to whatever handled them before.
struct ReadFaultCatcher {
    explicit ReadFaultCatcher(const uint8_t* span);
    ~ReadFaultCatcher();
    ReadFaultCatcher(const ReadFaultCatcher&) = delete;
    ReadFaultCatcher& operator=(const ReadFaultCatcher&) = delete;

    void* resume[5] = {};
    const uint8_t* const span;
    uint32_t address = 0;
    ReadFaultCatcher* const outer;
};
#endif

} // namespace qln::machine
