#include "machine/span_faults.h"

#if QLN_FLAT_MEMORY
#include <csignal>
#include <mutex>
#include <ucontext.h>

namespace qln::machine {
namespace {

thread_local SpanFaultCatcher* catcher = nullptr;
struct sigaction before {};

// The fault came from a guest access on this thread, in the middle of an
// instruction's handler and never inside the allocator, so the bookkeeping
// may do what the write's slow path did before.
void on_fault(int signal, siginfo_t* info, void* context)
{
    if (SpanFaultCatcher* c = catcher) {
        // Below the span the difference wraps to far beyond it.
        const uintptr_t at =
            reinterpret_cast<uintptr_t>(info->si_addr) - reinterpret_cast<uintptr_t>(c->memory.flat());
        if (at < Memory::flat_span) {
            const auto address = static_cast<uint32_t>(at); // past 4 GiB is page 0 again
            // The page-fault error code: bit 1 is set for a write.
            const bool write = (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
            if (write && c->memory.open_after_write_fault(address >> 12))
                return; // the write runs again, into a writable page
            c->address = address;
            c->write = write;
            __builtin_longjmp(c->resume, 1);
        }
    }
    // Not a guest access: it runs again under the handling from before.
    sigaction(signal, &before, nullptr);
}

void install()
{
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // Not deferred: the jump leaves the handler without the signal return
    // that would unblock the signal.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &before);
}

} // namespace

SpanFaultCatcher::SpanFaultCatcher(Memory& memory) : memory(memory), outer(catcher)
{
    static std::once_flag installed;
    std::call_once(installed, install);
    catcher = this;
}

SpanFaultCatcher::~SpanFaultCatcher()
{
    catcher = outer;
}

} // namespace qln::machine
#endif
