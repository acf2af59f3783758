/* A game loop paced by the timer, as the game's is: the PIT at 100 Hz, its
 * handler counting ticks, and the main loop reading the count until 1500
 * ticks (15 s of game time) have passed. CLOCK.TXT then says how the count
 * moved between any two reads: its largest step, and how often it went
 * back. Run faster or slower, a clock that only runs must read one step at
 * most, never back. */
#include <qln/dos.h>
#include <stdio.h>

static volatile uint32_t ticks;

void on_tick(void)
{
    ++ticks;
    outb(0x20, 0x20);
}
QLN_INTERRUPT_HANDLER(tick_interrupt, on_tick);

int main(void)
{
    qln_set_vector(8, tick_interrupt);
    outb(0x43, 0x36);
    outb(0x40, 0x9C); /* 11932: 10 ms */
    outb(0x40, 0x2E);
    qln_sti();
    uint32_t last = ticks, largest = 0, backwards = 0;
    while (last < 1500) {
        const uint32_t now = ticks;
        if (now < last)
            ++backwards;
        else if (now - last > largest)
            largest = now - last;
        last = now;
    }
    FILE* out = fopen("CLOCK.TXT", "w");
    if (!out)
        return 1;
    fprintf(out, "ticks %u largest step %u backwards %u\n", (unsigned)last, (unsigned)largest, (unsigned)backwards);
    fclose(out);
    return 0;
}
