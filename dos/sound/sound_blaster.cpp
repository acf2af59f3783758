/*
 * Emulates a sound card and the two DMA controllers that feed it, driven by port reads and writes.
 * Ports outside the card's own sixteen go to the DMA registers; inside them, bytes sent to the DSP
 * collect until a command is complete and is then executed. A play command only sets up a block:
 * advance() turns elapsed time into samples, fetches them from guest memory through the DMA
 * channel and raises the interrupt at the end of the block. The channel must therefore be
 * programmed and unmasked for playback to move on. take_audio() drains the finished samples, and
 * the state functions save and restore the card.
 */
#include "dos/sound/sound_blaster.h"

#include "dos/state_stream.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace qln::dos {

namespace {

// Parameter bytes that follow each DSP command.
unsigned parameters(uint8_t command)
{
    // dsp_write() relies on this count to know when a command is complete. If it were wrong, a
    // parameter would be taken for a command or the other way round, and the bytes after it would
    // be misread. Unlisted commands take none and are executed at once.
    switch (command) {
    case 0x10: case 0x38: case 0x40: case 0xE0: case 0xE4:
        return 1;
    case 0x14: case 0x16: case 0x17: case 0x24: case 0x41: case 0x42: case 0x48: case 0x74: case 0x75: case 0x76:
    case 0x77: case 0x80:
        return 2;
    default:
        return command >= 0xB0 && command <= 0xCF ? 3 : 0;
    }
}

// Channel of each DMA page register.
int page_channel(uint16_t port)
{
    // The ports do not follow channel order, so they are listed one by one. -1 tells write_dma()
    // that the port is no page register.
    switch (port) {
    case 0x87: return 0;
    case 0x83: return 1;
    case 0x81: return 2;
    case 0x82: return 3;
    case 0x8F: return 4;
    case 0x8B: return 5;
    case 0x89: return 6;
    case 0x8A: return 7;
    default: return -1;
    }
}

} // namespace

// Reading is not passive: some ports remove a byte from the output queue or acknowledge an
// interrupt, so an extra read changes what the program sees next.
uint8_t SoundBlaster::read(uint16_t port)
{
    if (port < base || port >= base + 16)
        return read_dma(port);
    switch (port - base) {
    case 0x5: // mixer data
        switch (mixer_index_) {
        case 0x80: return irq == 2 ? 1 : irq == 5 ? 2 : irq == 7 ? 4 : irq == 10 ? 8 : 0;
        // One bit for each DMA channel in use: channels 1 and 5 give 0x02 | 0x20 = 0x22. A 16-bit
        // channel below 5 is left out.
        case 0x81: return static_cast<uint8_t>((1u << dma8) | (dma16 >= 5 ? 1u << dma16 : 0));
        case 0x82: return irq_status_;
        default: return mixer_[mixer_index_];
        }
    case 0xA: { // DSP data
        if (output_.empty())
            return 0xFF;
        const uint8_t v = output_.front();
        output_.pop_front();
        return v;
    }
    case 0xC: // DSP write status: ready
        // Bit 7 clear means a command byte can be sent. Commands are executed within the write
        // itself, so the card is never busy.
        return 0x7F;
    case 0xE: // read status, and the 8-bit interrupt acknowledge
        // Bit 0 of the status is the 8-bit interrupt and bit 1 the 16-bit one. The raised flag
        // drops only when the other kind is not pending too, so acknowledging one does not lose
        // the other.
        irq_status_ &= ~1u;
        if (!(irq_status_ & 2)) {
            irq_raised_ = false;
            irq_acknowledged_ = true;
        }
        // Bit 7 set tells the program that a byte waits at the data port.
        return output_.empty() ? 0x7F : 0xFF;
    case 0xF: // 16-bit interrupt acknowledge
        irq_status_ &= ~2u;
        if (irq_status_ == 0) {
            irq_raised_ = false;
            irq_acknowledged_ = true;
        }
        return 0xFF;
    default:
        return 0xFF;
    }
}

