#include "machine/span_faults.h"

#if QLN_FLAT_MEMORY
#include <atomic>
#include <csignal>
#include <mutex>
#include <ucontext.h>

// GCC says so by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define QLN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QLN_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(QLN_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace qln::machine {
namespace {

thread_local SpanFaultCatcher* catcher = nullptr;
struct sigaction before {};
std::atomic<bool> in_place{false};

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
            if (write && c->memory.open_after_write_fault(address))
                return; // the write runs again, into a writable page
            c->address = address;
            c->write = write;
#if defined(QLN_ADDRESS_SANITIZER)
            // The frames the jump leaves never unpoison their stack: the
            // sanitizer forgets them here, as it does before any longjmp.
            __asan_handle_no_return();
#endif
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
    in_place = true;
}

} // namespace

SpanFaultCatcher::SpanFaultCatcher(Memory& memory) : memory(memory), outer(catcher)
{
    static std::once_flag installed;
    std::call_once(installed, install);
    catcher = this;
}

bool SpanFaultCatcher::installed()
{
    return in_place;
}

SpanFaultCatcher::~SpanFaultCatcher()
{
    catcher = outer;
}

} // namespace qln::machine

#if defined(QLN_ADDRESS_SANITIZER)
// The sanitizer's own SIGSEGV handling leaves the span's in place (it is
// installed later, over it) and takes what the span passes on.
extern "C" const char* __asan_default_options()
{
    return "allow_user_segv_handler=1:handle_segv=1";
}
#endif
#endif
