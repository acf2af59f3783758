/* setjmp and longjmp across frames; the output must equal the host build's. */
#include <setjmp.h>
#include <stdio.h>

/* Unwinds six dive frames by longjmp three times, then checks that a zero value arrives as 1. */
static jmp_buf target;
static int depth;

static void dive(int level)
{
    char pad[64];
    pad[0] = (char)level;
    depth = level + pad[0];
    if (level == 5)
        longjmp(target, level * 10);
    dive(level + 1);
}

int main(void)
{
    /* Volatile, because a plain local changed after setjmp is indeterminate once longjmp returns. */
    volatile int rounds = 0;
    const int value = setjmp(target);
    printf("setjmp returned %d after %d rounds\n", value, rounds);
    if (rounds++ < 3)
        dive(0);
    jmp_buf zero;
    if (setjmp(zero) == 0)
        longjmp(zero, 0);
    else
        printf("longjmp with 0 gives 1; depth %d\n", depth);
    return 0;
}