void SoundBlaster::write(uint16_t port, uint8_t value)
{
    if (port < base || port >= base + 16) {
        write_dma(port, value);
        return;
    }
    switch (port - base) {
    case 0x4: // mixer index
        mixer_index_ = value;
        return;
    case 0x5: // mixer data; writing register 0 resets the mixer
        if (mixer_index_ == 0)
            mixer_.fill(0);
        else
            mixer_[mixer_index_] = value;
        return;
    case 0x6: // DSP reset: 1 then 0
        // The latch makes the reset depend on the sequence: a 0 with no 1 before it does nothing.
        if (value & 1)
            reset_latch_ = true;
        else if (reset_latch_)
            reset();
        return;
    case 0xC: // DSP command or parameter
        dsp_write(value);
        return;
    default:
        return;
    }
}

// Queues 0xAA, the answer by which programs recognise a DSP after a reset, and clears the queue
// first so that it is the next byte read. Half-received commands, playback and pending interrupts
// are dropped; the mixer, the sample rate and the DMA channels keep their values.
void SoundBlaster::reset()
{
    reset_latch_ = false;
    output_.clear();
    output_.push_back(0xAA);
    command_.clear();
    playing_ = false;
    auto_init_ = false;
    irq_status_ = 0;
    irq_raised_ = false;
    irq_acknowledged_ = true;
}

void SoundBlaster::dsp_write(uint8_t value)
{
    // The first byte fixes the expected length: 0x14 has two parameters and is executed when the
    // third byte arrives. The buffer is cleared only afterwards, because execute() reads its
    // parameters from it.
    command_.push_back(value);
    if (command_.size() == 1 + parameters(command_[0])) {
        execute();
        command_.clear();
    }
}

// The length counts single samples, so a stereo pair uses up two. Nothing is fetched here;
// advance() does that, and clearing the fraction keeps time left over from an earlier block out of
// the new one.
void SoundBlaster::start(int length, bool sixteen_bit, bool auto_init, bool is_signed, bool stereo)
{
    playing_ = true;
    paused_ = false;
    fraction_ = 0;
    block_length_ = remaining_ = length;
    sixteen_bit_ = sixteen_bit;
    auto_init_ = auto_init;
    is_signed_ = is_signed;
    stereo_ = stereo;
}

