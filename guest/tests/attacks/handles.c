/* Opens files until DOS refuses, then closes them all and opens one again. */
#include <qln/dos.h>
#include <stdio.h>

int main(void)
{
    static int handles[5000];
    int open = 0;
    while (open < 5000) {
        char name[16];
        sprintf(name, "F%d.TMP", open % 4);
        const int h = dos_create(name);
        if (h < 0)
            break;
        handles[open++] = h;
    }
    printf("opened %s\n", open < 5000 ? "until refused" : "5000 without refusal");
    for (int i = 0; i < open; ++i)
        dos_close(handles[i]);
    const int again = dos_create("F0.TMP");
    printf("after closing: %s\n", again >= 0 ? "opens again" : "refused");
    return 0;
}
