// The run loop and the instruction step: prefixes, opcode, ModRM/SIB
// operand and immediates, then the handler from the opcode table.
#include "machine/cpu.h"

#include <cstdio>

namespace qln::machine {

// Points the window at the code page of EIP, or empties it when that page is
// missing.
void Cpu::refresh_fetch()
{
    const uint32_t linear = seg[CS].base + eip;
    const uint8_t* page = memory_.page_table()[linear >> 12];
    if (!page) {
        invalidate_fetch();
        return;
    }
    fetch_page_ = page;
    fetch_page_eip_ = eip - (linear & 0xFFF);
    fetch_next_ = page + (linear & 0xFFF);
    fetch_end_ = page + page_size;
}

// The instruction runs on into the next page (or the window was emptied).
uint8_t Cpu::fetch8_slow()
{
    if (fetch_page_)
        eip = fetch_eip();
    refresh_fetch();
    if (fetch_next_ < fetch_end_)
        return *fetch_next_++;
    memory_.read8(seg[CS].base + eip); // the page is missing: this faults
    return 0;
}

inline __attribute__((always_inline)) void Cpu::decode_modrm(Instr& i)
{
    const uint8_t m = fetch8();
    i.mod = m >> 6;
    i.reg = (m >> 3) & 7;
    i.rm = m & 7;
    if (i.mod == 3)
        return;
    uint8_t segment = DS;
    if (i.address_size == 4) {
        if (i.rm == 4) {
            const uint8_t sib = fetch8();
            const uint8_t base = sib & 7, index = (sib >> 3) & 7;
            i.scale = sib >> 6;
            i.index = index == 4 ? no_reg : index;
            if (base == 5 && i.mod == 0) {
                i.disp = fetch32();
            } else {
                i.base = base;
                if (base == ESP || base == EBP)
                    segment = SS;
            }
        } else if (i.mod == 0 && i.rm == 5) {
            i.disp = fetch32();
            if (i.disp == watch_address)
                watched_access();
        } else {
            i.base = i.rm;
            if (i.rm == EBP)
                segment = SS;
        }
        if (i.mod == 1)
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
        else if (i.mod == 2)
            i.disp = fetch32();
    } else {
        // BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX
        static constexpr uint8_t bases[8] = {EBX, EBX, EBP, EBP, no_reg, no_reg, EBP, EBX};
        static constexpr uint8_t indexes[8] = {ESI, EDI, ESI, EDI, ESI, EDI, no_reg, no_reg};
        if (i.mod == 0 && i.rm == 6) {
            i.disp = fetch16();
        } else {
            i.base = bases[i.rm];
            i.index = indexes[i.rm];
            if (i.rm == 2 || i.rm == 3 || i.rm == 6)
                segment = SS;
        }
        if (i.mod == 1)
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
        else if (i.mod == 2)
            i.disp = fetch16();
    }
    i.segment = i.override_segment >= 0 ? static_cast<uint8_t>(i.override_segment) : segment;
}

inline __attribute__((always_inline)) void Cpu::decode_immediate(Instr& i, Immediate kind)
{
    switch (kind) {
    case Immediate::None:
        break;
    case Immediate::Ib:
        i.imm = fetch8();
        break;
    case Immediate::Ibs:
        i.imm = static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
        break;
    case Immediate::Iw:
        i.imm = fetch16();
        break;
    case Immediate::Iz:
        i.imm = i.operand_size == 2 ? fetch16() : fetch32();
        break;
    case Immediate::Jz:
        i.imm = i.operand_size == 2 ? static_cast<uint32_t>(static_cast<int16_t>(fetch16())) : fetch32();
        break;
    case Immediate::Ap:
        i.imm = i.operand_size == 2 ? fetch16() : fetch32();
        i.imm2 = fetch16();
        break;
    case Immediate::Ob:
        i.disp = i.address_size == 2 ? fetch16() : fetch32();
        if (i.disp == watch_address)
            watched_access();
        break;
    case Immediate::IwIb:
        i.imm = fetch16();
        i.imm2 = fetch8();
        break;
    }
}

inline __attribute__((always_inline)) void Cpu::step()
{
    const OpcodeTables& tables = *tables_;
    Instr i;
    start_ = i.start = eip;
    // A jump within the code page keeps the window.
    if (const uint32_t offset = eip - fetch_page_eip_; fetch_page_ && offset < page_size) [[likely]]
        fetch_next_ = fetch_page_ + offset;
    else
        refresh_fetch();

    uint8_t op;
    const OpcodeRow* row;
    for (;;) {
        op = fetch8();
        row = &tables.one[op];
        if (!row->prefix) [[likely]]
            break;
        if (op == 0x0F) {
            op = fetch8();
            row = &tables.two[op];
            break;
        }
        switch (op) {
        case 0x26: i.override_segment = ES; break;
        case 0x2E: i.override_segment = CS; break;
        case 0x36: i.override_segment = SS; break;
        case 0x3E: i.override_segment = DS; break;
        case 0x64: i.override_segment = FS; break;
        case 0x65: i.override_segment = GS; break;
        case 0x66: i.operand_size = 2; break;
        case 0x67: i.address_size = 2; break;
        case 0xF2: i.repeat = 2; break;
        case 0xF3: i.repeat = 3; break;
        default: break; // F0 LOCK
        }
    }
    i.opcode = op;
    if (i.override_segment >= 0)
        i.segment = static_cast<uint8_t>(i.override_segment);

    if (row->modrm)
        decode_modrm(i);
    if (row->immediate != Immediate::None && (!row->test_group || i.reg < 2))
        decode_immediate(i, row->immediate);
    eip = fetch_eip();
    (i.operand_size == 2 ? row->h16 : row->h32)(*this, i);
}

RunResult Cpu::run(uint64_t max_instructions)
{
    halted_ = false;
    stop_requested_.store(false, std::memory_order_relaxed);
    run_count_ = 0;
    try {
        for (;;) {
            if (run_count_ >= max_instructions) {
                instructions += run_count_;
                run_count_ = 0;
                flags();
                return RunResult::Budget;
            }
            if (hook_pages_ && hooked(eip)) [[unlikely]]
                call_hooks();
            step();
            ++run_count_;
            if (stop_requested_.load(std::memory_order_relaxed)) [[unlikely]] {
                stop_requested_.store(false, std::memory_order_relaxed);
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

} // namespace qln::machine
