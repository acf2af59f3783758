/* A flood of interrupts: the timer at its fastest, and a million software
 * interrupts to DOS; then the program ends normally. */
#include <qln/dos.h>
#include <stdio.h>

static volatile unsigned ticks;
void on_timer(void) { ++ticks; }
QLN_INTERRUPT_HANDLER(timer_entry, on_timer);

int main(void)
{
    qln_set_vector(8, timer_entry);
    outb(0x43, 0x36);
    outb(0x40, 1);
    outb(0x40, 0);
    qln_sti();
    for (int i = 0; i < 1000000; ++i) {
        struct qln_regs r = {0x3000, 0, 0, 0, 0, 0, 0}; /* DOS version */
        qln_int21(&r);
    }
    printf("flooded, ticks counted: %s\n", ticks > 0 ? "yes" : "no");
    return 0;
}
