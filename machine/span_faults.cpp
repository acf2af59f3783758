#include "machine/span_faults.h"

#if QLN_FLAT_MEMORY
#include <csignal>
#include <mutex>
#include <ucontext.h>

namespace qln::machine {
namespace {

thread_local SpanFaultCatcher* catcher = nullptr;
struct sigaction before {};

// Not a guest access: to the handling from before, ours staying in place.
// A handler of the program's is called; the default action is taken as the
// system would take it.
void pass_on(int signal, siginfo_t* info, void* context)
{
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction)
            before.sa_sigaction(signal, info, context);
        return;
    }
    if (before.sa_handler == SIG_IGN)
        return;
    if (before.sa_handler != SIG_DFL) {
        before.sa_handler(signal);
        return;
    }
    // The default action ends the process: a fault's instruction runs again
    // and faults under it, a sent signal is raised again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0)
        raise(signal);
}

// The fault came from a guest access on this thread, in the middle of an
// instruction's handler and never inside the allocator, so the bookkeeping
// may do what the write's slow path did before.
void on_fault(int signal, siginfo_t* info, void* context)
{
    // A signal another process or this one sent (si_code <= 0) is no fault.
    if (SpanFaultCatcher* c = catcher; c && info->si_code > 0) {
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
    pass_on(signal, info, context);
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
