// Decoded instructions kept per 4 KiB code page, so that each instruction is
// decoded once and run from its record until its bytes change. A page's
// records are dropped ("retired") when the page is written, and freed only
// between runs of decoded instructions, as one may be running.
#pragma once

#include "machine/decode.h"
#include "machine/memory.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qln::machine {

struct CodePage {
    static constexpr uint16_t none = 0xFFFF;

    uint32_t cs_base = 0;    // the CS base the EIPs in the records are for
    bool spans_next = false; // a record's bytes run on into the next page
    size_t counted_bytes = 0;
    std::vector<Instr> ops;
    // Per byte of the page: the index in ops of the instruction starting there.
    std::array<uint16_t, page_size> slot;

    CodePage() { slot.fill(none); }
    const Instr* at(uint32_t linear) const
    {
        const uint16_t k = slot[linear & (page_size - 1)];
        return k == none ? nullptr : &ops[k];
    }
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

    // Drops the records of one page, or of all; they are freed by release().
    void retire(uint32_t page);
    // Drops what a write to the page changes: its records, and those of the
    // page before when an instruction there runs on into this one.
    void retire_written(uint32_t page);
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
    size_t bytes_ = 0;
    uint64_t generation_ = 0;
    uint64_t links_epoch_ = 0; // the generation when every record last went
};

} // namespace qln::machine
