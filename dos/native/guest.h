// How native re-writes of game functions see the game: byte access to guest
// memory through a Guest, and the registers and stack of one call. Native
// code never touches Memory or the Cpu itself, so that its reads can be
// pointed at memory as it was before the game's own code ran, and its
// writes thrown away when it gives up.
#pragma once

#include "machine/memory.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace qln::dos {

// A case the native function leaves to the game's own code.
struct NotHandled {
    std::string reason; // short, for example "debug screen on"
};

class Guest {
public:
    virtual ~Guest() = default;
    virtual uint8_t read8(uint32_t address) = 0;
    virtual void write8(uint32_t address, uint8_t value) = 0;
};

// Little-endian values composed from single bytes.
uint16_t read16(Guest& guest, uint32_t address);
uint32_t read32(Guest& guest, uint32_t address);
void write16(Guest& guest, uint32_t address, uint16_t value);
void write32(Guest& guest, uint32_t address, uint32_t value);

// Reads through page copies (memory as it was) or current memory; writes go
// to a buffer only, for the caller to apply or drop.
class ScratchGuest : public Guest {
public:
    using Writes = std::unordered_map<uint32_t, uint8_t>;

    // copies may be null: reads then see current memory.
    ScratchGuest(const machine::Memory& memory, const machine::PageCopies* copies)
        : memory_(memory), copies_(copies)
    {
    }
    // Written bytes first, then the page copy, then memory; an unmapped page
    // throws PageFault.
    uint8_t read8(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override { writes_[address] = value; }
    const Writes& writes() const { return writes_; }

private:
    const machine::Memory& memory_;
    const machine::PageCopies* copies_;
    Writes writes_;
};

// One call of a game function as its entry saw it.
struct NativeCall {
    Guest* guest = nullptr;
    uint32_t esp = 0, eax = 0, edx = 0, ebx = 0, ecx = 0;
    uint32_t base = 0x7FF0000; // the program's load bias

    // Stack argument n (1 is the first, at ESP + 4).
    uint32_t arg(unsigned n) const { return read32(*guest, esp + 4 * n); }
    // The guest address of a game link address.
    uint32_t at(uint32_t link_address) const { return base + link_address; }
};

} // namespace qln::dos
