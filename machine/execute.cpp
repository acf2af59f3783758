// The run loop over decoded instructions, and the decoder that makes them:
// prefixes, opcode, ModRM/SIB operand and immediates, and the handler from
// the opcode table.
#include "machine/cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// The displacement's place in the instruction's bytes, for live records.
void note_disp(uint16_t& constants, const Instr& i, const CodeReader& code, Constants::Kind kind)
{
    constants = static_cast<uint16_t>((constants & ~Constants::disp(15, static_cast<Constants::Kind>(7))) |
                                      Constants::disp(code.eip - i.start, kind));
}

void decode_modrm(Instr& i, CodeReader& code, bool& absolute, uint16_t& constants)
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
            i.scale = static_cast<uint8_t>(1u << (sib >> 6));
            if (index != 4)
                use_index(i, index);
            if (base == 5 && i.mod == 0) {
                note_disp(constants, i, code, Constants::U32);
                i.disp = code.u32();
            } else {
                use_base(i, base);
                if (base == ESP || base == EBP)
                    segment = SS;
            }
        } else if (i.mod == 0 && i.rm == 5) {
            note_disp(constants, i, code, Constants::U32);
            i.disp = code.u32();
            absolute = true;
        } else {
            use_base(i, i.rm);
            if (i.rm == EBP)
                segment = SS;
        }
        if (i.mod == 1) {
            note_disp(constants, i, code, Constants::S8);
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(code.u8()));
        } else if (i.mod == 2) {
            note_disp(constants, i, code, Constants::U32);
            i.disp = code.u32();
        }
    } else {
        // BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX
        static constexpr uint8_t bases[8] = {EBX, EBX, EBP, EBP, 8, 8, EBP, EBX};
        static constexpr uint8_t indexes[8] = {ESI, EDI, ESI, EDI, ESI, EDI, 8, 8};
        i.address_mask = 0xFFFF;
        if (i.mod == 0 && i.rm == 6) {
            note_disp(constants, i, code, Constants::U16);
            i.disp = code.u16();
        } else {
            if (bases[i.rm] != 8)
                use_base(i, bases[i.rm]);
            if (indexes[i.rm] != 8)
                use_index(i, indexes[i.rm]);
            if (i.rm == 2 || i.rm == 3 || i.rm == 6)
                segment = SS;
        }
        if (i.mod == 1) {
            note_disp(constants, i, code, Constants::S8);
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(code.u8()));
        } else if (i.mod == 2) {
            note_disp(constants, i, code, Constants::U16);
            i.disp = code.u16();
        }
    }
    i.segment = i.override_segment >= 0 ? static_cast<uint8_t>(i.override_segment) : segment;
}

