// Decoded instructions kept per 4 KiB code page, so that each instruction is
// decoded once and run from its record until its bytes change.
//
// A page is watched: its first write is seen before it lands. A write onto
// bytes that records hold drops the page's records ("retires" them; they are
// freed only between runs of decoded instructions, as one may be running). A
// write that misses them, or a page whose code is rewritten again and again,
// turns the page to checking: it stays writable, and each entry into its
// runs compares the bytes with those they were decoded from (see
// machine/checked_runs.cpp), so that data beside code and patched
// instructions cost no fault per write.
#pragma once

#include "machine/decode.h"
#include "machine/memory.h"

#include <array>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qln::machine {

constexpr uint32_t max_instruction_length = 15;

// Code bytes as they were when decoded: [linear, linear + bytes.size()).
// A run's own copy, or the whole page's when its records were made before
// it turned to checking.
struct CodeCopy {
    uint32_t linear = 0;
    bool whole_page = false;
    std::vector<uint8_t> bytes;
    // The live constants of its records: linear address, length, record.
    struct Live {
        uint32_t at;
        uint8_t size;
        uint16_t record;
    };
    std::vector<Live> live;
};

// Where a record's displacement and immediate lie in its bytes and how they
// read, packed in 16 bits: a live record (one whose constants keep being
// patched) takes them anew from its bytes the next time it runs once a
// guard has found them written; it keeps this in Instr::link_generation,
// which only links use otherwise.
namespace Constants {
enum Kind : uint16_t { None, U8, S8, U16, U32 };
constexpr uint16_t cannot_live = 1u << 15; // a far pointer, ENTER or a relative jump
constexpr uint16_t disp(uint32_t at, Kind kind) { return static_cast<uint16_t>(at | kind << 4); }
constexpr uint16_t imm(uint32_t at, Kind kind) { return static_cast<uint16_t>(at << 7 | kind << 11); }
constexpr uint32_t disp_at(uint16_t l) { return l & 15; }
constexpr Kind disp_kind(uint16_t l) { return static_cast<Kind>(l >> 4 & 7); }
constexpr uint32_t imm_at(uint16_t l) { return l >> 7 & 15; }
constexpr Kind imm_kind(uint16_t l) { return static_cast<Kind>(l >> 11 & 7); }
constexpr uint32_t size(Kind kind) { return kind == U32 ? 4 : kind == U16 ? 2 : kind == None ? 0 : 1; }
} // namespace Constants

// What an instruction may write, for the runs of checking pages.
enum WriteKind : uint8_t {
    WritesNothing,
    WritesOperand,   // its ModRM memory operand only (up to 16 bytes from its address)
    WritesElsewhere, // the stack, a string, a table, or the host (ports, interrupts)
};

// What decoding knew of a record, kept for checking pages.
struct RecordInfo {
    Handler decoded = nullptr; // the handler decoding chose, before runs fused or wrapped it
    WriteKind writes = WritesNothing;
    bool links = false; // a jump, call or return: Instr::link is its link
    uint8_t patched = 0; // times its constants were patched in place
    uint16_t constants = 0; // where its constants lie (Constants)
};

struct CodePage;

// The way into a run of a checking page, run as its first record would be:
// the handler compares the bytes of the records it lets run with their copy
// (unless nothing could have written them since it last did), then runs
// them. head.link is the record, head.remaining how many run: up to and
// including the first that WritesElsewhere. A guard stays for its page
// offset, refilled when the code there is decoded again, so that links and
// the run cache that lead to it stay good.
struct Guard {
    Instr head;
    CodePage* page = nullptr;
    const Instr* ops = nullptr; // the page's records, while they do not move
    size_t ops_capacity = 0;
    // Whether a record is one of the page's (by address: records of other
    // pages lie in other arrays).
    bool page_record(const Instr* record) const
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(ops);
        return at < ops_capacity * sizeof(Instr);
    }
    const uint8_t* copy = nullptr; // as decoded, from lo on
    uint32_t lo = 0, size = 0;     // linear bytes the records hold
    mutable uint64_t checked = ~uint64_t{0}; // the Cpu's write epoch when last compared
    bool ends_elsewhere = false;     // the last record it lets run WritesElsewhere
};

struct CodePage {
    static constexpr uint16_t none = 0xFFFF;
    // Records that checking adds (runs decoded anew) before the page starts
    // over: the slot index must stay below none.
    static constexpr size_t most_records = 8192;

