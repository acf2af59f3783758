/* Self-modifying code: an instruction rewritten just before it runs, and
 * code copied into a buffer, called, rewritten and called again. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

static unsigned char buffer[16];

int main(void)
{
    /* mov eax, imm32; ret */
    const unsigned char code[] = {0xB8, 1, 0, 0, 0, 0xC3};
    memcpy(buffer, code, sizeof code);
    int (*function)(void) = (int (*)(void))buffer;
    const int first = function();
    buffer[1] = 2;
    const int second = function();
    /* The immediate of the next instruction, rewritten by the one before it. */
    int patched;
    __asm__ volatile("movb $7, 1f+1\n\t"
                     "1: movl $5, %0\n\t"
                     : "=r"(patched) : : "memory");
    printf("copied code: %d then %d; rewritten ahead: %d\n", first, second, patched);
    return 0;
}
