/* Hardware interrupts on the machine: a timer handler installed with DOS
 * function 25h at a reprogrammed divisor, a keyboard handler reading port
 * 0x60, a mouse event handler registered with INT 33h function 12, and HLT
 * while waiting. TICK_DIVISOR sets the timer's divisor (about 2 ms). */
#include <qln/dos.h>
#include <stdio.h>

static volatile unsigned ticks;
static volatile unsigned char keys[16];
static volatile unsigned key_count;
static volatile unsigned mouse_events[16][3];
static volatile unsigned mouse_count;

void on_timer(void) { ++ticks; }
void on_key(void)
{
    const unsigned char code = inb(0x60);
    if (key_count < 16)
        keys[key_count++] = code;
}
QLN_INTERRUPT_HANDLER(timer_entry, on_timer);
QLN_INTERRUPT_HANDLER(key_entry, on_key);

void on_mouse(unsigned mask, unsigned buttons, unsigned x, unsigned y)
{
    (void)buttons;
    if (mouse_count < 16) {
        mouse_events[mouse_count][0] = mask;
        mouse_events[mouse_count][1] = x;
        mouse_events[mouse_count][2] = y;
        ++mouse_count;
    }
}
/* The driver far-calls the handler with the event in EAX, EBX, ECX, EDX. */
void mouse_entry(void);
__asm__(".text\nmouse_entry:\n"
        "pushl %edx\npushl %ecx\npushl %ebx\npushl %eax\n"
        "movw $0x10, %ax\nmovw %ax, %ds\nmovw %ax, %es\n"
        "call on_mouse\naddl $16, %esp\nlret\n");

int main(void)
{
    qln_set_vector(8, timer_entry);
    qln_set_vector(9, key_entry);
#ifndef TICK_DIVISOR
#define TICK_DIVISOR 2386
#endif
    outb(0x43, 0x36);
    outb(0x40, TICK_DIVISOR & 0xFF);
    outb(0x40, TICK_DIVISOR >> 8);
    qln_sti();
    while (ticks < 100)
        qln_hlt();
    printf("timer: %u ticks\n", ticks);

    __asm__ volatile("pushl %%es\n\tmovw %%cs, %%ax\n\tmovw %%ax, %%es\n\tmovl $12, %%eax\n\tint $0x33\n\tpopl %%es"
                     : : "c"(0x1F), "d"(mouse_entry) : "eax", "memory");
    const unsigned start = ticks;
    while (ticks - start < 400 && (key_count < 4 || mouse_count < 3))
        qln_hlt();
    printf("keys:");
    for (unsigned i = 0; i < key_count; ++i)
        printf(" %02x", keys[i]);
    printf("\nmouse:");
    for (unsigned i = 0; i < mouse_count; ++i)
        printf(" [%u %u,%u]", mouse_events[i][0], mouse_events[i][1], mouse_events[i][2]);
    printf("\n");
    return 0;
}
