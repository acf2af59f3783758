// The flat span on Windows: one reservation, each guest page committed at
// its own address. A page shown at several guest addresses keeps its bytes
// at one of them; the others are inaccessible until an access there moves
// the bytes over (see machine/memory.h).
#include "machine/memory.h"

#if QLN_FLAT_MEMORY && defined(_WIN32)
#include <algorithm>
#include <new>
#include <stdexcept>
#include <windows.h>

namespace qln::machine {

Memory::Memory()
{
    // Address space only: pages are committed as they are mapped.
    flat_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, flat_span, MEM_RESERVE, PAGE_NOACCESS));
    if (!flat_)
        throw std::bad_alloc();
    // Page 0's second showing, past 4 GiB, is there for its bytes to move to.
    if (!commit(page_count, 1, PAGE_NOACCESS)) {
        VirtualFree(flat_, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
    share(0);
}

Memory::~Memory()
{
    VirtualFree(flat_, 0, MEM_RELEASE);
}

bool Memory::commit(uint32_t first, uint32_t count, unsigned long protection) noexcept
{
    if (!VirtualAlloc(showing(first), size_t{count} * page_size, MEM_COMMIT, protection))
        return false;
    for (uint32_t page = first; page < first + count; ++page)
        set_bit(committed_, page, true);
    return true;
}

void Memory::map(uint32_t address, uint32_t size)
{
    missing_stretches(address, size, [&](uint32_t first, uint32_t count) {
        // A committed page that showed something before keeps its bytes:
        // it is zeroed, as a new one is.
        bool was_committed = false;
        for (uint32_t page = first; page < first + count; ++page)
            was_committed |= bit(committed_, page);
        if (!commit(first, count, PAGE_READWRITE))
            throw std::bad_alloc();
        DWORD before;
        if (was_committed && !VirtualProtect(showing(first), size_t{count} * page_size, PAGE_READWRITE, &before))
            throw std::bad_alloc();
        for (uint32_t page = first; page < first + count; ++page) {
            if (was_committed)
                std::memset(showing(page), 0, page_size);
            place_[page] = storage_pages_ + 1;
            live_.push_back(page);
            ++storage_pages_;
            set_bit(read_only_, page, false);
            follow_bytes(page);
        }
        mapped_end_ = std::max(mapped_end_, first + count);
        open_for_writes(first, count);
    });
}

// The page shows, or is shown at, another address: moves of its bytes look
// at it from now on.
void Memory::share(uint32_t page)
{
    if (bit(shared_, page))
        return;
    shared_list_.push_back(page);
    set_bit(shared_, page, true);
}

void Memory::set_page(uint32_t page, uint8_t* host_page)
{
    page &= page_count - 1;
    if (watched(page))
        code_written(page << 12, page_size); // the page's bytes change under any decoded code
    uint32_t place = 0, shown = no_source;
    if (host_page) {
        // Below the span the difference wraps to far beyond it; past 4 GiB
        // is page 0's bytes at its second showing.
        const uint64_t from =
            (reinterpret_cast<uintptr_t>(host_page) - reinterpret_cast<uintptr_t>(flat_)) / page_size;
        const auto source = static_cast<uint32_t>(from & (page_count - 1));
        if (from > page_count || !place_[source])
            throw std::invalid_argument("set_page: not a guest page");
        place = place_[source];
        share(source);
        shown = source;
    }
    alias(page, shown);
    if (place_[page] == place)
        return;
    leave(page);
    if (place) {
        // Shown here from now on, its bytes stay where they are until an
        // access here wants them.
        if (!bit(committed_, page) && !commit(page, 1, PAGE_NOACCESS))
            throw std::bad_alloc();
        share(page);
        mapped_end_ = std::max(mapped_end_, page + 1);
    }
    place_[page] = place;
    set_bit(read_only_, page, false);
    follow_bytes(page);
    open_for_writes(page);
}

void Memory::leave(uint32_t page)
{
    if (!place_[page])
        return;
    const uint32_t place = place_[page] - 1;
    const uint64_t at = live_[place];
    if ((at & (page_count - 1)) != page)
        return; // its bytes are elsewhere
    for (const uint32_t other : shared_list_) {
        if (other != page && place_[other] == place + 1) {
            if (!move_bytes(place, other))
                throw std::bad_alloc();
            return;
        }
    }
    // Shown nowhere else: its bytes go with it, no page can show them again.
    DWORD before;
    VirtualProtect(showing(at), page_size, PAGE_NOACCESS, &before);
}

void Memory::follow_bytes(uint32_t page)
{
    const uint64_t at = place_[page] ? live_[place_[page] - 1] : ~uint64_t{0};
    page_table_[page] = place_[page] ? showing(at) : nullptr;
    // Page 0's bytes at its second showing are still at its own address.
    const bool here = place_[page] && (at & (page_count - 1)) == page;
    set_bit(mapped_, page, here);
    set_bit(mapped_words_, page >> 6, mapped_[page >> 6] != 0);
    if (!here)
        set_bit(read_only_, page, false);
    note_open(page >> 6);
    write_table_[page] = here && !read_only(page) ? page_table_[page] : nullptr;
}

bool Memory::move_bytes(uint32_t place, uint64_t to) noexcept
{
    const uint64_t from = live_[place];
    DWORD before;
    if (!VirtualProtect(showing(to), page_size, PAGE_READWRITE, &before))
        return false;
    std::memcpy(showing(to), showing(from), page_size);
    if (!VirtualProtect(showing(from), page_size, PAGE_NOACCESS, &before))
        return false;
    live_[place] = to;
    const auto page = static_cast<uint32_t>(to & (page_count - 1));
    // Where the bytes were, the page's protection was read-only or not;
    // here they are writable until the bookkeeping wants otherwise.
    set_bit(read_only_, page, false);
    // Every page that shows them is one of the shared (page 0 with its
    // second showing too).
    for (const uint32_t other : shared_list_)
        if (place_[other] == place + 1)
            follow_bytes(other);
    return protect(page, 1);
}

uint8_t* Memory::take_bytes(uint32_t page)
{
    if (!move_bytes(place_[page] - 1, page))
        throw std::bad_alloc();
    return page_table_[page];
}

bool Memory::protect_span(uint32_t first, uint32_t count, bool close) noexcept
{
    const DWORD protection = close ? PAGE_READONLY : PAGE_READWRITE;
    DWORD before;
    // Page 0's bytes may be at its second showing.
    if (first == 0 && live_[place_[0] - 1] == page_count) {
        if (!VirtualProtect(showing(page_count), page_size, protection, &before))
            return false;
        ++first;
        --count;
    }
    return count == 0 || VirtualProtect(showing(first), size_t{count} * page_size, protection, &before);
}

bool Memory::settle_fault(uint64_t offset, bool write) noexcept
{
    const uint64_t at = offset / page_size;
    const auto page = static_cast<uint32_t>(at & (page_count - 1));
    if (!place_[page])
        return false;
    if (live_[place_[page] - 1] != at) {
        if (!move_bytes(place_[page] - 1, at))
            return false;
        if (!write)
            return true;
    }
    return write && open_after_write_fault(static_cast<uint32_t>(offset));
}

} // namespace qln::machine
#endif