    uint32_t cs_base = 0;    // the CS base the EIPs in the records are for
    bool spans_next = false; // a record's bytes run on into the next page
    bool checking = false;
    size_t counted_bytes = 0;
    size_t ops_capacity = 0;
    std::vector<Instr> ops;
    std::vector<RecordInfo> info; // per record
    // Per byte of the page: the index in ops of the instruction starting there.
    std::array<uint16_t, page_size> slot;
    // Per byte of the page: whether a record holds it (on a checking page,
    // held it at any time since the page turned).
    std::array<uint64_t, page_size / 64> held{};

    // Checking pages: per record the index of its bytes' copy; the copies;
    // the guards, by the page offset of their record; the linear bytes any
    // record ever held (a write there may change code; the processor looks
    // at every store while the page's runs are in progress).
    std::vector<uint32_t> copy_of;
    std::vector<std::unique_ptr<CodeCopy>> copies;
    std::deque<Guard> guards;
    std::unordered_map<uint16_t, Guard*> guard_at;
    uint32_t code_lo = 0xFFFFFFFF, code_hi = 0;
    size_t copy_bytes = 0;

    CodePage() { slot.fill(none); }
    const Instr* at(uint32_t linear) const
    {
        const uint16_t k = slot[linear & (page_size - 1)];
        return k == none ? nullptr : &ops[k];
    }
    bool holds(uint32_t offset, uint32_t size) const;
    void hold(uint32_t offset, uint32_t size);
    size_t byte_count() const;
};

class DecodedCode {
public:
    // Whatever the guest does, the records stay within this (the page
    // lookup table, 8 MiB, comes on top).
    static constexpr size_t byte_limit = size_t{48} << 20;

    explicit DecodedCode(Memory& memory);

    CodePage* find(uint32_t page, uint32_t cs_base) const
    {
        CodePage* p = table_[page];
        return p && p->cs_base == cs_base ? p : nullptr;
    }
    // The page's records for this CS base, made (and the page watched) if
    // need be. Only between runs.
    CodePage& open(uint32_t page, uint32_t cs_base);
    // Accounts for records added to an open page (which may have moved them).
    void grown(CodePage& page);
    bool full() const { return bytes_ > byte_limit; }

    // Makes records [first, end) of a checking page check: the copy of
    // their bytes (copy index) and the page's code bytes.
    void arm(CodePage& page, size_t first, uint32_t copy);

    // A write of size bytes from address, to a watched page, before it
    // lands: retires the records it changes, and turns the page to checking
    // when the write misses them or the page keeps being rewritten.
    void written(uint32_t address, uint32_t size);

    // The page's bytes are shown at another address too, or it shows
    // another page's: its records go, and it is watched, never checking,
    // while it is shared (a write through the other address must be seen).
    void shared(uint32_t page);

    // Drops the records of one page, or of all; they are freed by release().
    void retire(uint32_t page);
    void retire_all();
    void release() { retired_.clear(); }
    bool anything_retired() const { return !retired_.empty(); }

    size_t bytes() const { return bytes_; }
    // Changes whenever records are retired: a pointer to a record kept
    // elsewhere is good while the generation it was taken in lasts (64 bits:
    // it never comes round again).
    uint64_t generation() const { return generation_; }
    // A jump's link keeps only the generation's low 16 bits (Instr::link):
    // so that they never come round while a link lives, every record goes
    // before the generation has moved on by half their range.
    bool links_aging() const { return generation_ - links_epoch_ >= 0x8000; }
    // CS bases that records were made for: hooks are per EIP, pages linear.
    const std::vector<uint32_t>& cs_bases() const { return cs_bases_; }

private:
    Memory& memory_;
    std::unique_ptr<CodePage*[]> table_;
    std::unordered_map<uint32_t, std::unique_ptr<CodePage>> pages_;
    std::vector<std::unique_ptr<CodePage>> retired_;
    std::vector<uint32_t> cs_bases_;
    // Turns a watched page's records to checking, with a copy of the page
    // (and what runs on into the next) as they were decoded from.
    void check(uint32_t page);
    // A page rewritten under its records once more: the second time, it is
    // decoded for checking from then on.
    void rewritten(uint32_t page);
    std::unordered_set<uint32_t> checking_;
    std::unordered_map<uint32_t, uint8_t> rewrites_;
    size_t bytes_ = 0;
    uint64_t generation_ = 0;
    uint64_t links_epoch_ = 0; // the generation when every record last went
};

} // namespace qln::machine
