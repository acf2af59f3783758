// A Cpu over its own Memory with a Host that records what it is asked.
#pragma once

#include "machine/cpu.h"

#include <cstring>
#include <functional>
#include <vector>

namespace qln::test {

struct RecordingHost : machine::Host {
    struct PortWrite {
        uint16_t port;
        unsigned size;
        uint32_t value;
        bool operator==(const PortWrite&) const = default;
    };
    std::vector<uint8_t> interrupts;
    // Runs parallel to interrupts: the same index gives the EIP the cpu showed when that vector
    // was raised.
    std::vector<uint32_t> interrupt_eips;
    std::vector<PortWrite> port_writes;
    // Answers every port read until a test replaces it. The low byte echoes the port, so port
    // 0x3F8 reads as 0xA5A5A5F8 whatever the size.
    std::function<uint32_t(uint16_t port, unsigned size)> port_reader = [](uint16_t port, unsigned) {
        return 0xA5A5A500u | (port & 0xFF);
    };

    void interrupt(machine::Cpu& cpu, uint8_t vector) override
    {
        interrupts.push_back(vector);
        interrupt_eips.push_back(cpu.eip);
    }
    uint32_t port_in(machine::Cpu&, uint16_t port, unsigned size) override { return port_reader(port, size); }
    void port_out(machine::Cpu&, uint16_t port, unsigned size, uint32_t value) override
    {
        port_writes.push_back({port, size, value});
    }
};

// A 32-bit value into hand-assembled code at a byte offset.
inline void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    std::memcpy(&bytes[at], &v, 4);
}

struct Machine {
    // The three 64 KiB regions lie back to back from 0x10000 to 0x3FFFF; stack_top is the first
    // address past the last one.
    static constexpr uint32_t code_base = 0x10000;
    static constexpr uint32_t data_base = 0x20000;
    static constexpr uint32_t stack_top = 0x40000;

    machine::Memory memory;
    RecordingHost host;
    // Built from memory and host, so it must stay declared after them.
    machine::Cpu cpu{memory, host};

    Machine()
    {
        memory.map(code_base, 0x10000);
        memory.map(data_base, 0x10000);
        memory.map(stack_top - 0x10000, 0x10000);
        cpu.eip = code_base;
        // Leaves 0x100 mapped bytes above ESP, where tests can place operands or an outer frame.
        cpu.regs[machine::ESP] = stack_top - 0x100;
    }

    // Places code at EIP.
    void code(const std::vector<uint8_t>& bytes) { memory.write_block(cpu.eip, bytes.data(), static_cast<uint32_t>(bytes.size())); }

    // Runs one instruction; the run's result.
    machine::RunResult step() { return cpu.run(1); }
};

} // namespace qln::test