void decode_immediate(Instr& i, CodeReader& code, Immediate kind, bool& absolute, uint16_t& constants)
{
    using namespace Constants;
    const uint32_t at = code.eip - i.start;
    switch (kind) {
    case Immediate::None:
        break;
    case Immediate::Ib:
        constants |= imm(at, U8);
        i.imm = code.u8();
        break;
    case Immediate::Ibs:
        constants |= imm(at, S8);
        i.imm = static_cast<uint32_t>(static_cast<int8_t>(code.u8()));
        break;
    case Immediate::Iw:
        constants |= imm(at, U16);
        i.imm = code.u16();
        break;
    case Immediate::Iz:
        constants |= imm(at, i.operand_size == 2 ? U16 : U32);
        i.imm = i.operand_size == 2 ? code.u16() : code.u32();
        break;
    case Immediate::Jz:
        constants |= cannot_live;
        i.imm = i.operand_size == 2 ? static_cast<uint32_t>(static_cast<int16_t>(code.u16())) : code.u32();
        break;
    case Immediate::Ap:
        constants |= cannot_live;
        i.imm = i.operand_size == 2 ? code.u16() : code.u32();
        i.imm2 = code.u16();
        break;
    case Immediate::Ob:
        note_disp(constants, i, code, i.address_size == 2 ? U16 : U32);
        i.disp = i.address_size == 2 ? code.u16() : code.u32();
        absolute = true;
        break;
    case Immediate::IwIb:
        constants |= cannot_live;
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
    if (!i.inner) [[unlikely]]
        c.lost_handler(i);
    if (i.disp == c.watch_address)
        c.watched_access();
    i.inner(c, i);
}

enum class Flow { Next, Jump, Direct };  // a conditional jump is Next: taken, it leaves the run

// What the instruction may write (see WriteKind): a write to code of a
// checking page must be seen before that code runs again. A memory operand
// not known to be only read counts as written.
WriteKind may_write(const OpcodeRow& row, bool two_byte, uint8_t op, const Instr& i)
{
    if (!row.modrm) {
        if (two_byte)
            return op == 0xA0 || op == 0xA8 ? WritesElsewhere : WritesNothing; // PUSH FS, PUSH GS
        switch (op) {
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x60: case 0x68: case 0x6A: case 0x9C: // pushes
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
        case 0xE8: case 0x9A: case 0xC8:                                                         // calls, ENTER
        case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xAA: case 0xAB:                        // moffs, strings
        case 0xCC: case 0xCD: case 0xCE:                                                         // the host's interrupts
        case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xEC: case 0xED: case 0xEE: case 0xEF: // the host's ports
        case 0x6C: case 0x6D: case 0x6E: case 0x6F:                                              // INS, OUTS
            return WritesElsewhere;
        default:
            return WritesNothing;
        }
    }
    if (i.mod == 3)
        return WritesNothing;
    if (two_byte) {
        switch (op) {
        case 0x02: case 0x03: case 0xA3: case 0xAF: case 0xB2: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
        case 0xBC: case 0xBD: case 0xBE: case 0xBF:
            return WritesNothing;
        case 0xBA: return i.reg == 4 ? WritesNothing : WritesOperand; // BT; BTS, BTR, BTC within the operand
        case 0x00: case 0x01: case 0xAB: case 0xB3: case 0xBB: // tables; bits at a register's offset
            return WritesElsewhere;
        default: return WritesOperand;
        }
    }
    if (op < 0x40) // the ALU rows: the G,E forms and CMP only read
        return (op & 2) == 0 && (op & 0x38) != 0x38 ? WritesOperand : WritesNothing;
    switch (op) {
    case 0x62: case 0x69: case 0x6B: case 0x84: case 0x85: case 0x8A: case 0x8B: case 0x8D: case 0x8E:
    case 0xC4: case 0xC5: case 0xD8: case 0xDA: case 0xDC: case 0xDE:
        return WritesNothing;
    case 0x8F: return WritesElsewhere; // POP Ev: its operand's address is taken after ESP moves
    case 0x80: case 0x81: case 0x82: case 0x83: return i.reg == 7 ? WritesNothing : WritesOperand; // CMP
    case 0xF6: case 0xF7: return i.reg == 2 || i.reg == 3 ? WritesOperand : WritesNothing;         // NOT, NEG
    case 0xFF: // INC, DEC; CALL pushes, PUSH
        return i.reg < 2 ? WritesOperand : i.reg == 2 || i.reg == 3 || i.reg == 6 ? WritesElsewhere : WritesNothing;
    case 0xD9: // FLD, FLDENV, FLDCW read; FNSTENV writes 28 bytes
        return i.reg == 0 || i.reg == 4 || i.reg == 5 ? WritesNothing : i.reg == 6 ? WritesElsewhere : WritesOperand;
    case 0xDB: return i.reg == 0 || i.reg == 5 ? WritesNothing : WritesOperand; // FILD, FLD m80
    case 0xDD: // FLD, FRSTOR read; FSAVE writes 108 bytes
        return i.reg == 0 || i.reg == 4 ? WritesNothing : i.reg == 6 ? WritesElsewhere : WritesOperand;
    case 0xDF: return i.reg == 0 || i.reg == 4 || i.reg == 5 ? WritesNothing : WritesOperand; // FILD, FBLD, FILD m64
    default: return WritesOperand;
    }
}

// One instruction at code.eip, and where execution goes after it: on, or
// somewhere only running it tells, or EIP + imm.
Flow decode(Instr& i, CodeReader& code, const OpcodeTables& tables, RecordInfo& info)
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
    uint16_t constants = 0;
    if (row->modrm)
        decode_modrm(i, code, absolute, constants);
    if (row->immediate != Immediate::None && (!row->test_group || i.reg < 2))
        decode_immediate(i, code, row->immediate, absolute, constants);
    info.constants = constants;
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
    info.decoded = i.run;
    const bool two_byte_row = row >= tables.two && row < tables.two + 256;
    info.writes = may_write(*row, two_byte_row, op, i);
    // Only the jumps to a fixed target and RET keep a link; every other
    // record may hold Instr::inner there (a wrapper's), which must stay.
    info.links = i.run != watched && ((row->format & (F_Jb | F_Jz)) != 0 || (!two_byte_row && (op == 0xC2 || op == 0xC3)));
    return row->direct ? Flow::Direct : jumps ? Flow::Jump : Flow::Next;
}

