/* Guest misbehaviour, one kind per build (BAD=1..8); each must end with the
 * machine's stop message and leave the host healthy. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

void on_timer(void) {}
QLN_INTERRUPT_HANDLER(timer_entry, on_timer);

int main(void)
{
    printf("misbehaving\n");
    volatile int zero = 0;
    switch (BAD) {
    case 1: __asm__ volatile("int $0x99"); break;
    case 2: printf("%d\n", 5 / zero); break;
    case 3: printf("%d\n", *(volatile int*)0x30000000); break;
    case 4: { struct qln_regs r = {0x9900, 0, 0, 0, 0, 0, 0}; qln_int21(&r); break; }
    case 5: {
        static char name[400];
        memset(name, 'A', sizeof name - 1);
        FILE* f = fopen(name, "wb"); /* a 300-byte name, cut */
        printf("long name %s\n", f ? "created" : "refused");
        dos_read(dos_open("sttng.ini", 0), (void*)0x30000000, 100000); /* reading into unmapped memory */
        break;
    }
    case 6: { void (*jump)(void) = (void (*)(void))(uintptr_t)0x9F000; jump(); break; } /* zeroed memory: ADD [EAX],AL */
    case 7: { struct qln_regs r = {0x0501, 0xFFFF, 0xFFFF, 0, 0, 0, 0}; qln_int31(&r); printf("4 GiB block: carry %u\n", r.carry);
              uint32_t ax = 0x4F10; __asm__ volatile("int $0x10" : "+a"(ax)); break; } /* VBE power management */
    case 8: /* the stack on no page when the timer interrupt comes */
        qln_set_vector(8, timer_entry);
        __asm__ volatile("sti\n\tmovl $0x30000000, %esp\n\t1: jmp 1b");
        break;
    }
    return 0;
}
