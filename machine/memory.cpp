#include "machine/memory.h"

#include <algorithm>

namespace qln::machine {

Memory::Memory()
    : page_table_(new uint8_t*[page_count]()), write_table_(new uint8_t*[page_count]()),
      watched_(new uint64_t[page_count / 64]()), noticed_(new uint64_t[page_count / 64]())
{
}

void Memory::set_page(uint32_t page, uint8_t* host_page)
{
    page &= page_count - 1;
    if (watched(page))
        code_written(page); // the page's bytes change under any decoded code
    page_table_[page] = host_page;
    open_for_writes(page);
}

void Memory::code_written(uint32_t page)
{
    watched_[page >> 6] &= ~(uint64_t{1} << (page & 63));
    open_for_writes(page);
    if (code_watcher)
        code_watcher->code_written(page);
}

void Memory::note_write(uint32_t page)
{
    noticed_[page >> 6] &= ~(uint64_t{1} << (page & 63));
    open_for_writes(page);
    ++noticed_writes;
}

void Memory::unwatch_all_code()
{
    for (uint32_t word = 0; word < page_count / 64; ++word) {
        for (uint64_t bits = watched_[word]; bits; bits &= bits - 1) {
            const uint32_t page = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            watched_[word] &= ~(uint64_t{1} << (page & 63));
            open_for_writes(page);
        }
    }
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
        open_for_writes(static_cast<uint32_t>(p >> 12));
    }
}

void Memory::track(uint32_t page)
{
    if (tracking->count(page))
        return;
    PageBuffer copy(new uint8_t[page_size]);
    std::memcpy(copy.get(), page_table_[page], page_size);
    tracking->emplace(page, std::move(copy));
}

uint16_t Memory::read16_slow(uint32_t address) const
{
    if ((address & 0xFFF) == 0xFFF)
        return static_cast<uint16_t>(read8(address) | read8(address + 1) << 8);
    fault(address, false);
}

uint32_t Memory::read32_slow(uint32_t address) const
{
    if ((address & 0xFFF) > 0xFFC)
        return read16(address) | static_cast<uint32_t>(read16(address + 2)) << 16;
    fault(address, false);
}

void Memory::write16_slow(uint32_t address, uint16_t value)
{
    if ((address & 0xFFF) == 0xFFF) {
        write8(address, static_cast<uint8_t>(value));
        write8(address + 1, static_cast<uint8_t>(value >> 8));
        return;
    }
    store16(page_for_write(address) + (address & 0xFFF), value);
}

void Memory::write32_slow(uint32_t address, uint32_t value)
{
    if ((address & 0xFFF) > 0xFFC) {
        write16(address, static_cast<uint16_t>(value));
        write16(address + 2, static_cast<uint16_t>(value >> 16));
        return;
    }
    store32(page_for_write(address) + (address & 0xFFF), value);
}

void Memory::read_block(uint32_t address, void* destination, uint32_t length) const
{
    auto* out = static_cast<uint8_t*>(destination);
    while (length > 0) {
        const uint8_t* page = page_table_[(address >> 12) & 0xFFFFF];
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
        std::memcpy(page_for_write(address) + (address & 0xFFF), in, chunk);
        in += chunk;
        address += chunk;
        length -= chunk;
    }
}

} // namespace qln::machine
