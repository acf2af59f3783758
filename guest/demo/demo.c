/* Quillon's demo, for trying Quillon without the game: VESA mode 0x101, an
 * animation paced by the timer interrupt, its own mouse pointer, the scan
 * codes of the last keys, and a line of text read from its own data file.
 * It plays a 440 Hz tone on the Sound Blaster; Space plays 880 Hz for a
 * fifth of a second. Escape ends it with exit code 0; Q ends it with exit
 * code 3. Every key it receives is also written to KEYS.TXT in the save
 * folder, and the pointer's place at each change of the mouse buttons to
 * MOUSE.TXT ("X Y BUTTONS"). */
#include "font.h"

#include <math.h>
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

#define WIDTH 640
#define HEIGHT 480

static uint8_t picture[WIDTH * HEIGHT];
static volatile unsigned ticks;
static volatile uint8_t keys[64];
static volatile unsigned keys_in;

void on_timer(void) { ++ticks; }
void on_key(void) { keys[keys_in++ % 64] = inb(0x60); }
QLN_INTERRUPT_HANDLER(timer_entry, on_timer);
QLN_INTERRUPT_HANDLER(key_entry, on_key);

/* Sound: 8-bit auto-init DMA over two halves of a buffer at 22050 Hz; each
 * interrupt refills the half that has just played. */
#define RATE 22050
#define HALF 2048
#define SOUND_BUFFER ((volatile uint8_t*)0x40000) /* DMA page 4, offset 0 */
static uint8_t sine[256];
static uint32_t phase;                 /* 24.8 fixed point into the table */
static volatile uint32_t effect_left;  /* samples of the 880 Hz effect still to play */
static volatile unsigned sound_blocks;

static void fill(volatile uint8_t* half)
{
    for (int i = 0; i < HALF; ++i) {
        const uint32_t step = (effect_left ? 880u : 440u) * 256u * 256u / RATE;
        if (effect_left)
            --effect_left;
        phase += step;
        half[i] = sine[(phase >> 8) & 0xFF];
    }
}

void on_card(void)
{
    inb(0x22E); /* acknowledge at the card */
    outb(0x20, 0x20);
    fill(SOUND_BUFFER + (sound_blocks++ % 2) * HALF);
}
QLN_INTERRUPT_HANDLER(card_entry, on_card);

static void dsp(uint8_t v) { outb(0x22C, v); }

static int start_sound(void)
{
    outb(0x226, 1);
    outb(0x226, 0);
    if (inb(0x22A) != 0xAA)
        return 0;
    for (int i = 0; i < 256; ++i)
        sine[i] = (uint8_t)(128 + 100 * sin(i * 2 * M_PI / 256));
    fill(SOUND_BUFFER);
    fill(SOUND_BUFFER + HALF);
    qln_set_vector(0x0D, card_entry);
    outb(0x21, (uint8_t)(inb(0x21) & ~0x20)); /* unmask IRQ 5 */
    outb(0x0A, 0x05);                        /* channel 1: auto-init, read, the whole buffer */
    outb(0x0C, 0);
    outb(0x0B, 0x59);
    outb(0x02, 0x00);
    outb(0x02, 0x00);
    outb(0x83, 0x04);
    outb(0x03, (2 * HALF - 1) & 0xFF);
    outb(0x03, (2 * HALF - 1) >> 8);
    outb(0x0A, 0x01);
    dsp(0xD1);                               /* speaker on */
    dsp(0x41);
    dsp(RATE >> 8);
    dsp(RATE & 0xFF);
    dsp(0x48);                               /* block: one half */
    dsp((HALF - 1) & 0xFF);
    dsp((HALF - 1) >> 8);
    dsp(0x1C);                               /* 8-bit auto-init output */
    return 1;
}

static void text(int x, int y, const char* s, uint8_t colour, int scale)
{
    for (; *s; ++s, x += 6 * scale) {
        const char* found = strchr(font_chars, *s >= 'a' && *s <= 'z' ? *s - 32 : *s);
        if (!found || *s == 0)
            continue;
        const uint8_t* rows = font_rows[found - font_chars];
        for (int r = 0; r < 7 * scale; ++r)
            for (int c = 0; c < 5 * scale; ++c)
                if (rows[r / scale] & (0x10 >> (c / scale))) {
                    const int px = x + c, py = y + r;
                    if (px >= 0 && px < WIDTH && py >= 0 && py < HEIGHT)
                        picture[py * WIDTH + px] = colour;
                }
    }
}

static void pointer(int x, int y)
{
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c <= r / 2 + 1 && c < 10; ++c) {
            const int px = x + c, py = y + r;
            if (px < WIDTH && py < HEIGHT)
                picture[py * WIDTH + px] = (c == 0 || c == r / 2 + 1 || r == 15) ? 255 : 254;
        }
}

