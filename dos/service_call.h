// One call of a DOS, BIOS or mouse service as it came through either door:
// an INT in protected mode, where the registers are the processor's and a
// pointer is a selector's base plus a 32-bit offset, or DPMI 0300h's
// simulated real-mode interrupt, where the registers come from the call
// structure and a pointer is segment x 16 plus a 16-bit offset. A service
// reads and answers through this view alone, so both doors run its code.
#pragma once

#include "machine/cpu.h"

#include <array>
#include <cstdint>

namespace qln::dos {

class ServiceCall {
public:
    // The processor's registers, for an INT it is executing.
    static ServiceCall protected_mode(machine::Cpu& cpu);
    // The DPMI real-mode call structure at that linear address.
    static ServiceCall real_mode(machine::Memory& memory, uint32_t structure);
    // Puts the answer where the call came from; nothing while it waits.
    void finish(machine::Cpu& cpu, machine::Memory& memory) const;

    bool real() const { return real_; }

    uint32_t& reg(machine::Reg r) { return regs_[r]; }
    uint32_t get(machine::Reg r) const { return regs_[r]; }
    uint16_t x(machine::Reg r) const { return static_cast<uint16_t>(regs_[r]); }
    uint8_t low(machine::Reg r) const { return static_cast<uint8_t>(regs_[r]); }
    uint8_t high(machine::Reg r) const { return static_cast<uint8_t>(regs_[r] >> 8); }
    void set_x(machine::Reg r, uint32_t v) { regs_[r] = (regs_[r] & 0xFFFF0000u) | (v & 0xFFFF); }
    void set_low(machine::Reg r, uint32_t v) { regs_[r] = (regs_[r] & ~0xFFu) | (v & 0xFF); }
    void set_high(machine::Reg r, uint32_t v) { regs_[r] = (regs_[r] & ~0xFF00u) | (v & 0xFF) << 8; }
    // A result as the door gives it: in protected mode the whole register
    // (the extender widens it), from real mode its low 16 bits.
    void answer(machine::Reg r, uint32_t v)
    {
        if (real_)
            set_x(r, v);
        else
            regs_[r] = v;
    }
    uint16_t ax() const { return x(machine::EAX); }
    uint8_t al() const { return low(machine::EAX); }
    uint8_t ah() const { return high(machine::EAX); }

    // An offset register as the door widens it: 32 bits in protected mode, 16 in real mode.
    uint32_t offset(machine::Reg r) const { return real_ ? regs_[r] & 0xFFFF : regs_[r]; }
    // Linear address of seg:offset-register.
    uint32_t pointer(machine::Seg s, machine::Reg r) const { return base(s) + offset(r); }
    uint32_t base(machine::Seg s) const { return bases_[s]; }
    // The segment register's value: a selector or a real-mode segment.
    uint16_t segment(machine::Seg s) const { return segments_[s]; }
    void set_segment(machine::Seg s, uint16_t value);
    // seg:offset-register made to point at a linear address of conventional
    // memory: its real-mode segment, or the flat data selector, whose base is 0.
    void point(machine::Seg s, machine::Reg r, uint32_t linear);

    bool carry() const { return flags_ & machine::flag::CF; }
    void set_carry(bool on) { set_flag(machine::flag::CF, on); }
    void set_zero(bool on) { set_flag(machine::flag::ZF, on); }
    void succeed() { set_carry(false); }
    // DOS's failure: the code in AX (in protected mode the whole EAX, as the
    // extender gives it) and the carry set.
    void fail(uint16_t code)
    {
        answer(machine::EAX, code);
        set_carry(true);
    }

    // The call waits (for a key): nothing is answered, the INT runs again
    // and the machine's time and interrupts go on meanwhile.
    void wait() { waiting_ = true; }
    bool waiting() const { return waiting_; }

private:
    void set_flag(uint32_t bit, bool on) { flags_ = on ? flags_ | bit : flags_ & ~bit; }

    bool real_ = false;
    bool waiting_ = false;
    uint32_t structure_ = 0;
    std::array<uint32_t, 8> regs_{};
    uint32_t flags_ = 0;
    std::array<uint16_t, 6> segments_{};
    std::array<uint32_t, 6> bases_{};
    uint8_t segments_set_ = 0; // bit per segment register the answer changed
};

} // namespace qln::dos
