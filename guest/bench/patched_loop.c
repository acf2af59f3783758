/* Filling rows of a 320-pixel frame with a colour that changes per row:
 * -D PATCHED writes the colour into the immediate of an instruction of the
 * row loop once per row (the loop runs it for every pixel), as the texture mappers of the time patched their
 * inner loops; otherwise the loop reads it from memory. */
#include <stdio.h>

static unsigned char frame[200][320];
static unsigned colour;
extern unsigned char patch_site[];

/* The row loop after its first instruction has the colour in EAX. */
#define ROW_LOOP_REST   \
    "movb %%al, (%%edi)\n\t" \
    "addl %%eax, %%edx\n\t"  \
    "incl %%edi\n\t"         \
    "decl %%ecx\n\t"         \
    "jnz 1b"

__attribute__((noinline, noclone)) static void fill_row(unsigned char* row, unsigned value)
{
    unsigned n = 320, sum = 0;
#ifdef PATCHED
    __builtin_memcpy(patch_site + 1, &value, 4); /* the immediate of mov $imm32, %eax */
    __asm__ volatile("1:\n"
                     "patch_site: .byte 0xB8; .long 0\n\t" ROW_LOOP_REST
                     : "+D"(row), "+c"(n), "+d"(sum)
                     :
                     : "eax", "memory");
#else
    colour = value;
    __asm__ volatile("1: movl %3, %%eax\n\t" ROW_LOOP_REST
                     : "+D"(row), "+c"(n), "+d"(sum)
                     : "m"(colour)
                     : "eax", "memory");
#endif
    (void)sum;
}

int main(void)
{
    unsigned total = 0;
    for (unsigned frame_number = 0; frame_number < 300; ++frame_number) {
        for (unsigned y = 0; y < 200; ++y)
            fill_row(frame[y], (y * 7 + frame_number) & 0xFF);
        total += frame[frame_number % 200][frame_number % 320];
    }
    printf("%u\n", total);
    return 0;
}
