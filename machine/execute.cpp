// The run loop over decoded instructions, and the decoder that makes them:
// prefixes, opcode, ModRM/SIB operand and immediates, and the handler from
// the opcode table.
#include "machine/cpu.h"

#include <algorithm>
#include <cstdio>

namespace qln::machine {
namespace {

// Code bytes at increasing EIPs; a missing page faults at its first byte.
struct CodeReader {
    const Memory& memory;
    uint32_t cs_base;
    uint32_t eip;

    uint8_t u8() { return memory.read8(cs_base + eip++); }
    uint16_t u16()
    {
        const uint8_t lo = u8();
        return static_cast<uint16_t>(lo | u8() << 8);
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | static_cast<uint32_t>(u16()) << 16;
    }
};

void use_base(Instr& i, uint8_t r)
{
    i.base = r;
    i.base_mask = 0xFFFFFFFF;
}

void use_index(Instr& i, uint8_t r)
{
    i.index = r;
    i.index_mask = 0xFFFFFFFF;
}

void decode_modrm(Instr& i, CodeReader& code, bool& absolute)
{
    const uint8_t m = code.u8();
    i.mod = m >> 6;
    i.reg = (m >> 3) & 7;
    i.rm = m & 7;
    if (i.mod == 3)
        return;
    uint8_t segment = DS;
    if (i.address_size == 4) {
        if (i.rm == 4) {
            const uint8_t sib = code.u8();
            const uint8_t base = sib & 7, index = (sib >> 3) & 7;
            i.scale = sib >> 6;
            if (index != 4)
                use_index(i, index);
            if (base == 5 && i.mod == 0) {
                i.disp = code.u32();
            } else {
                use_base(i, base);
                if (base == ESP || base == EBP)
                    segment = SS;
            }
        } else if (i.mod == 0 && i.rm == 5) {
            i.disp = code.u32();
            absolute = true;
        } else {
            use_base(i, i.rm);
            if (i.rm == EBP)
                segment = SS;
        }
        if (i.mod == 1)
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(code.u8()));
        else if (i.mod == 2)
            i.disp = code.u32();
    } else {
        // BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX
        static constexpr uint8_t bases[8] = {EBX, EBX, EBP, EBP, 8, 8, EBP, EBX};
        static constexpr uint8_t indexes[8] = {ESI, EDI, ESI, EDI, ESI, EDI, 8, 8};
        i.address_mask = 0xFFFF;
        if (i.mod == 0 && i.rm == 6) {
            i.disp = code.u16();
        } else {
            if (bases[i.rm] != 8)
                use_base(i, bases[i.rm]);
            if (indexes[i.rm] != 8)
                use_index(i, indexes[i.rm]);
            if (i.rm == 2 || i.rm == 3 || i.rm == 6)
                segment = SS;
        }
        if (i.mod == 1)
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(code.u8()));
        else if (i.mod == 2)
            i.disp = code.u16();
    }
    i.segment = i.override_segment >= 0 ? static_cast<uint8_t>(i.override_segment) : segment;
}

void decode_immediate(Instr& i, CodeReader& code, Immediate kind, bool& absolute)
{
    switch (kind) {
    case Immediate::None:
        break;
    case Immediate::Ib:
        i.imm = code.u8();
        break;
    case Immediate::Ibs:
        i.imm = static_cast<uint32_t>(static_cast<int8_t>(code.u8()));
        break;
    case Immediate::Iw:
        i.imm = code.u16();
        break;
    case Immediate::Iz:
        i.imm = i.operand_size == 2 ? code.u16() : code.u32();
        break;
    case Immediate::Jz:
        i.imm = i.operand_size == 2 ? static_cast<uint32_t>(static_cast<int16_t>(code.u16())) : code.u32();
        break;
    case Immediate::Ap:
        i.imm = i.operand_size == 2 ? code.u16() : code.u32();
        i.imm2 = code.u16();
        break;
    case Immediate::Ob:
        i.disp = i.address_size == 2 ? code.u16() : code.u32();
        absolute = true;
        break;
    case Immediate::IwIb:
        i.imm = code.u16();
        i.imm2 = code.u8();
        break;
    }
}

OperandForm operand_form(const Instr& i)
{
    if (i.mod == 3)
        return RegisterForm;
    if (i.address_mask != 0xFFFFFFFF)
        return AnyAddress;
    if (i.base_mask && !i.index_mask)
        return BaseDisp;
    if (i.base_mask && i.index_mask)
        return BaseIndexDisp;
    return i.index_mask ? AnyAddress : DispOnly;
}

