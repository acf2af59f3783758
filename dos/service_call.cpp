/*
 * Copies a call's registers in, from the processor or from DPMI's structure in memory, and copies
 * the answer back to the same place. What a service changes in the copy reaches the caller only in
 * finish(), which a waiting call skips, so it can be repeated from the same registers. Segment
 * registers go back only where set_segment() marked them.
 */
#include "dos/service_call.h"

namespace qln::dos {
using namespace machine;

namespace {

// Where DPMI's real-mode call structure keeps each register (ESP has no
// 32-bit place: SP is with the segments).
constexpr std::array<uint32_t, 8> register_at = {28, 24, 20, 16, 46, 8, 4, 0}; // EAX ECX EDX EBX ESP EBP ESI EDI
constexpr std::array<uint32_t, 6> segment_at = {34, 44, 48, 36, 38, 40};       // ES CS SS DS FS GS
constexpr uint32_t flags_at = 32;
constexpr uint16_t flat_data = 0x10;

} // namespace

ServiceCall ServiceCall::protected_mode(Cpu& cpu)
{
    ServiceCall c;
    c.regs_ = cpu.regs;
    c.flags_ = cpu.flags();
    for (unsigned s = 0; s < 6; ++s) {
        c.segments_[s] = cpu.seg[s].selector;
        c.bases_[s] = cpu.seg[s].base;
    }
    return c;
}

ServiceCall ServiceCall::real_mode(Memory& memory, uint32_t structure)
{
    ServiceCall c;
    c.real_ = true;
    c.structure_ = structure;
    for (unsigned r = 0; r < 8; ++r)
        c.regs_[r] = r == ESP ? memory.read16(structure + register_at[r]) : memory.read32(structure + register_at[r]);
    c.flags_ = memory.read16(structure + flags_at);
    for (unsigned s = 0; s < 6; ++s) {
        c.segments_[s] = memory.read16(structure + segment_at[s]);
        c.bases_[s] = uint32_t{c.segments_[s]} << 4;
    }
    return c;
}

void ServiceCall::finish(Cpu& cpu, Memory& memory) const
{
    if (waiting_)
        return;
    if (!real_) {
        cpu.regs = regs_;
        cpu.eflags = flags_;
        for (unsigned s = 0; s < 6; ++s)
            if (segments_set_ & (1u << s))
                cpu.load_segment(s, segments_[s]);
        return;
    }
    for (unsigned r = 0; r < 8; ++r) {
        // SP stays as the caller gave it; a 32-bit write at 46 would also run over SS at 48.
        if (r == ESP)
            continue;
        memory.write32(structure_ + register_at[r], regs_[r]);
    }
    memory.write16(structure_ + flags_at, static_cast<uint16_t>(flags_));
    for (unsigned s = 0; s < 6; ++s)
        if (segments_set_ & (1u << s))
            memory.write16(structure_ + segment_at[s], segments_[s]);
}

// In protected mode the base keeps its former value, so pointer() goes on using it until bases_ is
// set too, as point() does.
void ServiceCall::set_segment(Seg s, uint16_t value)
{
    segments_[s] = value;
    segments_set_ |= static_cast<uint8_t>(1u << s);
    if (real_)
        bases_[s] = uint32_t{value} << 4;
}

void ServiceCall::point(Seg s, Reg r, uint32_t linear)
{
    if (real_) {
        // Linear 0xB8123 becomes B812:0003. The address must lie below 1 MiB, since the cast drops
        // any higher bits of the segment.
        set_segment(s, static_cast<uint16_t>(linear >> 4));
        set_x(r, linear & 0xF);
    } else {
        set_segment(s, flat_data);
        bases_[s] = 0;
        regs_[r] = linear;
    }
}

} // namespace qln::dos
