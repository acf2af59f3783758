/* The game's timer interrupt: it advances the game clock by 4 and counts the
 * ticks with the instructions the game uses, which is how Quillon finds the
 * clock (and lets the processor idle while the game polls it). */
#include "standin.h"

QLN_AT(0x159554) volatile uint32_t game_clock[2];
const uint16_t clock_data_selector = 0x10;

__asm__(".text\n.globl clock_interrupt\nclock_interrupt:\n"
        ".byte 0x60\n"                                               /* pushad */
        ".byte 0x1E\n"                                               /* push ds */
        ".byte 0x66, 0x2E, 0x8E, 0x1D\n.long clock_data_selector\n" /* mov ds, cs:[clock_data_selector] */
        ".byte 0x83, 0x05\n.long game_clock\n.byte 0x04\n"          /* add dword [game_clock], 4 */
        ".byte 0xFF, 0x05\n.long game_clock+4\n"                     /* inc dword [game_clock+4] */
        "movb $0x20, %al\noutb %al, $0x20\n"                         /* end of interrupt */
        "popl %ds\npopal\niretl\n");