void SoundBlaster::execute()
{
    const uint8_t c = command_[0];
    // Parameters are numbered from 1, as element 0 is the command itself.
    const auto p = [this](size_t i) { return static_cast<int>(command_[i]); };
    // The older play commands have no stereo parameter and take it from bit 1 of mixer register
    // 0x0E.
    const bool mixer_stereo = mixer_[0x0E] & 2;
    switch (c) {
    case 0x14: case 0x16: case 0x17: case 0x74: case 0x75: case 0x76: case 0x77: // 8-bit single-cycle
        // The length arrives low byte first and is one less than the number of samples: 0xFF, 0x0F
        // means 0x0FFF + 1 = 4096.
        start((p(2) << 8 | p(1)) + 1, false, false, false, mixer_stereo);
        return;
    case 0x1C: case 0x90: // 8-bit auto-init
        start(dsp_block_size_, false, true, false, mixer_stereo);
        return;
    case 0x91: // 8-bit high-speed single-cycle
        start(dsp_block_size_, false, false, false, mixer_stereo);
        return;
    case 0x20: // direct input: silence
        output_.push_back(0x80);
        return;
    case 0x40: // time constant
        // A parameter of 211 gives 1000000 / 45 = 22222. In stereo this rate covers both channels
        // together, so it is halved to 11111 pairs a second. The divisor is at least 1, since the
        // parameter is a byte.
        rate_ = 1000000 / (256 - p(1));
        if (mixer_stereo)
            rate_ /= 2;
        return;
    case 0x41: case 0x42: // sample rate, high byte first
        // Bytes 0x2B, 0x11 give 11025. Lower requests are raised to 4000.
        rate_ = std::max(4000, p(1) << 8 | p(2));
        return;
    case 0x48: // block size
        dsp_block_size_ = (p(2) << 8 | p(1)) + 1;
        return;
    case 0x80: case 0xF2: // (silence of a given length ends at once) and forced 8-bit interrupt
        irq_status_ |= 1;
        irq_raised_ = true;
        return;
    case 0xF3: // forced 16-bit interrupt
        irq_status_ |= 2;
        irq_raised_ = true;
        return;
    case 0xD0: case 0xD5: paused_ = true; return;
    case 0xD4: case 0xD6: paused_ = false; return;
    case 0xD1: speaker_ = true; return;
    case 0xD3: speaker_ = false; return;
    case 0xD8: output_.push_back(speaker_ ? 0xFF : 0x00); return;
    // Playback goes on until advance() reaches the end of the block, where the cleared flag makes
    // it stop instead of starting over.
    case 0xD9: case 0xDA: auto_init_ = false; return; // the current block is the last
    case 0xE0: output_.push_back(static_cast<uint8_t>(~p(1))); return;
    case 0xE1: // DSP version 4.05
        output_.push_back(4);
        output_.push_back(5);
        return;
    case 0xE3: {
        static const char copyright[] = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";
        for (const char* s = copyright; *s; ++s)
            output_.push_back(static_cast<uint8_t>(*s));
        output_.push_back(0);
        return;
    }
    case 0xE4: test_register_ = static_cast<uint8_t>(p(1)); return;
    case 0xE8: output_.push_back(test_register_); return;
    default:
        // The command byte selects 16-bit below 0xC0 and auto-init by bit 2; the first parameter
        // selects signed by bit 4 and stereo by bit 5. For example 0xB6, 0x30, 0xFF, 0x07 plays
        // 2048 signed 16-bit samples in stereo, auto-init.
        if (c >= 0xB0 && c <= 0xCF) // generic output
            start((p(3) << 8 | p(2)) + 1, c < 0xC0, c & 4, p(1) & 0x10, p(1) & 0x20);
        return;
    }
}

uint8_t SoundBlaster::read_dma(uint16_t port)
{
    // The second controller's registers lie two ports apart from 0xC0 on: port 0xC6 is register 3,
    // the count of channel 5. Even registers hold addresses and odd ones counts.
    const bool wide = port >= 0xC0;
    const unsigned controller = wide ? 1 : 0;
    const unsigned reg = wide ? (port - 0xC0) / 2 : port;
    if ((wide && (port & 1)) || reg >= 8)
        return 0;
    Channel& ch = channels_[4 * controller + reg / 2];
    const uint16_t value = reg & 1 ? ch.count : ch.address;
    // A 16-bit register is read as two bytes through one port, low byte first. The flip-flop is
    // shared by all registers of a controller, and by reads and writes, so a single odd access
    // shifts the byte order of those that follow until it is cleared.
    const bool low = flip_flop_[controller];
    flip_flop_[controller] = !low;
    return static_cast<uint8_t>(low ? value : value >> 8);
}

