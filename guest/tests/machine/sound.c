/* Drives the Sound Blaster the way a DOS game's driver does: reset and
 * version handshake, DMA programming, an interrupt handler on IRQ 5 that
 * acknowledges at the card, then playback: 8-bit unsigned mono single-cycle
 * at a rate set by 41h; 16-bit signed stereo auto-init (ended with DAh);
 * 8-bit at a time-constant rate with a pause in the middle. The waveforms
 * are known to the test, which checks every sample. */
#include <qln/dos.h>
#include <stdio.h>

#define BUFFER ((volatile uint8_t*)0x40000) /* DMA buffer in conventional memory: page 4 */

static volatile unsigned interrupts;

void on_card(void)
{
    inb(0x22E);                        /* acknowledge the 8-bit interrupt at the card */
    if (inb(0x22F), 1) {}              /* and the 16-bit one */
    outb(0x20, 0x20);                  /* end of interrupt at the controller */
    ++interrupts;
}
QLN_INTERRUPT_HANDLER(card_entry, on_card);

static void dsp(uint8_t v) { while (inb(0x22C) & 0x80) {} outb(0x22C, v); }
static uint8_t dsp_read(void) { return inb(0x22A); }

static void dma(unsigned mode, unsigned bytes)
{
    outb(0x0A, 0x05);                  /* mask channel 1 */
    outb(0x0C, 0);                     /* clear the byte latch */
    outb(0x0B, (uint8_t)mode);         /* mode: read, channel 1 */
    outb(0x02, 0x00);                  /* address 0x0000 */
    outb(0x02, 0x00);
    outb(0x83, 0x04);                  /* page 4 */
    outb(0x03, (uint8_t)(bytes - 1));  /* count */
    outb(0x03, (uint8_t)((bytes - 1) >> 8));
    outb(0x0A, 0x01);                  /* unmask */
}

static void wait_interrupts(unsigned n)
{
    while (interrupts < n)
        qln_hlt();
}

int main(void)
{
    outb(0x226, 1);
    outb(0x226, 0);
    printf("reset answer %02x\n", dsp_read());
    dsp(0xE1);
    const uint8_t major = dsp_read(), minor = dsp_read();
    printf("DSP version %u.%02u\n", major, minor);

    qln_set_vector(0x0D, card_entry);
    outb(0x21, (uint8_t)(inb(0x21) & ~0x20)); /* unmask IRQ 5 */
    qln_sti();

    /* 1: 8-bit unsigned mono, single-cycle, 8000 Hz by 41h, 1000 samples of a ramp. */
    for (unsigned i = 0; i < 1000; ++i)
        BUFFER[i] = (uint8_t)(i * 7);
    dma(0x49, 1000);
    dsp(0x41);
    dsp(0x1F);
    dsp(0x40);
    dsp(0x14);
    dsp((1000 - 1) & 0xFF);
    dsp((1000 - 1) >> 8);
    wait_interrupts(1);
    printf("single-cycle done after %u interrupt\n", interrupts);

    /* 2: 16-bit signed stereo, auto-init, blocks of 200 frames; DAh after the third. */
    volatile int16_t* words = (volatile int16_t*)BUFFER;
    for (unsigned f = 0; f < 200; ++f) {
        words[2 * f] = (int16_t)(f * 37 - 20000);
        words[2 * f + 1] = (int16_t)(15000 - f * 91);
    }
    dma(0x59, 800);                    /* auto-init, read, channel 1: 800 bytes */
    dsp(0x41);
    dsp(0x2B);
    dsp(0x11);                         /* 11025 Hz */
    dsp(0xB6);                         /* 16-bit, auto-init */
    dsp(0x30);                         /* stereo, signed */
    dsp((400 - 1) & 0xFF);             /* 400 values per block */
    dsp((400 - 1) >> 8);
    wait_interrupts(4);
    dsp(0xDA);                         /* this block is the last */
    wait_interrupts(5);
    printf("auto-init done after %u interrupts\n", interrupts);

    /* 3: 8-bit by time constant 0x9C (10000 Hz), paused for a while in the middle. */
    for (unsigned i = 0; i < 500; ++i)
        BUFFER[i] = (uint8_t)(255 - i);
    dma(0x49, 500);
    dsp(0x40);
    dsp(0x9C);
    dsp(0x14);
    dsp((500 - 1) & 0xFF);
    dsp((500 - 1) >> 8);
    const unsigned start = interrupts;
    dsp(0xD0);                         /* pause at once */
    for (volatile int spin = 0; spin < 20000; ++spin) {}
    dsp(0xD4);                         /* continue */
    wait_interrupts(start + 1);
    printf("paused block done\n");
    return 0;
}
