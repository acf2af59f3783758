// The Sound Blaster 16 at 0x220 with its DMA controllers. For now the card
// answers as absent: its ports read 0xFF and writes are ignored; the
// machine already routes the ports and time slices through it.
#pragma once

#include <cstdint>

namespace qln::dos {

class SoundBlaster {
public:
    static constexpr uint16_t base = 0x220;
    static constexpr unsigned irq = 5;

    // True for the card's ports, the DMA controllers and their page registers.
    static bool claims(uint16_t port)
    {
        return (port >= base && port < base + 16) || port <= 0x0F || (port >= 0xC0 && port <= 0xDF) || port == 0x81 ||
               port == 0x82 || port == 0x83 || port == 0x87 || port == 0x89 || port == 0x8A || port == 0x8B ||
               port == 0x8F;
    }

    uint8_t read(uint16_t) { return 0xFF; }
    void write(uint16_t, uint8_t) {}
    void advance(double) {}
    bool take_irq_raised() { return false; }
    bool take_irq_acknowledged() { return false; }
};

} // namespace qln::dos
