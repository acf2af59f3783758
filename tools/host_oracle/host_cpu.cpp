/*
 * Runs a piece of machine code on the real processor and reports whether it finished or faulted.
 * The constructor maps a code page and a data region at fixed low addresses, and the destructor
 * releases them. A run copies the code in, adds a jump back, switches the GS base and the signal
 * handlers, enters through the assembly routine and puts both back. The jump buffer and signal
 * stack are shared by the process, so runs must not overlap.
 */
#include "tools/host_oracle/host_cpu.h"

#include <asm/prctl.h>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void qln_native_enter(qln::test::NativeState* state, const void* code);
extern "C" void qln_native_return();

namespace qln::test {
namespace {

sigjmp_buf fault_jump;
std::vector<uint8_t> alternate_stack(1 << 16);

void on_fault(int)
{
    siglongjmp(fault_jump, 1);
}

// The mapping must not replace one already there. Kernels that do not know the flag may pick
// another address, hence the comparison.
bool map_fixed(uint32_t address, size_t size, int protection)
{
    void* p = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size, protection,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    return p == reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

} // namespace

HostCpu::HostCpu()
{
#if defined(__x86_64__)
    available_ = map_fixed(code_address, 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC) &&
                 map_fixed(data_address, data_size, PROT_READ | PROT_WRITE);
    // Faults arrive while the stack pointer is the guest's: handle them elsewhere.
    stack_t stack{};
    stack.ss_sp = alternate_stack.data();
    stack.ss_size = alternate_stack.size();
    sigaltstack(&stack, nullptr);
#endif
}

HostCpu::~HostCpu()
{
    if (!available_)
        return;
    munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(code_address)), 0x1000);
    munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(data_address)), data_size);
}

HostCpu::Outcome HostCpu::run(const std::vector<uint8_t>& code, NativeState& state, uint32_t gs_base)
{
#if defined(__x86_64__)
    auto* page = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(code_address));
    std::memcpy(page, code.data(), code.size());
    // jmp qword [rip+0]; the return address
    const uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
    // The jump and its address take 14 bytes, so the code may be at most 4096 - 14 = 4082 bytes.
    std::memcpy(page + code.size(), jump, sizeof jump);
    const uint64_t back = reinterpret_cast<uint64_t>(&qln_native_return);
    std::memcpy(page + code.size() + sizeof jump, &back, sizeof back);

    unsigned long old_gs = 0;
    syscall(SYS_arch_prctl, ARCH_GET_GS, &old_gs);
    syscall(SYS_arch_prctl, ARCH_SET_GS, static_cast<unsigned long>(gs_base));
    // The faults are the native code's only while it runs: the process's
    // own handling (the interpreter's read faults) is back after.
    const int signals[] = {SIGFPE, SIGSEGV, SIGILL, SIGBUS};
    struct sigaction action{}, before[4]{};
    action.sa_handler = on_fault;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (int k = 0; k < 4; ++k)
        sigaction(signals[k], &action, &before[k]);
    Outcome outcome = Outcome::Done;
    // Zero on the direct call; a fault comes back here with 1 from on_fault.
    if (sigsetjmp(fault_jump, 1) == 0) {
        qln_native_enter(&state, page);
    } else {
        // The faulting code may have set the direction flag, which compiled C++ expects to be
        // clear.
        __asm__ volatile("cld");
        outcome = Outcome::Fault;
    }
    for (int k = 0; k < 4; ++k)
        sigaction(signals[k], &before[k], nullptr);
    syscall(SYS_arch_prctl, ARCH_SET_GS, old_gs);
    return outcome;
#else
    (void)code;
    (void)state;
    (void)gs_base;
    return Outcome::Fault;
#endif
}

} // namespace qln::test
