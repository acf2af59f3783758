/* A timer handler with the game clock's instructions, and a main program
 * that busy-waits on that clock. The machine finds the clock by its byte
 * pattern and lets the processor idle while the program polls it; the
 * results must be the same either way. BROKEN puts a NOP into the pattern
 * so that the clock is not found, with the same behaviour. */
#include <qln/dos.h>
#include <stdio.h>

volatile uint32_t game_clock[2];      /* advanced by 4, and counted, every tick */
const uint16_t data_selector = 0x10;

void clock_entry(void);
__asm__(".text\n.globl clock_entry\nclock_entry:\n"
        ".byte 0x60\n"                                   /* pushad */
#ifdef BROKEN
        ".byte 0x90\n"
#endif
        ".byte 0x1E\n"                                   /* push ds */
        ".byte 0x66, 0x2E, 0x8E, 0x1D\n.long data_selector\n" /* mov ds, cs:[data_selector] */
        ".byte 0x83, 0x05\n.long game_clock\n.byte 0x04\n" /* add dword [game_clock], 4 */
        ".byte 0xFF, 0x05\n.long game_clock+4\n"         /* inc dword [game_clock+4] */
        "popl %ds\npopal\niretl\n");

/* Polls the clock itself, as the game does. */
static void wait_until(uint32_t target)
{
    while (game_clock[0] < target)
        ;
}

int main(void)
{
    qln_set_vector(8, clock_entry);
    outb(0x43, 0x36);
    outb(0x40, 0x9C); /* 11932: 10 ms */
    outb(0x40, 0x2E);
    qln_sti();
    unsigned long long work = 0;
    for (uint32_t round = 1; round <= 20; ++round) {
        wait_until(round * 5 * 4);
        for (uint32_t i = 0; i < 1000; ++i)
            work = work * 6364136223846793005ull + round + i;
    }
    printf("waited for 100 ticks: %d, work %08x%08x\n", game_clock[1] >= 100, (unsigned)(work >> 32), (unsigned)work);
    return 0;
}