int main(void)
{
    /* The demo's own data, read through DOS. */
    char title[80] = "QUILLON DEMO";
    FILE* data = fopen("DEMO.TXT", "rb");
    if (data) {
        const size_t n = fread(title, 1, sizeof title - 1, data);
        title[n] = 0;
        char* end = strpbrk(title, "\r\n");
        if (end)
            *end = 0;
        fclose(data);
    }
    FILE* log = fopen("KEYS.TXT", "wb");
    FILE* clicks = fopen("MOUSE.TXT", "wb");
    uint32_t last_buttons = 0;

    uint32_t ax = 0x4F02, bx = 0x101;
    __asm__ volatile("int $0x10" : "+a"(ax), "+b"(bx) : : "ecx", "edx", "memory");
    /* Palette: 0..127 a blue ramp, 128..253 a warm ramp, 254 black, 255 white. */
    outb(0x3C8, 0);
    for (int i = 0; i < 256; ++i) {
        uint8_t r = 0, g = 0, b = 0;
        if (i < 128)
            r = (uint8_t)(i / 8), g = (uint8_t)(i / 4), b = (uint8_t)(16 + i * 47 / 127);
        else if (i < 254)
            r = (uint8_t)(20 + (i - 128) * 43 / 125), g = (uint8_t)((i - 128) / 3), b = 8;
        else if (i == 255)
            r = g = b = 63;
        outb(0x3C9, r);
        outb(0x3C9, g);
        outb(0x3C9, b);
    }
    /* The frame buffer, linear, through its physical address. */
    struct qln_regs map = {0x0800, 0xE000, 0, 0, 0, 0, 0};
    qln_int31(&map);
    uint8_t* video = (uint8_t*)((map.ebx & 0xFFFF) << 16 | (map.ecx & 0xFFFF));

    qln_set_vector(8, timer_entry);
    qln_set_vector(9, key_entry);
    outb(0x43, 0x36);
    outb(0x40, 0xAE); /* 19886: 60 Hz */
    outb(0x40, 0x4D);
    qln_sti();
    start_sound();

    unsigned keys_out = 0, shown = ~0u;
    uint8_t last[8] = {0};
    int exit_code = -1;
    while (exit_code < 0) {
        /* A new picture every second tick (30 a second) leaves the processor room. */
        while (ticks - shown < 2 && shown != ~0u)
            qln_hlt();
        shown = ticks;
        while (keys_out != keys_in) {
            const uint8_t code = keys[keys_out++ % 64];
            memmove(last, last + 1, 7);
            last[7] = code;
            if (log)
                fprintf(log, "%02X\n", code);
            if (code == 0x39)
                effect_left = RATE / 5;
            if (code == 0x01)
                exit_code = 0;
            else if (code == 0x10)
                exit_code = 3;
        }
        /* Sky: bands that drift with the timer. */
        for (int y = 0; y < HEIGHT; ++y) {
            const uint8_t shade = (uint8_t)(((y + shown) / 4) % 128);
            memset(picture + y * WIDTH, shade, WIDTH);
        }
        /* A sun that moves across. */
        const int cx = (int)(shown * 3 % (WIDTH + 120)) - 60, cy = 150;
        for (int y = cy - 40; y <= cy + 40; ++y)
            for (int x = cx - 40; x <= cx + 40; ++x)
                if (x >= 0 && x < WIDTH && y >= 0 && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 1600)
                    picture[y * WIDTH + x] = (uint8_t)(128 + ((x - cx + 40) * 125) / 80);
        text(20, 20, title, 255, 3);
        char line[64] = "KEYS:";
        for (int i = 0; i < 8; ++i)
            if (last[i])
                sprintf(line + strlen(line), " %02X", last[i]);
        text(20, 420, line, 255, 2);
        text(20, 450, "SPACE: A HIGHER NOTE. ESC ENDS THE DEMO", 255, 2);
        uint32_t mx, my, mb;
        __asm__ volatile("int $0x33" : "=c"(mx), "=d"(my), "=b"(mb) : "a"(3) : "memory");
        if ((mb & 3) != last_buttons && clicks) {
            fprintf(clicks, "%u %u %u\n", (unsigned)mx, (unsigned)my, (unsigned)(mb & 3));
            fflush(clicks);
            last_buttons = mb & 3;
        }
        pointer((int)(mx < WIDTH ? mx : WIDTH - 1), (int)(my < HEIGHT ? my : HEIGHT - 1));
        memcpy(video, picture, sizeof picture);
    }
    if (log)
        fclose(log);
    if (clicks)
        fclose(clicks);
    return exit_code;
}
