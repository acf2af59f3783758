/* The English 1.01a program's sound bookkeeping, laid out at its addresses:
 * the game clock (advanced by a timer handler with the game's instructions),
 * the list of playing voices, the free mixing slots, the sound switch and
 * the resource file table. The voices come and go on a schedule:
 * SPEECH1.VAC waits 600 ms and leaves without playing; BEEP.VAC plays 200 ms;
 * MUSIC.VAC waits 100 ms and plays 800 ms. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

QLN_AT(0x159554) volatile uint32_t game_clock[2];
QLN_AT(0x18EE78) volatile uint32_t sound_list;
QLN_AT(0x189558) volatile uint8_t sound_on = 1;
QLN_AT(0x18EBA4) volatile uint32_t resource_files[30 * 6];
QLN_AT(0x20EF28) volatile int32_t free_slots = 5;
const uint16_t data_selector = 0x10;

void clock_entry(void);
__asm__(".text\n.globl clock_entry\nclock_entry:\n"
        ".byte 0x60, 0x1E, 0x66, 0x2E, 0x8E, 0x1D\n.long data_selector\n"
        ".byte 0x83, 0x05\n.long game_clock\n.byte 0x04\n"
        ".byte 0xFF, 0x05\n.long game_clock+4\n"
        "popl %ds\npopal\niretl\n");

struct voice {
    uint32_t slot;
    uint8_t pad[88];
    uint8_t state; /* +92: 2 playing, 3 waiting */
    uint8_t pad2[27];
    char name[16]; /* +120 */
};
struct node {
    uint32_t voice;
    uint32_t unused;
    uint32_t next;
};

static struct voice voices[3];
static struct node nodes[3];

static void set_list(int speech, int beep, int music)
{
    const int present[3] = {speech, beep, music};
    uint32_t head = 0;
    for (int i = 2; i >= 0; --i)
        if (present[i]) {
            nodes[i].voice = (uint32_t)&voices[i];
            nodes[i].next = head;
            head = (uint32_t)&nodes[i];
        }
    sound_list = head;
}

static void wait_ms(uint32_t ms)
{
    const uint32_t until = game_clock[1] + ms / 10;
    while (game_clock[1] < until)
        qln_hlt();
}

int main(void)
{
    strcpy(voices[0].name, "SPEECH1.VAC");
    strcpy(voices[1].name, "BEEP.VAC");
    strcpy(voices[2].name, "MUSIC.VAC");
    voices[0].slot = 1, voices[1].slot = 3, voices[2].slot = 4;
    voices[0].state = 3, voices[1].state = 2, voices[2].state = 3;
    resource_files[0] = 1;
    resource_files[6 * 7] = 1;
    qln_set_vector(8, clock_entry);
    outb(0x43, 0x36);
    outb(0x40, 0x9C); /* 10 ms ticks */
    outb(0x40, 0x2E);
    qln_sti();

    set_list(1, 1, 1);
    wait_ms(100);
    voices[2].state = 2;  /* MUSIC starts */
    wait_ms(100);
    set_list(1, 0, 1);    /* BEEP leaves after 200 ms of playing */
    wait_ms(400);
    set_list(0, 0, 1);    /* SPEECH1 leaves without playing */
    wait_ms(400);
    set_list(0, 0, 0);    /* MUSIC leaves after 700 ms */
    wait_ms(100);
    printf("done\n");
    return 0;
}
