// Runs of checking pages: pages that stay writable while they hold decoded
// code, because they keep taking writes (data beside code, instructions
// patched in place). Every way into such a run is a guard, which compares
// the bytes of the records it lets run with the bytes they were decoded
// from. Comparing is skipped while only the page's own records have run
// since the guard last compared and none of their writes came near code:
// a loop within the page pays a few compares, not a copy compare.
#include "machine/cpu.h"

#include <algorithm>
#include <cstdio>

namespace qln::machine {

const Instr* Cpu::guarded(CodePage& page, const Instr* record)
{
    const auto offset = static_cast<uint16_t>((page.cs_base + record->start) & (page_size - 1));
    Guard* g;
    if (const auto found = page.guard_at.find(offset); found != page.guard_at.end()) {
        g = found->second;
        if (g->head.link == record)
            return &g->head;
    } else {
        g = &page.guards.emplace_back();
        page.guard_at.emplace(offset, g);
    }
    // Up to the first record whose write cannot be checked where it goes.
    const size_t first = static_cast<size_t>(record - page.ops.data());
    size_t k = first;
    uint32_t lo = 0xFFFFFFFF, hi = 0;
    for (;;) {
        const Instr& r = page.ops[k];
        lo = std::min(lo, page.cs_base + r.start);
        hi = std::max(hi, page.cs_base + r.next);
        if (page.info[k].writes == WritesElsewhere || k + 1 == first + record->remaining)
            break;
        ++k;
    }
    const CodeCopy& copy = *page.copies[page.copy_of[first]];
    g->head = Instr{};
    g->head.run = run_checked;
    g->head.link = record;
    g->head.start = record->start;
    g->head.next = record->next;
    g->head.remaining = static_cast<uint8_t>(k - first + 1);
    g->page = &page;
    g->ops = page.ops.data();
    g->ops_capacity = page.ops.capacity();
    g->copy = copy.bytes.data() + (lo - copy.linear);
    g->lo = lo;
    g->size = hi - lo;
    g->checked = ~uint64_t{0};
    g->ends_elsewhere = page.info[k].writes == WritesElsewhere;
    decoded_.grown(page);
    return &g->head;
}

bool Cpu::as_decoded(const Guard& g)
{
#if QLN_FLAT_MEMORY
    // A page gone from under the code is a change: decoding it again faults.
    if (!memory_.mapped(g.lo) || !memory_.mapped(g.lo + g.size - 1))
        return false;
    take_live_constants(g);
    return std::memcmp(flat_ + g.lo, g.copy, g.size) == 0;
#else
    take_live_constants(g);
    const uint8_t* copy = g.copy;
    uint32_t address = g.lo, left = g.size;
    while (left > 0) {
        const uint8_t* page = memory_.page_table()[address >> 12];
        const uint32_t chunk = std::min(left, page_size - (address & (page_size - 1)));
        if (!page || std::memcmp(page + (address & (page_size - 1)), copy, chunk) != 0)
            return false;
        copy += chunk;
        address += chunk;
        left -= chunk;
    }
    return true;
#endif
}

// The way in after a run of the same page, nothing unseen written since the
// guard last compared, is a few compares; the rest is enter_checked's (a
// tail call, as the handlers' are, so that this path keeps no frame).
// Live constants written since their records last took them: their
// records take them when they next run, and their bytes are as decoded.
void Cpu::take_live_constants(const Guard& g)
{
    CodePage& page = *g.page;
    CodeCopy& copy = *page.copies[page.copy_of[static_cast<size_t>(g.head.link - page.ops.data())]];
    for (const CodeCopy::Live& l : copy.live) {
        if (l.at - g.lo >= g.size)
            continue;
        uint32_t now = 0, kept = 0; // a constant is at most 4 bytes
#if QLN_FLAT_MEMORY
        std::memcpy(&now, flat_ + l.at, l.size); // the guard's bytes, which hold these, are mapped
#else
        memory_.read_block(l.at, &now, l.size);
#endif
        uint8_t* const at = copy.bytes.data() + (l.at - copy.linear);
        std::memcpy(&kept, at, l.size);
        if (now != kept) {
            std::memcpy(at, &now, l.size);
            retake_constants(page.ops[l.record]);
        }
    }
}

void Cpu::run_checked(Cpu& c, const Instr& head)
{
    const auto& g = reinterpret_cast<const Guard&>(head);
    if (!g.page_record(c.came_from_) || g.checked != c.write_epoch_ || c.checked_page_ != g.page) [[unlikely]]
        return c.enter_checked(g);
    c.run_guarded(g);
}

void Cpu::run_guarded(const Guard& g)
{
    const Instr* const record = g.head.link;
    run_first_ = record;
    // The records run as many as the guard was let run; a stop asked for
    // in between is seen at the run's end.
    if (const Instr* end = run_end_.load(std::memory_order_relaxed)) {
        const uintptr_t length = (reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(&g.head)) / sizeof(Instr);
        run_end_.store(record + length, std::memory_order_relaxed);
    }
    record->run(*this, *record);
}

void Cpu::enter_checked(const Guard& g)
{
    if (!g.page_record(came_from_))
        ++write_epoch_; // what ran since may have written anywhere
    if (g.checked != write_epoch_) {
        if (!as_decoded(g) && !repatch(g)) [[unlikely]]
            return code_changed(g);
        g.checked = write_epoch_;
    }
    if (g.ends_elsewhere)
        ++write_epoch_; // its last record may write anywhere, this run's code too
    checked_page_ = g.page;
    checked_lo_ = g.page->code_lo - 16;
    checked_size_ = g.page->code_hi - checked_lo_;
    run_guarded(g);
}

void Cpu::lost_handler(const Instr& i) const
{
    char text[120];
    std::snprintf(text, sizeof text, "%sthe instruction at %08x (opcode %02x) has lost its handler",
                  internal_error_prefix, i.start, i.opcode);
    throw CpuError(text);
}

// The bytes under the guard's records changed: the records from there on
// are forgotten, and the run loop decodes them again (the guard stays, to
// be refilled, so that what leads to it stays good).
void Cpu::code_changed(const Guard& g)
{
    const Instr* const record = g.head.link;
    CodePage& page = *g.page;
    const Instr* run = record;
    while (run > page.ops.data() && run[-1].remaining == run->remaining + 1)
        --run;
    for (const Instr* r = run; r < record + record->remaining; ++r) {
        uint16_t& slot = page.slot[(page.cs_base + r->start) & (page_size - 1)];
        if (slot != CodePage::none && &page.ops[slot] == r)
            slot = CodePage::none;
    }
    RunEntry& e = run_cache_[eip & (run_cache_size - 1)];
    if (e.op == &g.head)
        e.generation = ~uint64_t{0};
    run_first_ = record;
    run_stopped_ = record; // none of it ran
}

} // namespace qln::machine
