/* A DOS write from a buffer that runs past 4 GiB: the machine stops the
 * program with a clear message instead of reading anywhere. */
#include <qln/dos.h>
#include <stdio.h>

int main(void)
{
    printf("writing\n");
    dos_write(1, (const void*)0xFFFFFF00u, 0x200);
    printf("still here\n");
    return 0;
}
