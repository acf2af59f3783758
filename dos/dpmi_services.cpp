// DPMI services (INT 31h): descriptors in one flat table, memory blocks from
// a first-fit allocator over extended memory, protected-mode vectors.
#include "dos/dos_machine.h"

#include <algorithm>
#include <cstdio>

namespace qln::dos {
using namespace machine;

// Appends a writable data descriptor and returns its selector, the entry's index times 8: with 5
// entries used, the new selector is 28h.
uint16_t DosMachine::new_descriptor(uint32_t base, uint32_t limit)
{
    const uint32_t at = descriptor_table + descriptors_used_ * 8;
    // The x86 layout scatters the base over bytes 2, 3, 4 and 7: 12345678h is stored as 78h, 56h,
    // 34h and, last, 12h. descriptor_base gathers it in the same order.
    const uint8_t d[8] = {static_cast<uint8_t>(limit), static_cast<uint8_t>(limit >> 8), static_cast<uint8_t>(base),
                          static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base >> 16), 0x93,
                          static_cast<uint8_t>(0xC0 | ((limit >> 16) & 0x0F)), static_cast<uint8_t>(base >> 24)};
    memory.write_block(at, d, 8);
    return static_cast<uint16_t>(descriptors_used_++ * 8);
}

// After a descriptor changed, the segment registers take its new base.
void DosMachine::reload_segments()
{
    for (unsigned s = ES; s <= GS; ++s)
        cpu.load_segment(s, cpu.seg[s].selector);
}

// Takes the lowest free block that is large enough, splits off what is left over and clears the
// memory. On failure the address is not set and both block maps stay as they were.
bool DosMachine::allocate_block(uint32_t size, uint32_t& address)
{
    // Whole pages, with one page for a size of 0. The sum is 64-bit because FFFFF001h rounds up to
    // 100000000h; in 32 bits that would wrap to 0 and fit any block.
    const uint64_t rounded = size == 0 ? 4096 : (uint64_t{size} + 0xFFF) & ~uint64_t{0xFFF};
    for (auto it = free_blocks_.begin(); it != free_blocks_.end(); ++it) {
        if (it->second < rounded)
            continue;
        // Address and remainder are read before the erase, which invalidates the iterator.
        address = it->first;
        const uint32_t rest = it->second - static_cast<uint32_t>(rounded);
        free_blocks_.erase(it);
        // An exact fit leaves no remainder, and no empty block may enter the free list.
        if (rest)
            free_blocks_[address + static_cast<uint32_t>(rounded)] = rest;
        allocated_blocks_[address] = static_cast<uint32_t>(rounded);
        static const uint8_t zeros[4096] = {};
        for (uint32_t done = 0; done < rounded; done += 4096)
            memory.write_block(address + done, zeros, 4096);
        return true;
    }
    return false;
}

// The low three bits of a selector are privilege and table bits, not part of the index: 2Bh and
// 28h name the same entry.
uint32_t DosMachine::descriptor_base(uint16_t selector)
{
    const uint32_t d = descriptor_table + (selector & ~7u);
    return memory.read8(d + 2) | memory.read8(d + 3) << 8 | memory.read8(d + 4) << 16 |
           static_cast<uint32_t>(memory.read8(d + 7)) << 24;
}

namespace {

// Conventional memory is handed out in 256-byte steps.
uint32_t dos_block_size(uint32_t bytes)
{
    // 0 and 1 byte both take 256, 257 takes 512. Sizes are thus always whole paragraphs.
    return std::max<uint32_t>((bytes + 255) & ~255u, 256);
}

} // namespace

// Conventional memory: first fit.
bool DosMachine::allocate_dos(uint32_t bytes, uint32_t& address)
{
    const uint32_t size = dos_block_size(bytes);
    uint32_t at = dos_memory_start;
    // The blocks are keyed by address, so the space between the end of one and the start of the
    // next is free. The walk stops at the first gap that is large enough, or else ends just past
    // the last block.
    for (const auto& [start, length] : dos_blocks_) {
        if (start - at >= size)
            break;
        at = start + length;
    }
    // Needed for the space after the last block, which the loop has not measured; the second test
    // catches a sum that wraps past 32 bits.
    if (at + size > dos_memory_end || at + size < at)
        return false;
    dos_blocks_[at] = size;
    address = at;
    return true;
}

// Changes the length only, so the block's address stays valid. A block can grow up to the next
// block or the end of the area: with the next one 800h bytes above its start, room is 800h and a
// request for 900h fails. room is set on failure too, since callers report it in BX.
bool DosMachine::resize_dos(std::map<uint32_t, uint32_t>::iterator block, uint32_t bytes, uint32_t& room)
{
    const auto next = std::next(block);
    room = (next == dos_blocks_.end() ? dos_memory_end : next->first) - block->first;
    const uint32_t wanted = dos_block_size(bytes);
    if (wanted > room)
        return false;
    block->second = wanted;
    return true;
}

