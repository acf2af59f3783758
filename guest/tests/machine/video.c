/* Video on the machine: a mode set through the video BIOS, the DAC, and a
 * pattern drawn through the bank window. MODE picks the mode (default
 * VESA 0x101); DAC8 switches the DAC to 8 bits first. */
#include <qln/dos.h>
#include <stdio.h>

#ifndef MODE
#define MODE 0x101
#endif

static void set_mode(unsigned mode)
{
    uint32_t ax = mode < 0x100 ? mode : 0x4F02, bx = mode;
    __asm__ volatile("int $0x10" : "+a"(ax), "+b"(bx) : : "ecx", "edx", "memory");
}

static void bank(unsigned b)
{
    uint32_t ax = 0x4F05, bx = 0, dx = b;
    __asm__ volatile("int $0x10" : "+a"(ax), "+b"(bx), "+d"(dx) : : "ecx", "memory");
}

int main(void)
{
    unsigned width = 640, height = 480, bytes = 1;
    if (MODE == 0x13)
        width = 320, height = 200;
    if (MODE == 0x10D || MODE == 0x10E)
        width = 320, height = 200, bytes = 2;
    if (MODE == 0x10F)
        width = 320, height = 200, bytes = 3;
    if (MODE == 0x110 || MODE == 0x111)
        bytes = 2;
    if (MODE == 0x112)
        bytes = 3;
    set_mode(MODE);
#ifdef DAC8
    uint32_t ax = 0x4F08, bx = 0x0800;
    __asm__ volatile("int $0x10" : "+a"(ax), "+b"(bx) : : "ecx", "edx");
    printf("DAC width %u\n", (unsigned)(bx >> 8 & 0xFF));
#endif
    /* Palette: entry i is a ramp, in the DAC's width. */
    outb(0x3C8, 0);
    for (unsigned i = 0; i < 256; ++i) {
#ifdef DAC8
        outb(0x3C9, (uint8_t)i);
        outb(0x3C9, (uint8_t)(255 - i));
        outb(0x3C9, (uint8_t)(i * 7));
#else
        outb(0x3C9, (uint8_t)(i >> 2));
        outb(0x3C9, (uint8_t)(63 - (i >> 2)));
        outb(0x3C9, (uint8_t)(i * 7 & 63));
#endif
    }
    /* Every byte of the picture: (x + 2y + byte index) & 0xFF, through 64 KiB banks. */
    const uint32_t total = width * height * bytes;
    unsigned current = ~0u;
    for (uint32_t offset = 0; offset < total; ++offset) {
        if (offset >> 16 != current) {
            current = offset >> 16;
            bank(current);
        }
        const uint32_t pixel = offset / bytes;
        const uint32_t x = pixel % width, y = pixel / width;
        ((volatile uint8_t*)0xA0000)[offset & 0xFFFF] = (uint8_t)(x + 2 * y + offset % bytes * 85);
    }
    printf("drew %ux%u in mode %x\n", width, height, MODE);
    return 0;
}
