#include "machine/memory.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

namespace qln::machine {

#if QLN_FLAT_MEMORY
namespace {
constexpr uint64_t ones(unsigned count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }
} // namespace

void Memory::note_open(uint32_t word)
{
    const uint64_t bit = uint64_t{1} << (word & 63);
    uint64_t& words = open_words_[word >> 6];
    words = (mapped_[word] & ~read_only_[word]) != 0 ? words | bit : words & ~bit;
}

bool Memory::protect(uint32_t first, uint32_t count) noexcept
{
    // Pending runs of pages to open ([0]) and to close ([1]); a page that
    // stays as it is ends neither, only a gap in a run's own pages does.
    struct Run {
        uint32_t first = 0, length = 0;
    } runs[2];
    bool done = true;
    const auto finish = [&](bool close) {
        Run& run = runs[close];
        if (run.length)
            done &= change_protection(run.first, run.length, close);
        run.length = 0;
    };
    const auto add = [&](bool close, uint32_t page, uint32_t length) {
        Run& run = runs[close];
        if (run.length && run.first + run.length == page) {
            run.length += length;
            return;
        }
        finish(close);
        run = {page, length};
    };
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, mapped_end_);
    for (uint64_t at = first; at < end;) {
        if (at % (64 * 64) == 0 && mapped_words_[at / (64 * 64)] == 0) {
            at += 64 * 64; // 16 MiB with no page: the holes between far-apart mappings cost little
            continue;
        }
        const auto word = static_cast<uint32_t>(at / 64);
        const auto bit = static_cast<unsigned>(at % 64);
        const auto bits = static_cast<unsigned>(std::min<uint64_t>(64 - bit, end - at));
        const uint64_t there = mapped_[word] & (ones(bits) << bit);
        const uint64_t wanted = closed_pages(word) & there, now = read_only_[word] & there;
        const uint64_t changes[2] = {now & ~wanted, wanted & ~now};
        for (const bool close : {false, true}) {
            for (uint64_t left = changes[close]; left;) {
                const auto start = static_cast<unsigned>(std::countr_zero(left));
                const auto length = static_cast<unsigned>(std::countr_one(left >> start));
                add(close, word * 64 + start, length);
                left &= ~(ones(length) << start);
            }
        }
        at += bits;
    }
    finish(false);
    finish(true);
    return done;
}

bool Memory::change_protection(uint32_t first, uint32_t count, bool close) noexcept
{
    if (!protect_span(first, count, close))
        return false;
    // The tables follow what the span now is.
    for (uint32_t page = first; page < first + count; ++page) {
        set_bit(read_only_, page, close);
        note_open(page >> 6);
        write_table_[page] = close ? nullptr : page_table_[page];
    }
    return true;
}

void Memory::set_copied(uint32_t page, bool copied)
{
    const uint64_t bit = uint64_t{1} << (page & 63);
    copied_[page >> 6] = copied ? copied_[page >> 6] | bit : copied_[page >> 6] & ~bit;
    // The list lets track_writes clear these bits later without scanning the whole bitmap.
    // Clearing a bit leaves the list alone, so that loop can walk it meanwhile.
    if (copied)
        copied_list_.push_back(page);
}

bool Memory::open_after_write_fault(uint32_t address) noexcept
{
    const uint32_t page = address >> 12;
    if (!page_table_[page])
        return false;
    try {
        before_write(address, widest_store);
    } catch (...) {
        return false; // the write ends as a fault rather than run unseen
    }
    return !read_only(page);
}

#else
Memory::Memory() = default;
Memory::~Memory() = default;

void Memory::set_page(uint32_t page, uint8_t* host_page)
{
    page &= page_count - 1;
    if (watched(page))
        code_written(page << 12, page_size); // the page's bytes change under any decoded code
    const auto owner = host_page ? owner_.find(host_page) : owner_.end();
    if (host_page && owner == owner_.end())
        throw std::invalid_argument("set_page: not a guest page");
    alias(page, owner == owner_.end() ? no_source : owner->second);
    page_table_[page] = host_page;
    open_for_writes(page);
}

