/* A 3D engine's column drawer of the time: 320 columns a frame, 1 to 200
 * pixels each, scaled from a texture column by a 16.16 step, unrolled two
 * pixels a pass. -D PATCHED writes the column's count, source and step (the
 * step twice, once per unrolled pixel) into the immediates of the drawer
 * before each column, on the page that also holds the loop's unchanging
 * code; otherwise the drawer reads the same values from memory. */
#include <stdio.h>

static unsigned char frame[200 * 320];
static unsigned char texture[64 * 256];
unsigned count, source, step; /* read by name in the drawer */
extern unsigned char patch_count[], patch_source[], patch_step1[], patch_step2[];

/* EDI: the first pixel; ECX pairs of pixels; ESI the texture column; EDX (or
 * the immediates) the step. */
#ifdef PATCHED
#define LOAD                                                  \
    "patch_count: .byte 0xB9; .long 0\n\t" /* mov ecx,imm32 */ \
    "patch_source: .byte 0xBE; .long 0\n\t" /* mov esi,imm32 */
#define STEP1 "patch_step1: .byte 0x81, 0xC3; .long 0\n\t" /* add ebx,imm32 */
#define STEP2 "patch_step2: .byte 0x81, 0xC3; .long 0\n\t"
#else
#define LOAD "movl count, %%ecx\n\tmovl source, %%esi\n\t"
#define STEP1 "addl step, %%ebx\n\t"
#define STEP2 "addl step, %%ebx\n\t"
#endif

__attribute__((noinline, noclone)) static void draw_column(unsigned char* top, unsigned pairs, const unsigned char* from,
                                                           unsigned step_16_16)
{
#ifdef PATCHED
    __builtin_memcpy(patch_count + 1, &pairs, 4);
    __builtin_memcpy(patch_source + 1, &from, 4);
    __builtin_memcpy(patch_step1 + 2, &step_16_16, 4);
    __builtin_memcpy(patch_step2 + 2, &step_16_16, 4);
#else
    count = pairs;
    source = (unsigned)from;
    step = step_16_16;
#endif
    __asm__ volatile(LOAD
                     "xorl %%ebx, %%ebx\n"
                     "1:\n\t"
                     "movl %%ebx, %%eax\n\t"
                     "shrl $16, %%eax\n\t"
                     "movb (%%esi,%%eax), %%al\n\t"
                     "movb %%al, (%%edi)\n\t" STEP1
                     "movl %%ebx, %%eax\n\t"
                     "shrl $16, %%eax\n\t"
                     "movb (%%esi,%%eax), %%al\n\t"
                     "movb %%al, 320(%%edi)\n\t" STEP2
                     "addl $640, %%edi\n\t"
                     "decl %%ecx\n\t"
                     "jnz 1b"
                     : "+D"(top)
                     :
                     : "eax", "ebx", "ecx", "esi", "memory");
}

int main(void)
{
    for (unsigned k = 0; k < sizeof texture; ++k)
        texture[k] = (unsigned char)(k * 7 + (k >> 8));
    unsigned total = 0;
    for (unsigned frame_number = 0; frame_number < 500; ++frame_number) {
        for (unsigned x = 0; x < 320; ++x) {
            const unsigned height = 1 + (x * 37 + frame_number * 11) % 200; /* 1 to 200 pixels */
            const unsigned pairs = (height + 1) / 2;
            const unsigned top = (200 - pairs * 2) / 2;
            draw_column(frame + top * 320 + x, pairs, texture + ((x + frame_number) & 63) * 256,
                        (64u << 16) / height);
        }
        total += frame[(frame_number * 131) % sizeof frame];
    }
    printf("%u\n", total);
    return 0;
}