// The same instruction but for its constants: immediates and displacement.
bool same_but_constants(const Instr& a, const Instr& b)
{
    return a.start == b.start && a.next == b.next && a.opcode == b.opcode && a.operand_size == b.operand_size &&
           a.address_size == b.address_size && a.repeat == b.repeat && a.override_segment == b.override_segment &&
           a.mod == b.mod && a.reg == b.reg && a.rm == b.rm && a.base == b.base && a.index == b.index &&
           a.scale == b.scale && a.segment == b.segment && a.absolute == b.absolute && a.base_mask == b.base_mask &&
           a.index_mask == b.index_mask && a.address_mask == b.address_mask;
}

} // namespace

// A live record's constants, read from its bytes as the decoder reads them.
// Its guard found those bytes there when the run was entered, and nothing
// in a run takes a page away: a plain load from the span.
uint32_t Cpu::constant(uint32_t at, Constants::Kind kind) const
{
#if QLN_FLAT_MEMORY
    const uint8_t* p = flat_ + at;
    switch (kind) {
    case Constants::U8: return *p;
    case Constants::S8: return static_cast<uint32_t>(static_cast<int8_t>(*p));
    case Constants::U16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
#else
    switch (kind) {
    case Constants::U8: return memory_.read8(at);
    case Constants::S8: return static_cast<uint32_t>(static_cast<int8_t>(memory_.read8(at)));
    case Constants::U16: return memory_.read16(at);
    default: return memory_.read32(at);
    }
#endif
}

// A live record takes its constants from its bytes, and its copy their
// bytes, so that its guard finds it as decoded; it runs as before from then on.
void Cpu::take_constants(const Instr& i)
{
    CodePage& page = *checked_page_; // a checking page's record runs only inside a run its guard let in
    const auto k = static_cast<size_t>(&i - page.ops.data());
    const uint16_t layout = i.link_generation;
    auto& record = const_cast<Instr&>(i); // a record is never shared between threads
    const uint32_t at = seg[CS].base + i.start;
    CodeCopy& copy = *page.copies[page.copy_of[k]];
    const auto take = [&](uint32_t field, Constants::Kind kind) {
        const uint32_t value = constant(at + field, kind);
        std::memcpy(copy.bytes.data() + (at + field - copy.linear), &value, Constants::size(kind)); // little-endian host
        return value;
    };
    if (const Constants::Kind kind = Constants::disp_kind(layout))
        record.disp = take(Constants::disp_at(layout), kind);
    if (const Constants::Kind kind = Constants::imm_kind(layout))
        record.imm = take(Constants::imm_at(layout), kind);
}

// A guard found a live record's constants written: the next time it runs it
// takes them first (once, through a wrapper that puts back what it wrapped).
void Cpu::retake_constants(const Instr& i)
{
    auto& r = const_cast<Instr&>(i);
    if (r.run == watched)
        r.run = live_watched;
    else if (r.run != live && r.run != live_watched) {
        r.inner = r.run;
        r.run = live;
    }
}

void Cpu::live(Cpu& c, const Instr& i)
{
    if (!i.inner) [[unlikely]]
        c.lost_handler(i);
    c.take_constants(i);
    const_cast<Instr&>(i).run = i.inner;
    i.run(c, i);
}

void Cpu::live_watched(Cpu& c, const Instr& i)
{
    c.take_constants(i);
    const_cast<Instr&>(i).run = watched;
    watched(c, i);
}

// A record patched in place again and again is live: the guards take its
// constants' bytes as they find them (and have it take the constants when it
// next runs), so that the patching costs a compare, not a decoding. Not for
// a link's record (its link is where a wrapper's handler would go).
void Cpu::make_live(CodePage& page, size_t k)
{
    Instr& r = page.ops[k];
    const RecordInfo& info = page.info[k];
    if (info.links || (info.constants & Constants::cannot_live) || r.imm2 != 0 || r.run == live || r.run == live_watched)
        return;
    r.link_generation = info.constants;
    CodeCopy& copy = *page.copies[page.copy_of[k]];
    const uint32_t at = page.cs_base + r.start;
    if (const Constants::Kind kind = Constants::disp_kind(info.constants))
        copy.live.push_back({at + Constants::disp_at(info.constants), static_cast<uint8_t>(Constants::size(kind)),
                             static_cast<uint16_t>(k)});
    if (const Constants::Kind kind = Constants::imm_kind(info.constants))
        copy.live.push_back({at + Constants::imm_at(info.constants), static_cast<uint8_t>(Constants::size(kind)),
                             static_cast<uint16_t>(k)});
}

// Code patched in place, as the texture mappers of the time wrote a step or
// an address into their inner loops: the guard's records whose bytes changed
// are decoded again, and each that is the same instruction with other
// constants takes them in place, so that the run goes on with no new
// records. False when anything else changed (some records may have taken
// their constants by then: they and their copy agree).
bool Cpu::repatch(const Guard& g)
{
    CodePage& page = *g.page;
    const auto first = static_cast<size_t>(g.head.link - page.ops.data());
    CodeCopy& copy = *page.copies[page.copy_of[first]];
    if (copy.whole_page)
        return false; // other records may share these bytes and their copy
    for (size_t k = first; k < first + g.head.remaining; ++k) {
        Instr& r = page.ops[k];
        const uint32_t at = page.cs_base + r.start, size = r.next - r.start;
        uint8_t* const kept = copy.bytes.data() + (at - copy.linear);
        uint8_t now[max_instruction_length];
        Instr fresh;
        RecordInfo info;
        try {
            memory_.read_block(at, now, size);
            if (std::memcmp(kept, now, size) == 0)
                continue;
            CodeReader code{memory_, page.cs_base, r.start};
            decode(fresh, code, *tables_, info);
        } catch (const PageFault&) {
            return false;
        }
        if (info.decoded != page.info[k].decoded || !same_but_constants(fresh, r))
            return false;
        r.imm = fresh.imm;
        r.imm2 = fresh.imm2;
        r.disp = fresh.disp;
        if (page.info[k].links)
            r.link = nullptr; // it may go elsewhere now
        std::memcpy(kept, now, size);
        if (page.info[k].patched < 2 && ++page.info[k].patched == 2)
            make_live(page, k);
    }
    return true;
}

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
        RecordInfo info;
        try {
            flow = decode(i, code, *tables_, info);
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
        // Runs on into the next page: a checking page's copy holds those bytes.
        if (((at ^ (cs_base + i.next - 1)) >> 12) != 0 && !page.checking) {
            page.spans_next = true;
            memory_.watch_code((at >> 12) + 1);
        }
        page.slot[at & (page_size - 1)] = static_cast<uint16_t>(page.ops.size());
        page.ops.push_back(i);
        page.info.push_back(info);
        if (!page.checking)
            page.hold(at & (page_size - 1), i.next - i.start);
        ++n;
        // A checking page's runs hold one stretch of bytes, which one copy keeps.
        if (flow == Flow::Direct && page.checking)
            break;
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
    if (page.checking) {
        auto copy = std::make_unique<CodeCopy>();
        copy->linear = cs_base + page.ops[first].start;
        copy->bytes.resize(page.ops[first + n - 1].next - page.ops[first].start);
        memory_.read_block(copy->linear, copy->bytes.data(), static_cast<uint32_t>(copy->bytes.size()));
        page.copy_bytes += sizeof(CodeCopy) + copy->bytes.size();
        page.copies.push_back(std::move(copy));
        decoded_.arm(page, first, static_cast<uint32_t>(page.copies.size() - 1));
    }
    decoded_.grown(page);
    ++decoded_runs_;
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
    CodePage* page = decoded_.find(linear >> 12, cs_base);
    const Instr* i = page ? page->at(linear) : nullptr;
    if (!i) {
        i = decode_at_eip();
        page = decoded_.find(linear >> 12, cs_base);
    }
    if (page->checking)
        i = guarded(*page, i);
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
    // A checking page whose code is decoded again and again starts over
    // before its record indexes run out.
    if (const CodePage* page = decoded_.find(linear >> 12, cs_base); page && page->ops.size() >= CodePage::most_records)
        decoded_.retire(linear >> 12);
    release_retired(); // nothing runs now: retired pages can go
    return decode_run(decoded_.open(linear >> 12, cs_base), linear);
}

void Cpu::code_written(uint32_t address, uint32_t size)
{
    decoded_.written(address, size);
    leave_run();
}

void Cpu::page_shared(uint32_t page)
{
    decoded_.shared(page);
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
            came_from_ = nullptr; // the host may have written anything since the last run
            i->run(*this, *i);
            i = run_stopped_;
            const auto done = static_cast<uint64_t>(i - run_first_);
            left_ -= done;
            if (!run_end_.load(std::memory_order_relaxed) || stop_requested_.load(std::memory_order_relaxed))
                [[unlikely]] {
                run_first_ = nullptr;
                release_retired();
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
        release_retired();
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
    release_retired();
    return RunResult::Error;
}

} // namespace qln::machine