// Walks the gaps as allocate_dos does, but keeps the widest, the tail after the last block
// included.
uint32_t DosMachine::largest_dos_block() const
{
    uint32_t at = dos_memory_start, largest = 0;
    for (const auto& [start, length] : dos_blocks_) {
        largest = std::max(largest, start - at);
        at = start + length;
    }
    return std::max(largest, dos_memory_end - at);
}

// Accepts only the exact start of an allocated block, so an address inside one, or one already
// freed, returns false. The freed range is merged with free neighbours on both sides; without
// that, allocate_block could fail although enough adjoining memory is free.
bool DosMachine::free_block(uint32_t address)
{
    const auto found = allocated_blocks_.find(address);
    if (found == allocated_blocks_.end())
        return false;
    uint32_t start = address, size = found->second;
    allocated_blocks_.erase(found);
    if (const auto next = free_blocks_.find(start + size); next != free_blocks_.end()) {
        size += next->second;
        free_blocks_.erase(next);
    }
    // The freed start is not in the free list yet, so lower_bound gives the next free block above
    // it, and the one before that is the only candidate to adjoin from below. Freeing 2000h-2FFFh
    // between free pages at 1000h and 3000h leaves one block at 1000h of 3000h bytes.
    const auto after = free_blocks_.lower_bound(start);
    if (after != free_blocks_.begin()) {
        const auto previous = std::prev(after);
        if (previous->first + previous->second == start) {
            start = previous->first;
            size += previous->second;
            free_blocks_.erase(previous);
        }
    }
    free_blocks_[start] = size;
    return true;
}

