/* A kernel whose written data shares the page of its own code (-D BESIDE),
 * as in a program linked with its data straight after its code, or lies on
 * pages of its own: the same instructions either way. */
#include <stdio.h>

#ifndef ROUNDS
#define ROUNDS 150000
#endif

#ifdef BESIDE
/* In the code's own section, at the start of a page that the kernel then
 * shares (the machine keeps no page read-only, as the DOS extenders of the
 * time did not). */
extern unsigned counts[64], seed;
__asm__(".pushsection .text.kernel, \"ax\"\n"
        ".balign 4096\n"
        "counts: .fill 64, 4, 0\n"
        "seed: .long 12345\n"
        ".popsection");
#define KERNEL_PLACE section(".text.kernel")
#else
static unsigned counts[64];
static unsigned seed = 12345;
#define KERNEL_PLACE aligned(4096)
#endif

__attribute__((noinline, noclone, KERNEL_PLACE)) static void kernel(unsigned rounds)
{
    for (unsigned r = 0; r < rounds; ++r)
        for (unsigned i = 0; i < 64; ++i) {
            seed = seed * 1103515245u + 12345u;
            counts[i] += seed >> 16;
        }
}

int main(void)
{
    const unsigned data = (unsigned)counts, code = (unsigned)kernel;
#ifdef BESIDE
    if ((data ^ code) >> 12 != 0) {
        printf("the data is not on the kernel's page: %08x, %08x\n", data, code);
        return 1;
    }
#else
    if ((data ^ code) >> 12 == 0) {
        printf("the data is on the kernel's page: %08x, %08x\n", data, code);
        return 1;
    }
#endif
    kernel(ROUNDS);
    unsigned total = 0;
    for (unsigned i = 0; i < 64; ++i)
        total ^= counts[i] + i;
    printf("%u\n", total);
    return 0;
}