void Memory::map(uint32_t address, uint32_t size)
{
    const uint64_t end = uint64_t{address} + size;
    for (uint64_t p = address & 0xFFFFF000u; p < end; p += page_size) {
        uint8_t*& entry = page_table_[p >> 12];
        if (entry)
            continue;
        pages_.emplace_back(new uint8_t[page_size]());
        entry = pages_.back().get();
        owner_.emplace(entry, static_cast<uint32_t>(p >> 12));
        open_for_writes(static_cast<uint32_t>(p >> 12));
    }
}
#endif

void Memory::open_for_writes(uint32_t first, uint32_t count)
{
#if QLN_FLAT_MEMORY
    // The write table follows the span's protection.
    if (!protect(first, count))
        throw std::bad_alloc(); // the host's limit on mappings: writes would go unseen
#else
    // Tracking is not reflected here; the inline writes test tracking_ themselves.
    for (uint32_t page = first; page < first + count; ++page)
        write_table_[page] = watched(page) || noticed(page) ? nullptr : page_table_[page];
#endif
}

void Memory::watch_code(uint32_t page)
{
    watched_[page >> 6] |= uint64_t{1} << (page & 63);
    open_for_writes(page);
    for_each_alias(page, [this](uint32_t other) {
        watched_[other >> 6] |= uint64_t{1} << (other & 63);
        open_for_writes(other);
    });
}

bool Memory::shared(uint32_t page) const
{
    bool found = false;
    for_each_alias(page, [&found](uint32_t) { found = true; });
    return found;
}

void Memory::alias(uint32_t window, uint32_t source)
{
    if (source == window)
        source = no_source;
    const auto old = std::find_if(aliases_.begin(), aliases_.end(), [window](const auto& a) { return a.first == window; });
    if (old != aliases_.end()) {
        if (old->second == source)
            return;
        if (code_watcher)
            code_watcher->page_shared(old->second); // the bytes it showed are shown one place fewer
        aliases_.erase(old);
    }
    if (source == no_source)
        return;
    aliases_.emplace_back(window, source);
    if (code_watcher) {
        code_watcher->page_shared(window);
        code_watcher->page_shared(source);
    }
}

void Memory::notice_writes(uint32_t first, uint32_t count)
{
    // All bits are set before the one call below, so that neighbouring pages can be closed
    // together.
    for (uint32_t page = first; page < first + count; ++page)
        noticed_[page >> 6] |= uint64_t{1} << (page & 63);
    open_for_writes(first, count);
}

void Memory::track_writes(PageCopies* copies)
{
#if QLN_FLAT_MEMORY
    for (const uint32_t page : copied_list_)
        set_copied(page, false);
    copied_list_.clear();
    tracking_ = copies;
    if (!copies)
        return; // its pages open again one by one as they are written
    // Every page open now closes but the copied ones, which open; a page
    // closed now stays so: only the words with an open page are looked at.
    bool done = true;
    for (const auto& [page, copy] : *copies) {
        set_copied(page, true);
        done &= protect(page, 1);
    }
    for (uint32_t summary = 0; summary < page_count / 64 / 64; ++summary)
        for (uint64_t left = open_words_[summary]; left; left &= left - 1)
            done &= protect((summary * 64 + static_cast<uint32_t>(std::countr_zero(left))) * 64, 64);
    if (!done)
        throw std::bad_alloc();
#else
    tracking_ = copies;
#endif
}

// A write to bytes shown at several addresses changes them at each: the
// code decoded at any of them hears of it.
void Memory::code_written(uint32_t address, uint32_t size)
{
    const uint32_t page = address >> 12;
    const auto written = [&](uint32_t at) {
        const uint32_t p = at >> 12;
        watched_[p >> 6] &= ~(uint64_t{1} << (p & 63));
        open_for_writes(p);
        if (code_watcher)
            code_watcher->code_written(at, size);
    };
    written(address);
    for_each_alias(page, [&](uint32_t other) { written(other << 12 | (address & (page_size - 1))); });
}

