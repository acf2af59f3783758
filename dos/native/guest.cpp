/*
 * Builds 16- and 32-bit little-endian access from a Guest's single-byte calls, so an
 * implementation needs only read8 and write8 and addresses need no alignment. ScratchGuest's read8
 * makes its own buffered writes visible to later reads.
 */
#include "dos/native/guest.h"

namespace qln::dos {

uint16_t read16(Guest& guest, uint32_t address)
{
    // Read in its own statement because operands of | have no fixed order; the low byte is thus
    // always fetched first.
    const uint8_t lo = guest.read8(address);
    return static_cast<uint16_t>(lo | guest.read8(address + 1) << 8);
}

uint32_t read32(Guest& guest, uint32_t address)
{
    const uint32_t lo = read16(guest, address);
    return lo | static_cast<uint32_t>(read16(guest, address + 2)) << 16;
}

void write16(Guest& guest, uint32_t address, uint16_t value)
{
    guest.write8(address, static_cast<uint8_t>(value));
    guest.write8(address + 1, static_cast<uint8_t>(value >> 8));
}

void write32(Guest& guest, uint32_t address, uint32_t value)
{
    write16(guest, address, static_cast<uint16_t>(value));
    write16(guest, address + 2, static_cast<uint16_t>(value >> 16));
}

uint8_t ScratchGuest::read8(uint32_t address)
{
    if (const auto written = writes_.find(address); written != writes_.end())
        return written->second;
    if (copies_) {
        // Copies are keyed by page number: address 0x12345 looks up page 0x12, byte 0x345.
        if (const auto copy = copies_->find(address >> 12); copy != copies_->end())
            return copy->second[address & 0xFFF];
    }
    return memory_.read8(address);
}

} // namespace qln::dos
