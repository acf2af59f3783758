// The flat span on Linux: the pages' bytes in one shared memory file, each
// guest page a mapping of its place there, so that two guest pages can show
// the same bytes.
#include "machine/memory.h"

#if QLN_FLAT_MEMORY && defined(__linux__)
#include <algorithm>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace qln::machine {
namespace {
constexpr uint32_t no_place = ~uint32_t{0};

// Pages of the span from page on show count stored pages from place on, or
// nothing (no_place).
void show_in_span(uint8_t* span, int storage, uint64_t page, uint32_t count, uint32_t place)
{
    uint8_t* const at = span + page * page_size;
    const size_t length = size_t{count} * page_size;
    void* done = place == no_place
                     ? mmap(at, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0)
                     : mmap(at, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, storage,
                            static_cast<off_t>(uint64_t{place} * page_size));
    if (done == MAP_FAILED)
        throw std::bad_alloc();
}
} // namespace

Memory::Memory()
{
    // Address space only: nothing is committed until mapped.
    void* span = mmap(nullptr, flat_span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (span == MAP_FAILED)
        throw std::bad_alloc();
    flat_ = static_cast<uint8_t*>(span);
    storage_ = memfd_create("quillon-guest-memory", MFD_CLOEXEC);
    if (storage_ < 0) {
        munmap(flat_, flat_span);
        throw std::bad_alloc();
    }
}

Memory::~Memory()
{
    munmap(flat_, flat_span);
    close(storage_);
}

// Page 0 shows again past the span's 4 GiB, where a read that wraps around
// the address space ends.
void Memory::show(uint32_t first, uint32_t count, uint32_t place)
{
    show_in_span(flat_, storage_, first, count, place);
    if (first == 0)
        show_in_span(flat_, storage_, page_count, 1, place);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t page = first + i;
        place_[page] = place == no_place ? 0 : place + i + 1;
        page_table_[page] = place == no_place ? nullptr : flat_ + uint64_t{page} * page_size;
        write_table_[page] = page_table_[page];
        set_bit(read_only_, page, false); // a new mapping is writable
        set_bit(mapped_, page, place != no_place);
        set_bit(mapped_words_, page >> 6, mapped_[page >> 6] != 0);
        note_open(page >> 6);
    }
    if (place != no_place)
        mapped_end_ = std::max(mapped_end_, first + count);
}

void Memory::set_page(uint32_t page, uint8_t* host_page)
{
    page &= page_count - 1;
    if (watched(page))
        code_written(page << 12, page_size); // the page's bytes change under any decoded code
    uint32_t place = no_place, source = no_source;
    if (host_page) {
        // Below the span the difference wraps to far beyond it.
        const uint64_t from =
            (reinterpret_cast<uintptr_t>(host_page) - reinterpret_cast<uintptr_t>(flat_)) / page_size;
        if (from >= page_count || !place_[from])
            throw std::invalid_argument("set_page: not a guest page");
        place = place_[from] - 1;
        source = static_cast<uint32_t>(from);
    }
    alias(page, source);
    show(page, 1, place);
    open_for_writes(page);
}

void Memory::map(uint32_t address, uint32_t size)
{
    // A stretch of missing pages gets a stretch of new storage, zeroed.
    missing_stretches(address, size, [&](uint32_t first, uint32_t count) {
        if (ftruncate(storage_, static_cast<off_t>((uint64_t{storage_pages_} + count) * page_size)) != 0)
            throw std::bad_alloc();
        show(first, count, storage_pages_);
        storage_pages_ += count;
        open_for_writes(first, count);
    });
}

bool Memory::protect_span(uint32_t first, uint32_t count, bool close) noexcept
{
    const int protection = close ? PROT_READ : PROT_READ | PROT_WRITE;
    if (mprotect(flat_ + uint64_t{first} * page_size, size_t{count} * page_size, protection) != 0)
        return false;
    return first != 0 || mprotect(flat_ + uint64_t{page_count} * page_size, page_size, protection) == 0;
}

// Every page there is readable at its own address: only a write to a
// read-only page is settled here.
bool Memory::settle_fault(uint64_t offset, bool write) noexcept
{
    return write && open_after_write_fault(static_cast<uint32_t>(offset));
}

} // namespace qln::machine
#endif