void SoundBlaster::write_dma(uint16_t port, uint8_t value)
{
    if (const int channel = page_channel(port); channel >= 0) {
        channels_[channel].page = value;
        return;
    }
    const bool wide = port >= 0xC0;
    if (wide && (port & 1))
        return;
    const unsigned controller = wide ? 1 : 0;
    const unsigned reg = wide ? (port - 0xC0) / 2 : port;
    Channel* four = &channels_[4 * controller];
    if (reg < 8) { // address and count registers: low byte, then high byte
        Channel& ch = four[reg / 2];
        uint16_t& current = reg & 1 ? ch.count : ch.address;
        uint16_t& base_value = reg & 1 ? ch.base_count : ch.base_address;
        const bool low = flip_flop_[controller];
        // Only the addressed byte is replaced: 0x34 then 0x12 gives 0x1234. The base copy follows
        // along, as fetch() reloads from it when an auto-init channel runs out.
        current = low ? static_cast<uint16_t>((current & 0xFF00) | value)
                      : static_cast<uint16_t>((current & 0x00FF) | value << 8);
        base_value = current;
        flip_flop_[controller] = !low;
        return;
    }
    switch (reg) {
    // The low two bits choose the channel and bit 2 is its new mask: 5 masks the controller's
    // channel 1.
    case 0x0A: four[value & 3].masked = (value >> 2) & 1; return; // single mask
    case 0x0B: four[value & 3].mode = value; return;              // mode
    case 0x0C: flip_flop_[controller] = true; return;             // clear byte latch
    case 0x0D:                                                    // master clear
        flip_flop_[controller] = true;
        for (int k = 0; k < 4; ++k)
            four[k].masked = 1;
        return;
    case 0x0E: // clear masks
        for (int k = 0; k < 4; ++k)
            four[k].masked = 0;
        return;
    case 0x0F: // write all masks
        for (int k = 0; k < 4; ++k)
            four[k].masked = (value >> k) & 1;
        return;
    default:
        return;
    }
}

// Performs one DMA transfer, a byte on channels 0 to 3 and a word on 4 to 7, and moves the channel
// on. An empty result means the channel is masked or its memory unmapped; the address and count
// then stay put, so the same transfer can be tried again later.
std::optional<uint16_t> SoundBlaster::fetch(unsigned channel)
{
    Channel& ch = channels_[channel];
    if (ch.masked)
        return std::nullopt;
    // Word channels count in 16-bit units, so the address is doubled and the lowest page bit
    // dropped: page 0x03 with address 0x8000 is 0x20000 + 0x10000 = 0x30000.
    const uint32_t address = channel < 4 ? static_cast<uint32_t>(ch.page) << 16 | ch.address
                                         : static_cast<uint32_t>(ch.page & 0xFE) << 16 | static_cast<uint32_t>(ch.address) * 2;
    // Memory the guest never mapped has no samples: the transfer stalls.
    if (!memory_.mapped(address) || (channel >= 4 && !memory_.mapped(address + 1)))
        return std::nullopt;
    const uint16_t value = channel < 4 ? memory_.read8(address) : memory_.read16(address);
    // Mode bit 0x20 makes the address run downwards. It wraps within 16 bits and never carries
    // into the page.
    ch.address = static_cast<uint16_t>(ch.mode & 0x20 ? ch.address - 1 : ch.address + 1);
    // The count is one less than the number of transfers: 3 allows four, and the fourth finds it
    // at 0. Then mode bit 0x10 reloads address and count for another round; without it the channel
    // masks itself and later fetches come back empty.
    const bool wrapped = ch.count == 0;
    --ch.count;
    if (wrapped) {
        if (ch.mode & 0x10) {
            ch.address = ch.base_address;
            ch.count = ch.base_count;
        } else {
            ch.masked = 1;
        }
    }
    return value;
}

