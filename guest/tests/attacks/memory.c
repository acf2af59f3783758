/* DPMI blocks far beyond any sane size, and many small ones: refused with
 * DPMI's error, never granted. */
#include <qln/dos.h>
#include <stdio.h>

int main(void)
{
    static const uint32_t sizes[] = {0xFFFFFFFF, 0x80000000, 0x40000000, 0x10000000};
    for (unsigned i = 0; i < sizeof sizes / sizeof *sizes; ++i) {
        uint32_t handle = 0;
        printf("%08x: %s\n", (unsigned)sizes[i], dpmi_allocate(sizes[i], &handle) ? "granted" : "refused");
    }
    unsigned granted = 0;
    for (int i = 0; i < 100000; ++i) {
        uint32_t handle;
        if (!dpmi_allocate(0x100000, &handle))
            break;
        ++granted;
    }
    printf("1 MiB blocks: %s\n", granted < 100000 ? "until refused" : "all granted");
    return 0;
}
