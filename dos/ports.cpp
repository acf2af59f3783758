// The PC ports the game programs directly: interrupt controller mask, timer
// channel 0, keyboard data, VGA DAC and status; the Sound Blaster and DMA
// ports go to the card.
#include "dos/dos_machine.h"

#include <cstdio>

namespace qln::dos {
using namespace machine;

uint32_t DosMachine::port_in(Cpu& c, uint16_t port, unsigned)
{
    ++outside_events;
    if (config_.trace && port != 0x60 && port != 0x3C9 && port != 0x3DA)
        std::fprintf(stderr, "in  %03x eip=%08x\n", port, c.eip);
    if (SoundBlaster::claims(port))
        return sound_blaster.read(port);
    switch (port) {
    case 0x21: return pic_mask_;     // interrupt controller mask
    case 0x60: return key_latch_;    // keyboard data
    case 0x3C9: {                    // DAC data, read side
        const uint8_t v = palette_[dac_read_index_][dac_read_step_];
        if (++dac_read_step_ == 3) {
            dac_read_step_ = 0;
            ++dac_read_index_;
        }
        return v;
    }
    case 0x3DA:                      // input status: vertical retrace, alternately
        retrace_toggle_ = !retrace_toggle_;
        return retrace_toggle_ ? 8 : 0;
    default: return 0;
    }
}

void DosMachine::port_out(Cpu& c, uint16_t port, unsigned, uint32_t value)
{
    ++outside_events;
    const auto byte = static_cast<uint8_t>(value);
    if (config_.trace && port != 0x3C8 && port != 0x3C9)
        std::fprintf(stderr, "out %03x %02x eip=%08x\n", port, byte, c.eip);
    if (SoundBlaster::claims(port)) {
        sound_blaster.write(port, byte);
        return;
    }
    switch (port) {
    case 0x21: // interrupt controller mask
        pic_mask_ = byte;
        return;
    case 0x40: // timer channel 0 divisor, low byte then high byte
        if (timer_low_next_) {
            timer_latch_ = byte;
            timer_low_next_ = false;
        } else {
            const uint32_t divisor = static_cast<uint32_t>(byte) << 8 | timer_latch_;
            timer_divisor_ = divisor ? divisor : 0x10000;
            timer_low_next_ = true;
        }
        return;
    case 0x43: // timer mode: the next divisor byte is a low byte
        timer_low_next_ = true;
        return;
    case 0x3C7: // DAC read index
        dac_read_index_ = byte;
        dac_read_step_ = 0;
        return;
    case 0x3C8: // DAC write index
        dac_write_index_ = byte;
        dac_write_step_ = 0;
        return;
    case 0x3C9: // DAC data: red, green, blue, then the next index
        palette_[dac_write_index_][dac_write_step_] = dac_width_ == 6 ? byte & 0x3F : byte;
        ++picture_changes_;
        if (++dac_write_step_ == 3) {
            dac_write_step_ = 0;
            ++dac_write_index_;
        }
        return;
    default: // interrupt acknowledges and the rest
        return;
    }
}

} // namespace qln::dos
