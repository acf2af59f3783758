// The card's ports, DSP commands and DMA, driven directly.
#include "dos/sound/sound_blaster.h"

#include <gtest/gtest.h>

namespace qln::dos {
namespace {

// Plays the part of a sound driver against a bare card and 1 MB of memory, where time moves only
// by advance, in milliseconds. A test points DMA channel 1 at bytes at 0x20000 with dma1, sends a
// rate and a play command through dsp, advances, and collects with take. Sound needs both the
// command and an unmasked, programmed channel, in either order. Output is 16-bit stereo, so an
// 8-bit mono byte gives two equal values.
class Card : public ::testing::Test {
protected:
    Card() { memory.map(0, 0x100000); }

    void dsp(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            card.write(0x22C, b);
    }
    // Reads replies until the port gives 0xFF, its answer when nothing is queued, so a reply byte
    // of 0xFF would end it too; the bound of 100 keeps the loop finite.
    std::string drain()
    {
        std::string out;
        for (int i = 0; i < 100; ++i) {
            const uint8_t v = card.read(0x22A);
            if (v == 0xFF)
                break;
            out += static_cast<char>(v);
        }
        return out;
    }
    // Channel 1 over the buffer at 0x20000, count bytes, with a mode.
    void dma1(uint8_t mode, uint16_t count)
    {
        // The channel stays masked while it is half programmed; clearing the flip-flop next makes
        // the first address write count as the low byte.
        card.write(0x0A, 0x05);
        card.write(0x0C, 0);
        card.write(0x0B, mode);
        card.write(0x02, 0);
        card.write(0x02, 0);
        card.write(0x83, 0x02);
        // The controller takes the count less one, low byte first: 4 bytes are written as 3, then
        // 0.
        card.write(0x03, static_cast<uint8_t>(count - 1));
        card.write(0x03, static_cast<uint8_t>((count - 1) >> 8));
        card.write(0x0A, 0x01);
    }
    std::vector<int16_t> take()
    {
        std::vector<int16_t> out;
        int rate;
        card.take_audio(out, rate);
        return out;
    }