void SoundBlaster::advance(double milliseconds)
{
    if (!playing_ || paused_)
        return;
    // The number of sample frames due, with the fractional part carried to the next call: 10 ms at
    // 11025 Hz is 110.25, so 110 frames are made and 0.25 is kept.
    fraction_ += rate_ * milliseconds / 1000;
    if (fraction_ < 1)
        return;
    const unsigned channel = sixteen_bit_ ? dma16 : dma8;
    const int n = stereo_ ? 2 : 1;
    while (playing_ && fraction_ >= 1) {
        int16_t values[2];
        for (int k = 0; k < n; ++k) {
            uint16_t v;
            if (sixteen_bit_ && channel < 4) { // a 16-bit sample through an 8-bit channel: two bytes
                const auto low = fetch(channel);
                const auto high = low ? fetch(channel) : std::nullopt;
                // On a stall the time owed is thrown away. Otherwise it would pile up while the
                // channel is masked and come out as a burst once data is available.
                if (!high) {
                    fraction_ = 0;
                    return;
                }
                v = static_cast<uint16_t>(*low | *high << 8);
            } else {
                const auto got = fetch(channel);
                if (!got) {
                    fraction_ = 0;
                    return;
                }
                // An 8-bit sample moves to the high byte. Unsigned data is then centred by
                // subtracting 0x8000, so the silent value 0x80 becomes 0x8000 and finally 0.
                v = sixteen_bit_ ? *got : static_cast<uint16_t>(*got << 8);
            }
            if (!is_signed_)
                v = static_cast<uint16_t>(v - 0x8000);
            values[k] = static_cast<int16_t>(v);
        }
        // Output is stored as left and right pairs. In mono n is 1, so both entries are the same
        // sample.
        samples_.push_back(values[0]);
        samples_.push_back(values[n - 1]);
        // The block ends with the frame that uses up the rest, which sets the status bit for the
        // sample width. Auto-init begins the next block within the same loop, so one call can
        // cross several block ends.
        if (n < remaining_) {
            remaining_ -= n;
        } else {
            irq_raised_ = true;
            irq_status_ |= sixteen_bit_ ? 2 : 1;
            if (auto_init_)
                remaining_ = block_length_;
            else
                playing_ = false;
        }
        fraction_ -= 1;
    }
}

// Appends to out without clearing it, and empties the card's own buffer so no sample is delivered
// twice. The rate counts left and right pairs and is the one in force now.
void SoundBlaster::take_audio(std::vector<int16_t>& out, int& rate)
{
    out.insert(out.end(), samples_.begin(), samples_.end());
    samples_.clear();
    rate = rate_;
}

std::string SoundBlaster::status_line() const
{
    char text[160];
    std::snprintf(text, sizeof text, "card: %s%s%s, %s, %d Hz, %u of %u left in block, irq status %u%s",
                  playing_ ? "playing" : "idle", paused_ ? " (paused)" : "", auto_init_ ? " auto-init" : "",
                  sixteen_bit_ ? "16-bit" : "8-bit", rate_, static_cast<unsigned>(remaining_),
                  static_cast<unsigned>(block_length_), irq_status_, irq_raised_ ? ", interrupt raised" : "");
    return text;
}

// Fields carry no names or tags, so their order and widths must match restore_blob() exactly; a
// change here needs the same change there. Samples not yet taken and the acknowledged flag are not
// saved.
std::string SoundBlaster::state_blob() const
{
    StateWriter w;
    w.u32(static_cast<uint32_t>(output_.size()));
    for (uint8_t b : output_)
        w.u8(b);
    w.u32(static_cast<uint32_t>(command_.size()));
    w.raw(command_.data(), command_.size());
    for (bool flag : {reset_latch_})
        w.u8(flag);
    w.u8(test_register_);
    for (bool flag : {playing_, paused_, sixteen_bit_, auto_init_, stereo_, is_signed_, speaker_})
        w.u8(flag);
    w.u32(static_cast<uint32_t>(block_length_));
    w.u32(static_cast<uint32_t>(remaining_));
    w.u32(static_cast<uint32_t>(dsp_block_size_));
    w.u32(static_cast<uint32_t>(rate_));
    w.f64(fraction_);
    w.u8(irq_raised_);
    w.u8(irq_status_);
    w.u8(mixer_index_);
    w.raw(mixer_.data(), mixer_.size());
    for (const Channel& c : channels_) {
        w.u16(c.base_address);
        w.u16(c.base_count);
        w.u16(c.address);
        w.u16(c.count);
        w.u8(c.page);
        w.u8(c.mode);
        w.u8(c.masked);
        // A filler byte that brings each channel to 12 bytes; restore_blob() reads and discards
        // it.
        w.u8(0);
    }
    w.u8(flip_flop_[0]);
    w.u8(flip_flop_[1]);
    return std::string(w.bytes().begin(), w.bytes().end());
}

