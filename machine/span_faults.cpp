#include "machine/span_faults.h"

#if QLN_FLAT_MEMORY
#include <atomic>
#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <ucontext.h>
#endif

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

#if defined(_WIN32)
// MinGW's thread_local is emulated: a call, and a lock, on each use. A run
// starts a few thousand times a second, so the system's own slot serves.
const DWORD catcher_slot = TlsAlloc();
SpanFaultCatcher* current_catcher()
{
    return static_cast<SpanFaultCatcher*>(TlsGetValue(catcher_slot));
}
void set_current_catcher(SpanFaultCatcher* c)
{
    TlsSetValue(catcher_slot, c);
}
#else
thread_local SpanFaultCatcher* catcher = nullptr;
SpanFaultCatcher* current_catcher()
{
    return catcher;
}
void set_current_catcher(SpanFaultCatcher* c)
{
    catcher = c;
}
#endif
std::atomic<bool> in_place{false};

#if defined(_WIN32)
// Where a fault that ends the run goes on: out of the exception's dispatch,
// on the stack below the faulting frame, to the run's resume point.
[[noreturn]] void land()
{
    __builtin_longjmp(current_catcher()->resume, 1);
}

// A host access that spans two showings of one page's bytes (two pages side
// by side that show the same page) moves the bytes to and fro for ever: it
// is seen as the same instruction faulting at the same two addresses in
// turn, and after a while taken for a page fault.
struct Recent {
    uintptr_t rip = 0;
    uint64_t at = ~uint64_t{0};
};
thread_local Recent recent[2];
thread_local unsigned to_and_fro = 0;
constexpr unsigned most_to_and_fro = 1000;

bool to_and_fro_for_ever(uintptr_t rip, uint64_t at)
{
    const uint64_t step = (at >> 12) - (recent[0].at >> 12);
    const bool again = rip == recent[0].rip && rip == recent[1].rip && at == recent[1].at &&
                       (step == 1 || step == ~uint64_t{0});
    to_and_fro = again ? to_and_fro + 1 : 0;
    recent[1] = recent[0];
    recent[0] = {rip, at};
    return to_and_fro > most_to_and_fro;
}

LONG CALLBACK on_fault(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const DWORD last_error = GetLastError(); // TlsGetValue clears it
    SpanFaultCatcher* c = current_catcher();
    SetLastError(last_error);
    if (!c || record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // Below the span the difference wraps to far beyond it.
    const uint64_t at = record.ExceptionInformation[1] - reinterpret_cast<uintptr_t>(c->memory.flat());
    if (at >= Memory::flat_span)
        return EXCEPTION_CONTINUE_SEARCH; // the host's own fault
    const bool write = record.ExceptionInformation[0] == 1;
    CONTEXT& context = *exception->ContextRecord;
    if (!to_and_fro_for_ever(context.Rip, at) && c->memory.settle_fault(at, write))
        return EXCEPTION_CONTINUE_EXECUTION; // the access runs again
    c->address = static_cast<uint32_t>(at); // past 4 GiB is page 0 again
    c->write = write;
    to_and_fro = 0;
    // As at a function's entry: the return address's slot below 16 bytes.
    context.Rsp = (context.Rsp & ~uint64_t{15}) - 8;
    context.Rip = reinterpret_cast<uintptr_t>(&land);
    return EXCEPTION_CONTINUE_EXECUTION;
}

void install()
{
    AddVectoredExceptionHandler(1, on_fault);
    in_place = true;
}
#else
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
    if (SpanFaultCatcher* c = current_catcher(); c && info->si_code > 0) {
        // Below the span the difference wraps to far beyond it.
        const uintptr_t at =
            reinterpret_cast<uintptr_t>(info->si_addr) - reinterpret_cast<uintptr_t>(c->memory.flat());
        if (at < Memory::flat_span) {
            const auto address = static_cast<uint32_t>(at); // past 4 GiB is page 0 again
            // The page-fault error code: bit 1 is set for a write.
            const bool write = (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
            if (c->memory.settle_fault(at, write))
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
#endif

} // namespace

SpanFaultCatcher::SpanFaultCatcher(Memory& memory) : memory(memory), outer(current_catcher())
{
    // Not std::call_once: on MinGW it takes a lock on every call.
    [[maybe_unused]] static const bool installed = (install(), true);
    set_current_catcher(this);
}

bool SpanFaultCatcher::installed()
{
    return in_place;
}

SpanFaultCatcher::~SpanFaultCatcher()
{
    set_current_catcher(outer);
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