    machine::Memory memory;
    SoundBlaster card{memory};
};

TEST_F(Card, ResetAndIdentification)
{
    card.write(0x226, 1);
    card.write(0x226, 0);
    EXPECT_EQ(card.read(0x22A), 0xAA);
    EXPECT_EQ(card.read(0x22A), 0xFF);
    dsp({0xE1});
    EXPECT_EQ(drain(), std::string("\x04\x05", 2));
    dsp({0xE3});
    const std::string copyright = drain();
    EXPECT_EQ(copyright, std::string("COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.", 45)) << "the text and a 0";
    dsp({0xE0, 0x5A});
    EXPECT_EQ(card.read(0x22A), 0xA5);
    dsp({0xE4, 0x3C, 0xE8});
    EXPECT_EQ(card.read(0x22A), 0x3C);
    card.write(0x224, 0x80);
    EXPECT_EQ(card.read(0x225), 2) << "IRQ 5";
    card.write(0x224, 0x81);
    EXPECT_EQ(card.read(0x225), 2) << "DMA 1";
}

TEST_F(Card, Rates)
{
    dsp({0x41, 0x56, 0x22});
    EXPECT_EQ(card.rate(), 22050);
    // 0x0BB8 asks for 3000 Hz and is raised to the 4000 Hz floor.
    dsp({0x41, 0x0B, 0xB8});
    EXPECT_EQ(card.rate(), 4000);
    // A time constant: 1000000 / (256 - 0xD3) = 1000000 / 45 = 22222.
    dsp({0x40, 0xD3});
    EXPECT_EQ(card.rate(), 22222);
}

TEST_F(Card, SingleCycleBlock)
{
    const uint8_t data[4] = {0x80, 0xFF, 0x00, 0x40};
    memory.write_block(0x20000, data, 4);
    dma1(0x49, 4);
    // Rate 0x1F40 is 8000 Hz and length 3 means 4 samples, so the block lasts 0.5 ms and the first
    // 0.25 ms must not end it.
    dsp({0x41, 0x1F, 0x40, 0x14, 0x03, 0x00});
    card.advance(0.25);
    EXPECT_FALSE(card.take_irq_raised());
    card.advance(0.25);
    EXPECT_EQ(take(), (std::vector<int16_t>{0, 0, 0x7F00, 0x7F00, -32768, -32768, -16384, -16384}));
    EXPECT_TRUE(card.take_irq_raised());
    EXPECT_FALSE(card.playing());
    card.write(0x224, 0x82);
    EXPECT_EQ(card.read(0x225), 1);
    card.read(0x22E);
    EXPECT_TRUE(card.take_irq_acknowledged());
    EXPECT_EQ(card.read(0x225), 0);
}

TEST_F(Card, MaskedChannelsStall)
{
    dsp({0x41, 0x1F, 0x40, 0x14, 0x03, 0x00}); // every channel starts masked
    card.advance(1);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(card.take_irq_raised());
    dma1(0x49, 4);
    card.write(0x0A, 0x05); // programmed, but masked again
    card.advance(1);
    EXPECT_TRUE(take().empty());
    // The play command from the start of the test is still pending and needs no repeat; 1 ms has
    // room for 8 samples, but the block holds 4.
    card.write(0x0E, 0); // clear all masks
    card.advance(1);
    EXPECT_EQ(take().size(), 4u * 2);
    EXPECT_TRUE(card.take_irq_raised());
    dma1(0x49, 4);
    dsp({0x14, 0x03, 0x00});
    card.write(0x0D, 0); // master clear masks all
    card.advance(1);
    EXPECT_TRUE(take().empty());
}

TEST_F(Card, DmaFromMissingMemoryStalls)
{
    memory.set_page(0x20, nullptr); // the buffer's page is gone
    dma1(0x49, 4);
    dsp({0x41, 0x1F, 0x40, 0x14, 0x03, 0x00});
    card.advance(1);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(card.take_irq_raised());
}

TEST_F(Card, AutoInitWrapsAndPauses)
{
    for (uint32_t i = 0; i < 8; ++i)
        memory.write8(0x20000 + i, static_cast<uint8_t>(0x80 + i));
    dma1(0x59, 8);
    dsp({0x41, 0x1F, 0x40, 0x48, 0x03, 0x00, 0x1C}); // block size 4, auto-init
    card.advance(2); // 16 samples: the DMA wraps and the block repeats
    const std::vector<int16_t> got = take();
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got[2 * 8], 0) << "the ninth sample is the first again";
    EXPECT_EQ(got[2 * 9], 256);
    dsp({0xD0});
    card.advance(2);
    EXPECT_TRUE(take().empty()) << "paused";
    // 0xD4 resumes and 0xDA leaves auto-init at the block's end: 5 ms could hold 40 samples, yet 4
    // come out, as 8 values.
    dsp({0xD4, 0xDA});
    card.advance(5);
    EXPECT_EQ(take().size(), 8u) << "the block in progress is the last";
    EXPECT_FALSE(card.playing());
}

TEST_F(Card, DmaRegistersReadBack)
{
    card.write(0x0C, 0);
    card.write(0x02, 0x34);
    card.write(0x02, 0x12);
    // Puts the low/high order back to the start, so that the first read gives the low byte.
    card.write(0x0C, 0);
    EXPECT_EQ(card.read(0x02), 0x34);
    EXPECT_EQ(card.read(0x02), 0x12);
    card.write(0xD8, 0);
    card.write(0xC4, 0x78); // channel 5 address
    card.write(0xC4, 0x56);
    card.write(0xD8, 0);
    EXPECT_EQ(card.read(0xC4), 0x78);
    EXPECT_EQ(card.read(0xC4), 0x56);
}

TEST_F(Card, StatusLine)
{
    EXPECT_EQ(card.status_line(), "card: idle, 8-bit, 22050 Hz, 0 of 0 left in block, irq status 0");
    // 0xF2 raises the 8-bit interrupt with no playback at all.
    dsp({0xF2});
    EXPECT_EQ(card.status_line(), "card: idle, 8-bit, 22050 Hz, 0 of 0 left in block, irq status 1, interrupt raised");
}

} // namespace
} // namespace qln::dos