void SoundBlaster::restore_blob(const std::string& blob)
{
    // Everything read into a copy first: a bad blob changes nothing.
    StateReader r(std::vector<uint8_t>(blob.begin(), blob.end()));
    SoundBlaster card(memory_);
    for (uint32_t n = r.count(1); n > 0; --n)
        card.output_.push_back(r.u8());
    const uint32_t command = r.count(1);
    const uint8_t* bytes = r.take(command);
    card.command_.assign(bytes, bytes + command);
    card.reset_latch_ = r.u8();
    card.test_register_ = r.u8();
    for (bool* flag : {&card.playing_, &card.paused_, &card.sixteen_bit_, &card.auto_init_, &card.stereo_,
                       &card.is_signed_, &card.speaker_})
        *flag = r.u8() != 0;
    card.block_length_ = static_cast<int>(r.u32());
    card.remaining_ = static_cast<int>(r.u32());
    card.dsp_block_size_ = static_cast<int>(r.u32());
    card.rate_ = static_cast<int>(r.u32());
    card.fraction_ = r.f64();
    card.irq_raised_ = r.u8();
    card.irq_status_ = r.u8();
    card.mixer_index_ = r.u8();
    std::memcpy(card.mixer_.data(), r.take(card.mixer_.size()), card.mixer_.size());
    for (Channel& c : card.channels_) {
        c.base_address = r.u16();
        c.base_count = r.u16();
        c.address = r.u16();
        c.count = r.u16();
        c.page = r.u8();
        c.mode = r.u8();
        c.masked = r.u8();
        r.u8();
    }
    card.flip_flop_[0] = r.u8();
    card.flip_flop_[1] = r.u8();
    // Leftover bytes mean the blob was written with another layout, so the values read so far
    // cannot be relied on.
    if (!r.done())
        throw std::runtime_error("the sound card's state goes on after its last field");
    // Values that would upset the playback loop are refused before anything is copied to this
    // card. The fraction test is written in the negative so that NaN fails it as well.
    if (card.rate_ < 4000 || card.rate_ > 48000 || card.block_length_ < 0 || card.remaining_ < 0 ||
        card.dsp_block_size_ < 0 || !(card.fraction_ >= 0 && card.fraction_ < 1e9) || card.command_.size() > 16)
        throw std::runtime_error("the sound card's state is not one the card can be in");
    // From here on the blob has been accepted, and the fields are copied one by one into the live
    // card.
    output_ = std::move(card.output_);
    command_ = std::move(card.command_);
    reset_latch_ = card.reset_latch_;
    test_register_ = card.test_register_;
    playing_ = card.playing_;
    paused_ = card.paused_;
    sixteen_bit_ = card.sixteen_bit_;
    auto_init_ = card.auto_init_;
    stereo_ = card.stereo_;
    is_signed_ = card.is_signed_;
    speaker_ = card.speaker_;
    block_length_ = card.block_length_;
    remaining_ = card.remaining_;
    dsp_block_size_ = card.dsp_block_size_;
    rate_ = card.rate_;
    fraction_ = card.fraction_;
    irq_raised_ = card.irq_raised_;
    // Neither this flag nor the samples come from the blob. Both are cleared, so sound produced
    // before the restore is not played after it.
    irq_acknowledged_ = false;
    irq_status_ = card.irq_status_;
    mixer_index_ = card.mixer_index_;
    mixer_ = card.mixer_;
    channels_ = card.channels_;
    flip_flop_ = card.flip_flop_;
    samples_.clear();
}

} // namespace qln::dos
