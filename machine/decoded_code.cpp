/*
 * Keeps the decoded records of each code page and decides what a write does to them. open() makes
 * a page and either watches it or marks it checking; records added later are accounted for by
 * grown(). written() then retires a page or hands it to check(), which saves the bytes and lets
 * guards compare them from then on. A change of generation_ is what tells holders of record
 * pointers to let go, so whatever moves or drops records must advance it.
 */
#include "machine/decoded_code.h"

#include <algorithm>

namespace qln::machine {

bool CodePage::holds(uint32_t offset, uint32_t size) const
{
    // Clamped to this page: offset 0xFFE with size 4 tests only 0xFFE and 0xFFF. Bytes beyond
    // belong to the next page and are covered by spans_next.
    const uint32_t end = std::min(offset + size, page_size);
    for (uint32_t k = offset; k < end; ++k)
        if ((held[k >> 6] >> (k & 63)) & 1)
            return true;
    return false;
}

void CodePage::hold(uint32_t offset, uint32_t size)
{
    const uint32_t end = std::min(offset + size, page_size);
    for (uint32_t k = offset; k < end; ++k)
        held[k >> 6] |= uint64_t{1} << (k & 63);
}

size_t CodePage::byte_count() const
{
    return sizeof(CodePage) + ops.capacity() * sizeof(Instr) + info.capacity() * sizeof(RecordInfo) +
           copy_of.capacity() * sizeof(uint32_t) + copies.capacity() * sizeof(void*) + copy_bytes +
           guards.size() * sizeof(Guard) + guard_at.size() * 4 * sizeof(void*);
}

DecodedCode::DecodedCode(Memory& memory) : memory_(memory), table_(new CodePage*[page_count]())
{
}

void DecodedCode::arm(CodePage& page, size_t first, uint32_t copy)
{
    // Only the added entries get this copy's index; earlier records keep theirs.
    page.copy_of.resize(page.ops.size(), copy);
    for (size_t k = first; k < page.ops.size(); ++k) {
        Instr& i = page.ops[k];
        page.code_lo = std::min(page.code_lo, page.cs_base + i.start);
        page.code_hi = std::max(page.code_hi, page.cs_base + i.next);
        page.hold((page.cs_base + i.start) & (page_size - 1), i.next - i.start);
    }
}

CodePage& DecodedCode::open(uint32_t page, uint32_t cs_base)
{
    if (CodePage* p = find(page, cs_base))
        return *p;
    // A page has records for one CS base at a time; this does nothing when it has none.
    retire(page); // made for another CS base
    auto made = std::make_unique<CodePage>();
    made->cs_base = cs_base;
    // The mark in checking_ outlives a retired page, so a page once turned reopens as checking.
    made->checking = checking_.contains(page) && !memory_.shared(page);
    made->ops.reserve(64);
    CodePage& p = *made;
    table_[page] = made.get();
    pages_.emplace(page, std::move(made));
    if (std::find(cs_bases_.begin(), cs_bases_.end(), cs_base) == cs_bases_.end())
        cs_bases_.push_back(cs_base);
    if (!p.checking)
        memory_.watch_code(page);
    grown(p);
    return p;
}

void DecodedCode::grown(CodePage& page)
{
    // A changed capacity means the vector reallocated. A new page has ops_capacity 0, so its first
    // reserve does not count as a move.
    if (page.ops_capacity != 0 && page.ops.capacity() != page.ops_capacity) {
        ++generation_; // the records moved
        // What pointed at them: nothing of an older generation is followed.
        page.guards.clear();
        page.guard_at.clear();
    }
    page.ops_capacity = page.ops.capacity();
    const size_t now = page.byte_count();
    // The total may shrink when guards were cleared; the unsigned difference wraps and the sum
    // still comes out right.
    bytes_ += now - page.counted_bytes;
    page.counted_bytes = now;
}

void DecodedCode::retire(uint32_t page)
{
    const auto found = pages_.find(page);
    if (found == pages_.end())
        return;
    // Retired pages leave the byte count at once, though their memory stays until release().
    bytes_ -= found->second->counted_bytes;
    ++generation_;
    table_[page] = nullptr;
    retired_.push_back(std::move(found->second));
    pages_.erase(found);
}

void DecodedCode::written(uint32_t address, uint32_t size)
{
    const uint32_t page = address >> 12, offset = address & (page_size - 1);
    if (CodePage* p = table_[page]; p && !p->checking) {
        // A shared page is retired even when the write misses its records, since it must stay
        // watched.
        if (p->holds(offset, size) || memory_.shared(page)) {
            retire(page);
            rewritten(page);
        } else {
            check(page);
        }
    }
    // The page before, when an instruction there runs on into this one.
    if (page == 0)
        return;
    CodePage* before = table_[page - 1];
    if (!before || !before->spans_next || before->checking)
        return;
    // An instruction has at least one byte on its own page, so it reaches at most offset 13 here;
    // a write at 20 misses it and the page before turns to checking instead.
    if (offset < max_instruction_length) {
        retire(page - 1);
        rewritten(page - 1);
    } else {
        check(page - 1);
    }
}

void DecodedCode::check(uint32_t page)
{
    CodePage& p = *table_[page];
    auto copy = std::make_unique<CodeCopy>();
    copy->linear = page << 12;
    copy->whole_page = true;
    // Taken before the write lands, so these are still the bytes the records were decoded from.
    copy->bytes.resize(page_size + max_instruction_length);
    memory_.read_block(copy->linear, copy->bytes.data(), page_size);
    if (p.spans_next) // its records read the next page's first bytes
        memory_.read_block(copy->linear + page_size, copy->bytes.data() + page_size, max_instruction_length);
    p.checking = true;
    p.spans_next = false; // the copy holds those bytes: the next page's writes need not be seen
    p.copy_bytes += sizeof(CodeCopy) + copy->bytes.size();
    p.copies.push_back(std::move(copy));
    arm(p, 0, static_cast<uint32_t>(p.copies.size() - 1));
    checking_.insert(page);
    ++generation_; // what led into its records unchecked
    grown(p);
}

void DecodedCode::shared(uint32_t page)
{
    retire(page);
    if (page > 0 && table_[page - 1] && table_[page - 1]->spans_next)
        retire(page - 1); // its last instruction reads this page's first bytes
    checking_.erase(page);
}

void DecodedCode::rewritten(uint32_t page)
{
    // The first rewrite only counts; the second marks the page, which takes effect when open()
    // next makes it.
    if (++rewrites_[page] >= 2)
        checking_.insert(page);
}

void DecodedCode::retire_all()
{
    for (auto& [page, records] : pages_) {
        table_[page] = nullptr;
        retired_.push_back(std::move(records));
    }
    pages_.clear();
    bytes_ = 0;
    ++generation_;
    // links_aging() measures from here: no link survives, so the low 16 bits can be reused.
    links_epoch_ = generation_;
    cs_bases_.clear();
    checking_.clear();
    rewrites_.clear();
    memory_.unwatch_all_code();
}

} // namespace qln::machine
