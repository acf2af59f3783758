/* Overwrites the machine's own interrupt stub, return address and
 * descriptor table: the program may break itself, never Quillon. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    printf("overwriting\n");
    memset((void*)0x3000, 0xCC, 0x20);     /* the default interrupt return and the mouse return */
    memset((void*)0x710000, 0xFF, 0x1000); /* the descriptor table */
    memset((void*)0x700000, 0xF4, 0x1000); /* where the program returns to */
    for (int i = 0; i < 1000; ++i)
        __asm__ volatile("int $0x08"); /* interrupts through the broken stub */
    printf("survived\n");
    return 0;
}
