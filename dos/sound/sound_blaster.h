// The Sound Blaster 16 at 0x220 (IRQ 5, DMA 1) with the PC's two DMA
// controllers: the DSP commands a game's driver uses, 8- and 16-bit DMA
// playback fetched from guest memory in step with game time, and the
// produced sound as interleaved stereo 16-bit samples.
#pragma once

#include "machine/memory.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace qln::dos {

class SoundBlaster {
public:
    static constexpr uint16_t base = 0x220;
    static constexpr unsigned irq = 5;
    static constexpr unsigned dma8 = 1;
    static constexpr unsigned dma16 = 1;

    explicit SoundBlaster(machine::Memory& memory) : memory_(memory) {}

    // True for the card's ports, the DMA controllers and their page registers.
    static bool claims(uint16_t port)
    {
        return (port >= base && port < base + 16) || port <= 0x0F || (port >= 0xC0 && port <= 0xDF) || port == 0x81 ||
               port == 0x82 || port == 0x83 || port == 0x87 || port == 0x89 || port == 0x8A || port == 0x8B ||
               port == 0x8F;
    }

    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);
    // Produces the samples of that much game time.
    void advance(double milliseconds);
    bool take_irq_raised() { return std::exchange(irq_raised_, false); }
    bool take_irq_acknowledged() { return std::exchange(irq_acknowledged_, false); }
    // Appends the samples produced since the last call; rate is the card's.
    void take_audio(std::vector<int16_t>& out, int& rate);
    std::string status_line() const;
    // The card's fields for a machine state file.
    std::string state_blob() const;
    // The card as a blob describes it; throws std::runtime_error (the card
    // unchanged) for a blob it could not have written.
    void restore_blob(const std::string& blob);

    bool playing() const { return playing_; }
    int rate() const { return rate_; }

private:
    struct Channel {
        uint16_t base_address = 0, base_count = 0, address = 0, count = 0;
        uint8_t page = 0, mode = 0, masked = 1;
    };

    void dsp_write(uint8_t value);
    void execute();
    void reset();
    void start(int length, bool sixteen_bit, bool auto_init, bool is_signed, bool stereo);
    std::optional<uint16_t> fetch(unsigned channel);
    uint8_t read_dma(uint16_t port);
    void write_dma(uint16_t port, uint8_t value);

    machine::Memory& memory_;
    std::deque<uint8_t> output_;
    std::vector<uint8_t> command_;
    uint8_t test_register_ = 0;
    bool playing_ = false, paused_ = false, sixteen_bit_ = false, auto_init_ = false, stereo_ = false;
    bool is_signed_ = false, speaker_ = false;
    int block_length_ = 0, remaining_ = 0, dsp_block_size_ = 0;
    int rate_ = 22050;
    double fraction_ = 0;
    bool irq_raised_ = false, irq_acknowledged_ = false;
    uint8_t irq_status_ = 0;
    uint8_t mixer_index_ = 0;
    std::array<uint8_t, 256> mixer_{};
    bool reset_latch_ = false;
    std::array<Channel, 8> channels_{};
    std::array<bool, 2> flip_flop_{true, true};
    std::vector<int16_t> samples_;
};

} // namespace qln::dos
