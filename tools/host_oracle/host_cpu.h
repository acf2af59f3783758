// The host processor as a test oracle: runs guest instruction bytes, in their
// 64-bit-mode encoding, on this machine's own processor over a data region
// at the same linear addresses the interpreter uses.
#pragma once

#include <cstdint>
#include <vector>

namespace qln::test {

struct NativeState {
    uint32_t regs[8];
    uint32_t eflags;
};

class HostCpu {
public:
    static constexpr uint32_t code_address = 0x2F000000;
    static constexpr uint32_t data_address = 0x30000000;
    static constexpr uint32_t data_size = 0x2000;

    HostCpu();
    ~HostCpu();
    HostCpu(const HostCpu&) = delete;
    HostCpu& operator=(const HostCpu&) = delete;

    // False when this host cannot serve (not x86-64, or the addresses are taken).
    bool available() const { return available_; }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(data_address)); }

    enum class Outcome { Done, Fault };
    // Runs the code (64-bit encoding) with GS based at gs_base.
    Outcome run(const std::vector<uint8_t>& code, NativeState& state, uint32_t gs_base);

private:
    bool available_ = false;
};

} // namespace qln::test
