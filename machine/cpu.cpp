#include "machine/cpu.h"

#include <cstdio>

namespace qln::machine {

Cpu::Cpu(Memory& memory, Host& host) : memory_(memory), host_(host)
{
}

RunResult Cpu::run(uint64_t max_instructions)
{
    halted_ = false;
    stop_requested_ = false;
    run_count_ = 0;
    try {
        for (;;) {
            if (run_count_ >= max_instructions) {
                instructions += run_count_;
                run_count_ = 0;
                flags();
                return RunResult::Budget;
            }
            if (hook_pages_ && hook_pages_[eip >> 12]) [[unlikely]]
                call_hooks();
            step();
            ++run_count_;
            if (stop_requested_) [[unlikely]] {
                stop_requested_ = false;
                instructions += run_count_;
                run_count_ = 0;
                flags();
                if (halted_) {
                    halted_ = false;
                    return RunResult::Halted;
                }
                return RunResult::Stopped;
            }
        }
    } catch (const CpuError& e) {
        error = e.what();
    } catch (const PageFault& f) {
        char text[96];
        std::snprintf(text, sizeof text, "page fault at %08x (%s) by the instruction at %04x:%08x", f.address,
                      f.write ? "write" : "read", seg[CS].selector, start_);
        error = text;
    }
    instructions += run_count_;
    run_count_ = 0;
    lazy.valid = false;
    eip = start_;
    invalidate_fetch();
    return RunResult::Error;
}

void Cpu::call_hooks()
{
    start_ = eip;
    if (return_hook_.hook && eip == return_hook_.address && regs[ESP] == return_hook_.esp) {
        Hook hook = std::move(return_hook_.hook);
        return_hook_.hook = nullptr;
        flags();
        invalidate_fetch();
        hook(*this);
    }
    if (auto found = hooks_.find(start_); found != hooks_.end()) {
        flags();
        invalidate_fetch();
        found->second(*this);
    }
}

void Cpu::add_hook(uint32_t address, Hook hook)
{
    if (!hook_pages_)
        hook_pages_.reset(new uint8_t[page_count]());
    hook_pages_[address >> 12] = 1;
    hooks_[address] = std::move(hook);
}

void Cpu::set_return_hook(uint32_t address, uint32_t esp, Hook hook)
{
    if (!hook_pages_)
        hook_pages_.reset(new uint8_t[page_count]());
    hook_pages_[address >> 12] = 1;
    return_hook_ = {address, esp, std::move(hook)};
}

bool Cpu::deliver_interrupt(uint32_t handler_eip, uint16_t selector)
{
    flags();
    if (!(eflags & flag::IF))
        return false;
    push32(eflags);
    push32(seg[CS].selector);
    push32(eip);
    eflags &= ~(flag::IF | flag::TF);
    load_segment(CS, selector);
    eip = handler_eip;
    return true;
}

void Cpu::load_segment(unsigned index, uint16_t selector)
{
    uint32_t base = 0;
    if (selector > 3) {
        const uint32_t d = descriptor_table + (selector & ~7u);
        base = memory_.read8(d + 2) | memory_.read8(d + 3) << 8 | memory_.read8(d + 4) << 16 |
               static_cast<uint32_t>(memory_.read8(d + 7)) << 24;
    }
    seg[index] = {selector, base};
    if (index == CS)
        invalidate_fetch();
}

void Cpu::push32(uint32_t value)
{
    regs[ESP] -= 4;
    memory_.write32(seg[SS].base + regs[ESP], value);
}

void Cpu::push16(uint16_t value)
{
    regs[ESP] -= 2;
    memory_.write16(seg[SS].base + regs[ESP], value);
}

uint32_t Cpu::pop(unsigned size)
{
    const uint32_t a = seg[SS].base + regs[ESP];
    const uint32_t value = size == 4 ? memory_.read32(a) : memory_.read16(a);
    regs[ESP] += size;
    return value;
}

uint32_t Cpu::flags()
{
    if (lazy.valid) {
        eflags = (eflags & ~flag::arithmetic) | lazy.bits();
        lazy.valid = false;
    }
    return eflags;
}

bool Cpu::condition(unsigned code)
{
    if (lazy.valid) {
        const LazyFlags& f = lazy;
        const unsigned shift = 32 - 8 * f.size;
        const auto signed_op1 = static_cast<int32_t>(f.op1 << shift) >> shift;
        const auto signed_op2 = static_cast<int32_t>(f.op2 << shift) >> shift;
        const bool negative = (f.result & f.sign()) != 0;
        bool known = true, holds = false;
        switch (f.kind) {
        case Sub:
        case Cmp:
            switch (code >> 1) {
            case 1: holds = f.op1 < f.op2; break;                 // B
            case 2: holds = f.result == 0; break;                 // E
            case 3: holds = f.op1 <= f.op2; break;                // BE
            case 4: holds = negative; break;                      // S
            case 6: holds = signed_op1 < signed_op2; break;       // L
            case 7: holds = signed_op1 <= signed_op2; break;      // LE
            default: known = false;
            }
            break;
        case Or:
        case And:
        case Xor:
            switch (code >> 1) {
            case 1: holds = false; break;
            case 2: holds = f.result == 0; break;
            case 3: holds = f.result == 0; break;
            case 4: holds = negative; break;
            case 6: holds = negative; break;
            case 7: holds = f.result == 0 || negative; break;
            default: known = false;
            }
            break;
        default:
            known = false;
        }
        if (known)
            return holds != (code & 1);
    }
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
    return holds != (code & 1);
}

void Cpu::watched_access()
{
    const uint64_t now = instructions + run_count_;
    if (now - last_watched_ > watch_gap)
        watch_count = 1;
    else
        ++watch_count;
    last_watched_ = now;
}

void Cpu::fail(const std::string& message) const
{
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, " at eip=%08x", start_);
    throw CpuError(message + suffix);
}

} // namespace qln::machine
