/*
 * Ties the interpreter to Memory as its code watcher and holds the work around decoded runs:
 * hooks, interrupt entry, segment loads and the turning of lazy flags into eflags. Marking a hook
 * retires the decoded code that may hold its address, so that call_hooks gets its turn before the
 * instruction there. Hooks and pushed interrupt frames get their eflags through flags(), as the
 * arithmetic bits may still sit in the lazy record.
 */
#include "machine/cpu.h"

#include <cstdio>

namespace qln::machine {

Cpu::Cpu(Memory& memory, Host& host)
    : memory_(memory),
#if QLN_FLAT_MEMORY
      flat_(memory.flat()),
#else
      reads_(memory.page_table()), writes_(memory.write_table()),
#endif
      host_(host), tables_(&opcode_tables()), decoded_(memory)
{
    memory_.code_watcher = this;
}

Cpu::~Cpu()
{
    // Another Cpu may have registered with the same Memory since: its registration stays.
    if (memory_.code_watcher == this)
        memory_.code_watcher = nullptr;
    memory_.unwatch_all_code();
}

void Cpu::call_hooks()
{
    start_ = eip;
    if (return_hook_.hook && eip == return_hook_.address && regs[ESP] == return_hook_.esp) {
        // Moved out and emptied before the call, so that it fires once and may itself set the next
        // return hook.
        Hook hook = std::move(return_hook_.hook);
        return_hook_.hook = nullptr;
        flags();
        hook(*this);
    }
    // Looked up by start_, since the return hook may have changed eip.
    if (auto found = hooks_.find(start_); found != hooks_.end()) {
        flags();
        found->second(*this);
    }
}

void Cpu::mark_hook(uint32_t address)
{
    if (!hook_pages_) {
        hook_pages_.reset(new uint16_t[page_count]());
        hook_bits_.emplace_back();
        hook_bits_.back().fill(~uint64_t{0}); // shared by pages past the last index
    }
    uint16_t& page = hook_pages_[address >> 12];
    const bool new_page = page == 0;
    if (new_page) {
        if (hook_bits_.size() < 0xFFFF) {
            hook_bits_.emplace_back();
            page = static_cast<uint16_t>(hook_bits_.size());
        } else {
            page = 1;
        }
    }
    // Address 0x13F10 is bit 16 of word 60 in the bitmap of page 0x13.
    uint64_t& bits = hook_bits_[page - 1][(address >> 6) & 63];
    const uint64_t bit = uint64_t{1} << (address & 63);
    // A page newly put on the shared bitmap finds its bit set already, yet code decoded before
    // still has to be retired.
    if ((bits & bit) && !new_page)
        return;
    bits |= bit;
    // Decoded runs go through hooked EIPs without looking: those that may
    // hold this one are decoded again.
    for (const uint32_t base : decoded_.cs_bases())
        decoded_.retire((base + address) >> 12);
    leave_run();
}

void Cpu::add_hook(uint32_t address, Hook hook)
{
    mark_hook(address);
    hooks_[address] = std::move(hook);
}

void Cpu::set_return_hook(uint32_t address, uint32_t esp, Hook hook)
{
    mark_hook(address);
    return_hook_ = {address, esp, std::move(hook)};
}

bool Cpu::deliver_interrupt(uint32_t handler_eip, uint16_t selector)
{
    if (!(flags() & flag::IF))
        return false;
    enter_interrupt(handler_eip, selector);
    return true;
}

void Cpu::enter_interrupt(uint32_t handler_eip, uint16_t selector)
{
    // Pushed before IF is cleared, so that the handler's IRETD brings the old IF back.
    push32(flags());
    push32(seg[CS].selector);
    push32(eip);
    eflags &= ~(flag::IF | flag::TF);
    load_segment(CS, selector);
    eip = handler_eip;
}

void Cpu::load_segment(unsigned index, uint16_t selector)
{
    uint32_t base = 0;
    if (selector > 3) {
        // Selectors 0 to 3 are null and keep base 0; for others the low three bits are dropped, so
        // 0x0B reads the descriptor at offset 8.
        const uint32_t d = descriptor_table + (selector & ~7u);
        base = memory_.read8(d + 2) | memory_.read8(d + 3) << 8 | memory_.read8(d + 4) << 16 |
               static_cast<uint32_t>(memory_.read8(d + 7)) << 24;
    }
    seg[index] = {selector, base};
}

uint32_t Cpu::flags()
{
    if (lazy.valid()) {
        eflags = (eflags & ~flag::arithmetic) | lazy.bits();
        // Forgotten once merged, or the next call would overwrite arithmetic bits set directly in
        // eflags since.
        lazy.forget();
    }
    return eflags;
}

bool Cpu::materialised_condition(unsigned code)
{
    const uint32_t f = flags();
    bool holds;
    switch (code >> 1) {
    case 0: holds = f & flag::OF; break;
    case 1: holds = f & flag::CF; break;
    case 2: holds = f & flag::ZF; break;
    case 3: holds = f & (flag::CF | flag::ZF); break;
    case 4: holds = f & flag::SF; break;
    case 5: holds = f & flag::PF; break;
    case 6: holds = !(f & flag::SF) != !(f & flag::OF); break;
    default: holds = (f & flag::ZF) || (!(f & flag::SF) != !(f & flag::OF)); break;
    }
    // Odd codes negate: code 5 (NZ) with ZF clear gives false != 1, which holds.
    return holds != (code & 1);
}

void Cpu::watched_access()
{
    const uint64_t now = instructions + run_count() + static_cast<uint64_t>(current() - run_first_);
    // With a gap of 100, an access at 1000 followed by one at 1100 counts on; one at 1101 restarts
    // at 1.
    if (now - last_watched_ > watch_gap)
        watch_count = 1;
    else
        ++watch_count;
    last_watched_ = now;
}

void Cpu::fail(const std::string& message) const
{
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, " at eip=%08x", start());
    throw CpuError(message + suffix);
}

} // namespace qln::machine
