/*
 * Keeps pages_, which owns the decoded pages, in step with table_, the lookup by page number.
 * Retired pages move to retired_, so a record still running stays readable until release().
 * Dropping or moving records advances the generation, which outdates pointers kept elsewhere.
 */
#include "machine/decoded_code.h"

#include <algorithm>

namespace qln::machine {

DecodedCode::DecodedCode(Memory& memory) : memory_(memory), table_(new CodePage*[page_count]())
{
}

CodePage& DecodedCode::open(uint32_t page, uint32_t cs_base)
{
    if (CodePage* p = find(page, cs_base))
        return *p;
    // Also clears the entry in pages_, as the emplace below would not replace an existing one.
    retire(page); // made for another CS base
    auto made = std::make_unique<CodePage>();
    made->cs_base = cs_base;
    made->ops.reserve(64);
    CodePage& p = *made;
    table_[page] = made.get();
    pages_.emplace(page, std::move(made));
    if (std::find(cs_bases_.begin(), cs_bases_.end(), cs_base) == cs_bases_.end())
        cs_bases_.push_back(cs_base);
    memory_.watch_code(page);
    grown(p);
    return p;
}

void DecodedCode::grown(CodePage& page)
{
    const size_t now = sizeof(CodePage) + page.ops.capacity() * sizeof(Instr);
    // Capacity changes only when the vector reallocates; a first count, from 0, has no older
    // records to outdate.
    if (page.counted_bytes != 0 && now != page.counted_bytes)
        ++generation_; // the records moved
    bytes_ += now - page.counted_bytes;
    page.counted_bytes = now;
}

void DecodedCode::retire(uint32_t page)
{
    const auto found = pages_.find(page);
    if (found == pages_.end())
        return;
    bytes_ -= found->second->counted_bytes;
    ++generation_;
    table_[page] = nullptr;
    retired_.push_back(std::move(found->second));
    pages_.erase(found);
}

void DecodedCode::retire_written(uint32_t page)
{
    retire(page);
    if (page > 0 && table_[page - 1] && table_[page - 1]->spans_next)
        retire(page - 1);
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
    // No link from before this survives, so links_aging() measures from 0 again.
    links_epoch_ = generation_;
    cs_bases_.clear();
    memory_.unwatch_all_code();
}

} // namespace qln::machine