// Those who notice want to know that something changed, not what: the first
// write ends every notice, which costs one fault per picture, not per page.
void Memory::note_write()
{
    ++noticed_writes;
    for (uint32_t word = 0; word < page_count / 64; ++word) {
        if (noticed_[word]) {
            noticed_[word] = 0;
            // Pages of the word that are watched or still await their tracking copy stay closed.
            open_for_writes(word * 64, 64);
        }
    }
}

// Unlike code_written, this drops the watches without telling the watcher.
void Memory::unwatch_all_code()
{
    for (uint32_t word = 0; word < page_count / 64; ++word) {
        if (watched_[word]) {
            watched_[word] = 0;
            open_for_writes(word * 64, 64);
        }
    }
}

void Memory::track(uint32_t page)
{
    // The first copy stands; a later one would hold bytes already changed.
    if (tracking_->count(page))
        return;
    PageBuffer copy(new uint8_t[page_size]);
    std::memcpy(copy.get(), page_table_[page], page_size);
    tracking_->emplace(page, std::move(copy));
#if QLN_FLAT_MEMORY
    // Marked only once the map holds the copy: if an allocation throws, the page stays closed and
    // the next write tries again.
    set_copied(page, true);
    open_for_writes(page);
#endif
}

uint16_t Memory::read16_slow(uint32_t address) const
{
    // Either the value crosses a page or the page is missing. A crossing is read bytewise, so a
    // fault names the very byte that could not be reached.
    if ((address & 0xFFF) == 0xFFF)
        return static_cast<uint16_t>(read8(address) | read8(address + 1) << 8);
    fault(address, false);
}

uint32_t Memory::read32_slow(uint32_t address) const
{
    // At offset 0xFFD the second half starts at 0xFFF and crosses in its turn, which read16
    // handles.
    if ((address & 0xFFF) > 0xFFC)
        return read16(address) | static_cast<uint32_t>(read16(address + 2)) << 16;
    fault(address, false);
}

// A store that runs onto a page not there changes nothing, as the host's
// own store does in the flat span: both pages are looked at first.
void Memory::check_both_pages(uint32_t address, uint32_t size) const
{
    if (!mapped(address))
        fault(address, true);
    const uint32_t last = address + size - 1;
    // For 4 bytes at 0x1FFE the last is 0x2001, and the fault names 0x2000, the first byte of the
    // missing page.
    if (!mapped(last))
        fault(last & ~0xFFFu, true);
}

void Memory::write16_slow(uint32_t address, uint16_t value)
{
    if ((address & 0xFFF) == 0xFFF) {
        check_both_pages(address, 2);
        write8(address, static_cast<uint8_t>(value));
        write8(address + 1, static_cast<uint8_t>(value >> 8));
        return;
    }
    store16(page_for_write(address, 2) + (address & 0xFFF), value);
}

void Memory::write32_slow(uint32_t address, uint32_t value)
{
    if ((address & 0xFFF) > 0xFFC) {
        check_both_pages(address, 4);
        write16(address, static_cast<uint16_t>(value));
        write16(address + 2, static_cast<uint16_t>(value >> 16));
        return;
    }
    store32(page_for_write(address, 4) + (address & 0xFFF), value);
}

void Memory::read_block(uint32_t address, void* destination, uint32_t length) const
{
    auto* out = static_cast<uint8_t*>(destination);
    while (length > 0) {
        const uint8_t* page = page_table_[(address >> 12) & 0xFFFFF];
        // Stops at the page's end: 0x20 bytes from 0x1FF0 are copied as 16 and 16.
        const uint32_t chunk = std::min(length, page_size - (address & 0xFFF));
        if (!page)
            fault(address, false);
        std::memcpy(out, page + (address & 0xFFF), chunk);
        out += chunk;
        address += chunk;
        length -= chunk;
    }
}

void Memory::write_block(uint32_t address, const void* source, uint32_t length)
{
    const auto* in = static_cast<const uint8_t*>(source);
    while (length > 0) {
        const uint32_t chunk = std::min(length, page_size - (address & 0xFFF));
        std::memcpy(page_for_write(address, chunk) + (address & 0xFFF), in, chunk);
        in += chunk;
        address += chunk;
        length -= chunk;
    }
}

} // namespace qln::machine