// The clock watch counts when the instruction runs, against the address
// watched then.
void watched(Cpu& c, const Instr& i)
{
    c.eip = i.next; // where the instruction in progress is told
    if (i.disp == c.watch_address)
        c.watched_access();
    i.inner(c, i);
}

enum class Flow { Next, Jump, Direct };  // a conditional jump is Next: taken, it leaves the run

// One instruction at code.eip, and where execution goes after it: on, or
// somewhere only running it tells, or EIP + imm.
Flow decode(Instr& i, CodeReader& code, const OpcodeTables& tables)
{
    i.start = code.eip;
    uint8_t op;
    const OpcodeRow* row;
    for (;;) {
        op = code.u8();
        row = &tables.one[op];
        if (!row->prefix) [[likely]]
            break;
        if (op == 0x0F) {
            op = code.u8();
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

    bool absolute = false;
    if (row->modrm)
        decode_modrm(i, code, absolute);
    if (row->immediate != Immediate::None && (!row->test_group || i.reg < 2))
        decode_immediate(i, code, row->immediate, absolute);
    i.next = code.eip;
    i.run = i.operand_size == 2 ? row->h16 : row->h32;
    i.absolute = absolute;
    const OperandForm form = operand_form(i);
    if (const Handler made = row->forms[OpcodeRow::form(i.operand_size, form, i.reg)])
        i.run = made;
    else if (absolute) { // the handlers made for DispOnly look themselves
        i.inner = i.run;
        i.run = watched;
    }
    const bool jumps = row->jump && (row->jump_regs >> i.reg) & 1;
    return row->direct ? Flow::Direct : jumps ? Flow::Jump : Flow::Next;
}

} // namespace

// Decodes from linear on until an instruction that may jump, the end of the
// page, code already decoded, a hooked EIP or the longest run; an
// instruction after the first that cannot be read ends the run before it.
// A direct jump or call within the page takes the run on at its target.
const Instr* Cpu::decode_run(CodePage& page, uint32_t linear)
{
    constexpr unsigned longest = 128;
    const uint32_t cs_base = page.cs_base;
    const size_t first = page.ops.size();
    CodeReader code{memory_, cs_base, linear - cs_base};
    unsigned n = 0;
    for (;;) {
        Instr i;
        Flow flow;
        try {
            flow = decode(i, code, *tables_);
        } catch (const PageFault&) {
            if (n == 0)
                throw;
            break;
        }
        // Within a run no two instructions end at the same EIP, so that the
        // one in progress is known by EIP (only jumps into the middle of an
        // instruction could make two).
        const auto same_end = [&](const Instr& other) { return other.next == i.next; };
        if (std::any_of(page.ops.begin() + static_cast<std::ptrdiff_t>(first), page.ops.end(), same_end))
            break;
        const uint32_t at = cs_base + i.start;
        if (((at ^ (cs_base + i.next - 1)) >> 12) != 0) { // runs on into the next page
            page.spans_next = true;
            memory_.watch_code((at >> 12) + 1);
        }
        page.slot[at & (page_size - 1)] = static_cast<uint16_t>(page.ops.size());
        page.ops.push_back(i);
        ++n;
        uint32_t next_eip = i.next;
        if (flow == Flow::Direct)
            next_eip += i.imm;
        const uint32_t next = cs_base + next_eip;
        if (flow == Flow::Jump || n == longest || (next ^ at) >> 12 || page.at(next) || hooked(next_eip))
            break;
        code.eip = next_eip;
    }
    for (unsigned k = 0; k < n; ++k)
        page.ops[first + k].remaining = static_cast<uint8_t>(n - k);
    // A compare or test followed by a Jcc runs as one handler; the Jcc keeps
    // its own for a run that starts at it.
    for (unsigned k = 0; k + 1 < n; ++k) {
        Instr& setter = page.ops[first + k];
        const Instr& jump = page.ops[first + k + 1];
        if (jump.run != tables_->one[0x70 + (jump.opcode & 15)].h32) // Jcc, short or near
            continue;
        if (const auto fused = tables_->then_jcc.find(setter.run); fused != tables_->then_jcc.end())
            setter.run = fused->second[(jump.opcode & 15) >> 1];
    }
    // Flags that the next instruction sets again before they can be seen
    // are not recorded (in order: the next is looked at before it changes).
    for (unsigned k = 0; k + 1 < n; ++k) {
        Instr& setter = page.ops[first + k];
        if (!tables_->sets_all_flags.contains(page.ops[first + k + 1].run))
            continue;
        if (const auto quiet = tables_->flags_unseen.find(setter.run); quiet != tables_->flags_unseen.end())
            setter.run = quiet->second;
    }
    decoded_.grown(page);
    return &page.ops[first];
}

const Instr* Cpu::enter_run()
{
    run_first_ = nullptr;
    // Between runs, and never between a link's use and the change of
    // generation before it (which ends the chain): the links stay exact.
    if (decoded_.links_aging())
        decoded_.retire_all();
    if (hooked(eip))
        call_hooks();
    start_ = eip; // where an error of the lookup or the decoder is reported
    const uint32_t cs_base = seg[CS].base;
    const uint32_t linear = cs_base + eip;
    const CodePage* page = decoded_.find(linear >> 12, cs_base);
    const Instr* i = page ? page->at(linear) : nullptr;
    if (!i)
        i = decode_at_eip();
    RunEntry& e = run_cache_[eip & (run_cache_size - 1)];
    e = {run_key(), hooked(eip) ? ~uint64_t{0} : decoded_.generation(), i};
    return i;
}

const Instr* Cpu::decode_at_eip()
{
    const uint32_t cs_base = seg[CS].base;
    const uint32_t linear = cs_base + eip;
    if (!memory_.mapped(linear))
        memory_.read8(linear); // faults
    if (decoded_.full())
        decoded_.retire_all();
    decoded_.release(); // nothing runs now: retired pages can go
    return decode_run(decoded_.open(linear >> 12, cs_base), linear);
}

void Cpu::code_written(uint32_t page)
{
    decoded_.retire_written(page);
    leave_run();
}

void Cpu::flush_decoded()
{
    decoded_.retire_all();
    leave_run();
}

RunResult Cpu::run(uint64_t max_instructions)
{
#if QLN_FLAT_MEMORY
    // An access to an unmapped page comes back here from the host's fault.
    SpanFaultCatcher catcher(memory_);
    if (__builtin_setjmp(catcher.resume))
        return end_in_error(page_fault_text(PageFault{catcher.address, catcher.write}));
#endif
    return run_decoded(max_instructions);
}

RunResult Cpu::run_decoded(uint64_t max_instructions)
{
    halted_ = false;
    stop_requested_.store(false, std::memory_order_relaxed);
    run_first_ = nullptr;
    RunResult result = RunResult::Budget;
    try {
        budget_ = left_ = max_instructions;
        while (left_ != 0) {
            const Instr* i = run_at_eip();
            run_first_ = i;
            // A stop asked for by a hook lets one instruction run, as a stop
            // asked for by an instruction ends the run after it.
            const uint64_t length = stop_requested_.load(std::memory_order_relaxed) ? 1 : i->remaining;
            run_end_.store(i + (length < left_ ? length : left_), std::memory_order_relaxed);
            chain_left_ = max_chain;
            i->run(*this, *i);
            i = run_stopped_;
            const auto done = static_cast<uint64_t>(i - run_first_);
            left_ -= done;
            if (!run_end_.load(std::memory_order_relaxed) || stop_requested_.load(std::memory_order_relaxed))
                [[unlikely]] {
                run_first_ = nullptr;
                if (decoded_.anything_retired())
                    decoded_.release();
                if (stop_requested_.load(std::memory_order_relaxed)) {
                    stop_requested_.store(false, std::memory_order_relaxed);
                    result = halted_ ? RunResult::Halted : RunResult::Stopped;
                    halted_ = false;
                    break;
                }
            }
        }
        run_first_ = nullptr;
        instructions += run_count();
        budget_ = left_ = 0;
        flags();
        decoded_.release();
        return result;
    } catch (const CpuError& e) {
        return end_in_error(e.what());
    } catch (const PageFault& f) {
        return end_in_error(page_fault_text(f));
    }
}

std::string Cpu::page_fault_text(const PageFault& f) const
{
    char text[96];
    std::snprintf(text, sizeof text, "page fault at %08x (%s) by the instruction at %04x:%08x", f.address,
                  f.write ? "write" : "read", seg[CS].selector, start());
    return text;
}

// The instruction that failed did not retire.
RunResult Cpu::end_in_error(std::string text)
{
    error = std::move(text);
    instructions += run_count();
    if (const Instr* failed = current())
        instructions += static_cast<uint64_t>(failed - run_first_);
    eip = start();
    budget_ = left_ = 0;
    run_first_ = nullptr;
    flags(); // the flags of the instructions that retired are kept; the failed one recorded none
    decoded_.release();
    return RunResult::Error;
}

} // namespace qln::machine