// AX picks the function. The arguments are copied out of the registers first, since answers
// overwrite the same registers; descriptor is the table entry BX names, meaningful only to
// functions that take a selector there.
void DosMachine::dpmi_call()
{
    uint32_t* r = cpu.regs.data();
    const uint32_t ax = r[EAX] & 0xFFFF;
    const auto set_ax = [r](uint32_t v) { r[EAX] = (r[EAX] & 0xFFFF0000u) | (v & 0xFFFF); };
    const auto fail = [this, r](uint32_t code) {
        r[EAX] = (r[EAX] & 0xFFFF0000u) | code;
        cpu.eflags |= flag::CF;
    };
    const uint32_t bx = r[EBX] & 0xFFFF, cx = r[ECX] & 0xFFFF, dx = r[EDX] & 0xFFFF;
    const uint32_t descriptor = descriptor_table + (bx & ~7u);
    switch (ax) {
    case 0x0000: { // allocate descriptors; the table's last entry is the environment's
        // A count of 0 is treated as 1. The entries are consecutive, so a program reaches the
        // others by adding the increment 0003h reports, 8, to the first selector.
        const uint32_t n = std::max<uint32_t>(cx, 1);
        if (descriptors_used_ + n > environment_selector / 8) {
            error(0x8011);
            return;
        }
        const uint16_t first = new_descriptor(0, 0);
        for (uint32_t i = 1; i < n; ++i)
            new_descriptor(0, 0);
        set_ax(first);
        success();
        return;
    }
    // Accepted without any effect: a descriptor freed by 0001h, for one, keeps its entry and
    // contents.
    case 0x0001: case 0x0004: case 0x0005: case 0x000D: case 0x0203:
    case 0x0600: case 0x0601: case 0x0602: case 0x0603: case 0x0702: case 0x0703: case 0x0801:
        success();
        return;
    case 0x0002: // segment to descriptor
        // A real-mode segment starts at 16 times its number: B800h gives base B8000h.
        set_ax(new_descriptor(bx * 16, 0xFFFF));
        success();
        return;
    case 0x0003: // selector increment
        set_ax(8);
        success();
        return;
    case 0x0006: { // get segment base
        const uint32_t base = descriptor_base(static_cast<uint16_t>(bx));
        r[ECX] = base >> 16;
        r[EDX] = base & 0xFFFF;
        success();
        return;
    }
    case 0x0007: { // set segment base
        const uint32_t base = cx << 16 | dx;
        memory.write8(descriptor + 2, static_cast<uint8_t>(base));
        memory.write8(descriptor + 3, static_cast<uint8_t>(base >> 8));
        memory.write8(descriptor + 4, static_cast<uint8_t>(base >> 16));
        memory.write8(descriptor + 7, static_cast<uint8_t>(base >> 24));
        // The processor state holds a copy of each segment's base, so a register already holding
        // this selector would go on using the old one.
        reload_segments();
        success();
        return;
    }
    case 0x0008: { // set segment limit
        const uint32_t limit = cx << 16 | dx;
        // The limit field has 20 bits. From 1 MB up it counts 4 KB pages and bit 7 of byte 6 says
        // so: FFFFFFh is stored as FFFh with that bit set. The mask 70h keeps the other flags.
        const bool pages = limit >= 0x100000;
        const uint32_t stored = pages ? limit >> 12 : limit;
        memory.write8(descriptor, static_cast<uint8_t>(stored));
        memory.write8(descriptor + 1, static_cast<uint8_t>(stored >> 8));
        memory.write8(descriptor + 6, static_cast<uint8_t>((memory.read8(descriptor + 6) & 0x70) | (pages ? 0x80 : 0) |
                                                           ((stored >> 16) & 0x0F)));
        success();
        return;
    }
    case 0x0009: // set access rights
        memory.write8(descriptor + 5, static_cast<uint8_t>(cx));
        // Byte 6 is shared: its upper half takes the flags from CH, its lower half keeps bits 16
        // to 19 of the limit.
        memory.write8(descriptor + 6, static_cast<uint8_t>(((cx >> 8) & 0xF0) | (memory.read8(descriptor + 6) & 0x0F)));
        success();
        return;
    case 0x000A: { // create alias
        uint8_t d[8];
        memory.read_block(descriptor, d, 8);
        // Same base and limit, but present, writable data, so a program can write to its code
        // through the alias. It is a copy: later changes to the original do not reach it.
        d[5] = 0x93;
        const uint32_t at = descriptor_table + descriptors_used_ * 8;
        memory.write_block(at, d, 8);
        set_ax(descriptors_used_++ * 8);
        success();
        return;
    }
    case 0x000B: { // get descriptor
        uint8_t d[8];
        memory.read_block(descriptor, d, 8);
        memory.write_block(cpu.seg[ES].base + r[EDI], d, 8);
        success();
        return;
    }
    case 0x000C: { // set descriptor
        uint8_t d[8];
        memory.read_block(cpu.seg[ES].base + r[EDI], d, 8);
        memory.write_block(descriptor, d, 8);
        reload_segments();
        success();
        return;
    }
    case 0x0100: { // allocate DOS memory: BX paragraphs; AX segment, DX selector; 8 with BX = the most there is
        uint32_t start;
        if (!allocate_dos(bx * 16, start)) {
            fail(8);
            // BX counts paragraphs, so the bytes are divided by 16: 9000h free bytes are reported
            // as 900h.
            r[EBX] = (r[EBX] & 0xFFFF0000u) | std::min<uint32_t>(largest_dos_block() / 16, 0xFFFF);
            return;
        }
        r[EAX] = start >> 4;
        // The limit is the last valid offset, size less one; the max keeps a request for 0
        // paragraphs from wrapping to FFFFFFFFh.
        r[EDX] = new_descriptor(start, std::max<uint32_t>(bx * 16, 1) - 1);
        success();
        return;
    }
    case 0x0101: // free DOS memory: DX selector
    case 0x0102: { // resize DOS memory: BX paragraphs, DX selector, in place
        // The block is found by the base in the selector's descriptor, which must therefore still
        // be the block's start.
        const auto block = dos_blocks_.find(descriptor_base(static_cast<uint16_t>(dx)));
        if (block == dos_blocks_.end()) {
            fail(9); // not a block
            return;
        }
        if (ax == 0x0101) {
            dos_blocks_.erase(block);
            success();
            return;
        }
        uint32_t room;
        if (!resize_dos(block, bx * 16, room)) {
            fail(8);
            r[EBX] = (r[EBX] & 0xFFFF0000u) | room / 16;
            return;
        }
        success();
        return;
    }
    case 0x0200: { // get real-mode vector BL: CX:DX
        const uint32_t v = real_vectors_[bx & 0xFF];
        r[ECX] = (r[ECX] & 0xFFFF0000u) | v >> 16;
        r[EDX] = (r[EDX] & 0xFFFF0000u) | (v & 0xFFFF);
        success();
        return;
    }
    case 0x0201: // set real-mode vector BL to CX:DX
        real_vectors_[bx & 0xFF] = cx << 16 | dx;
        success();
        return;
    case 0x0204: { // get protected-mode vector
        // Keys from 100h up keep these vectors apart from those INT 21h function 25h stores under
        // 0 to FFh: interrupt 9 is 109h here. One never set is answered with the BIOS's own entry.
        const auto found = vectors_.find(0x100 + static_cast<int>(bx & 0xFF));
        r[ECX] = (r[ECX] & 0xFFFF0000u) | (found != vectors_.end() ? found->second.selector : 0x0008);
        r[EDX] = found != vectors_.end() ? found->second.offset : bios_vector(static_cast<uint8_t>(bx));
        success();
        return;
    }
    case 0x0205: // set protected-mode vector
        vectors_[0x100 + static_cast<int>(bx & 0xFF)] = {r[EDX], static_cast<uint16_t>(cx)};
        success();
        return;
    case 0x0300: // simulate real-mode interrupt
        simulate_real_mode(cpu.seg[ES].base + r[EDI]);
        return;
    case 0x0301: // call a real-mode procedure (far return, or IRET frame)
    case 0x0302:
        call_real_mode_procedure(cpu.seg[ES].base + r[EDI]);
        return;
    case 0x0400: // version; CL = the processor: a 486
        r[EAX] = 0x0500;
        r[EBX] = 0x0101;
        r[ECX] = 0x0004;
        r[EDX] = 0x0F00;
        success();
        return;
    case 0x0500: { // free memory information
        uint32_t largest = 0, total = 0;
        for (const auto& [address, size] : free_blocks_) {
            largest = std::max(largest, size);
            total += size;
        }
        const uint32_t at = cpu.seg[ES].base + r[EDI];
        // All 48 bytes begin as FFFFFFFFh, DPMI's mark for a value not known; the fields written
        // below replace it. With free blocks of 3000h and 5000h bytes, the largest is 5 pages and
        // the total 8.
        for (uint32_t o = 0; o < 48; o += 4)
            memory.write32(at + o, 0xFFFFFFFF);
        memory.write32(at + 0, largest);
        memory.write32(at + 4, largest >> 12);
        memory.write32(at + 8, largest >> 12);
        memory.write32(at + 16, total >> 12);
        memory.write32(at + 20, 0x3000);
        memory.write32(at + 24, total >> 12);
        memory.write32(at + 32, 0);
        success();
        return;
    }
    case 0x0501: { // allocate memory block
        uint32_t address;
        if (!allocate_block(bx << 16 | cx, address)) {
            fail(0x8013);
            return;
        }
        // The block's address also serves as its handle in SI:DI, which is how 0502h and 0503h
        // find it again.
        r[EBX] = r[ESI] = address >> 16;
        r[ECX] = r[EDI] = address & 0xFFFF;
        success();
        return;
    }
    case 0x0502: // free memory block
        if (!free_block((r[ESI] & 0xFFFF) << 16 | (r[EDI] & 0xFFFF))) {
            fail(0x8023);
            return;
        }
        success();
        return;
    case 0x0503: { // resize memory block: always moves
        const uint32_t old = (r[ESI] & 0xFFFF) << 16 | (r[EDI] & 0xFFFF);
        const auto found = allocated_blocks_.find(old);
        if (found == allocated_blocks_.end()) {
            fail(0x8023);
            return;
        }
        const uint32_t old_size = found->second;
        uint32_t address;
        // The new block is taken while the old one is still held. Freed first, the old memory
        // could be handed out again and cleared before the copy. On failure the old block is
        // untouched, but a resize needs room for both at once.
        if (!allocate_block(bx << 16 | cx, address)) {
            fail(0x8013);
            return;
        }
        // Shrinking 3000h bytes to 1800h gives a block of 2000h, and that much is copied. When
        // growing, the part beyond the old size stays zero from allocate_block.
        const uint32_t keep = std::min(old_size, allocated_blocks_[address]);
        uint8_t buffer[4096];
        for (uint32_t done = 0; done < keep; done += 4096) {
            const uint32_t n = std::min<uint32_t>(4096, keep - done);
            memory.read_block(old + done, buffer, n);
            memory.write_block(address + done, buffer, n);
        }
        free_block(old);
        r[EBX] = r[ESI] = address >> 16;
        r[ECX] = r[EDI] = address & 0xFFFF;
        success();
        return;
    }
    case 0x0800: { // physical address mapping
        const uint32_t physical = bx << 16 | cx;
        // Below 16 MB the address moves by a fixed distance: A0000h becomes 41A0000h. Any higher
        // one gets the start of video memory, whatever its offset.
        const uint32_t linear = physical < 0x1000000 ? physical + 0x4100000 : video_memory;
        r[EBX] = linear >> 16;
        r[ECX] = linear & 0xFFFF;
        success();
        return;
    }
    // AL = 1 reports virtual interrupts as enabled, whichever of the three was called; no state
    // changes here.
    case 0x0900: case 0x0901: case 0x0902:
        r[EAX] = 0x0901;
        return;
    default: { // DPMI 0.9 for a function it lacks: carry and 8001h
        char text[80];
        std::snprintf(text, sizeof text, "DPMI call AX=%04x is not provided: answered as unsupported (8001h)", ax);
        // ax was copied at the start, so the message and its key still name the function after
        // this has overwritten AX.
        fail(0x8001);
        say_once(0x31000000u | ax, text);
        return;
    }
    }
}

} // namespace qln::dos
