#include "machine/read_faults.h"

#if QLN_FLAT_READS
#include <csignal>
#include <mutex>

namespace qln::machine {
namespace {

thread_local ReadFaultCatcher* catcher = nullptr;
struct sigaction before {};

void on_fault(int signal, siginfo_t* info, void*)
{
    if (ReadFaultCatcher* c = catcher) {
        // Below the span the difference wraps to far beyond it.
        const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr) - reinterpret_cast<uintptr_t>(c->span);
        if (at < Memory::flat_span) {
            c->address = static_cast<uint32_t>(at); // past 4 GiB is page 0 again
            __builtin_longjmp(c->resume, 1);
        }
    }
    // Not a guest read: the access runs again under the handling from before.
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

ReadFaultCatcher::ReadFaultCatcher(const uint8_t* span) : span(span), outer(catcher)
{
    static std::once_flag installed;
    std::call_once(installed, install);
    catcher = this;
}

ReadFaultCatcher::~ReadFaultCatcher()
{
    catcher = outer;
}

} // namespace qln::machine
#endif
