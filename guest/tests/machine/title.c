/* A title sequence with the game's instructions at the game's link
 * addresses: the title starts at 0x13F10, each frame is drawn by the
 * function at 0x13C73, the loop condition sits at 0x13F3F and the code
 * after the title at 0x13F5B. A key press or click during the title cuts it
 * short. NO_PATTERN changes one byte so that the machine does not know it. */
#include <qln/dos.h>
#include <stdio.h>

static volatile unsigned ticks;
static volatile unsigned char keys[16];
static volatile unsigned key_count;

void on_timer(void) { ++ticks; }
void on_key(void)
{
    const unsigned char code = inb(0x60);
    if (key_count < 16)
        keys[key_count++] = code;
}
QLN_INTERRUPT_HANDLER(timer_entry, on_timer);
QLN_INTERRUPT_HANDLER(key_entry, on_key);

/* One frame of the title: the length of one timer tick. */
void wait_tick(void)
{
    const unsigned start = ticks;
    while (ticks == start)
        qln_hlt();
}

__asm__(".section .at.0x13C73,\"ax\",@progbits\n"
        "frame_function:\n"
        ".byte 0x53, 0x56, 0x57, 0x55, 0x89, 0xE5\n" /* push ebx, esi, edi, ebp; mov ebp, esp */
        "call wait_tick\n"
        "popl %ebp\npopl %edi\npopl %esi\npopl %ebx\nret\n"
        ".section .at.0x13F00,\"ax\",@progbits\n"
        ".globl title_sequence\ntitle_sequence:\n"
        "pushl %ebp\nmovl %esp, %ebp\nsubl $0xD0, %esp\n"
        ".org 0x10, 0x90\n"
        "movl $0, %eax\n"                  /* 0x13F10: B8 */
        "movl $0, -0xC8(%ebp)\n"
        "1: call frame_function\n"
        "incl -0xC8(%ebp)\n"
        ".org 0x3F, 0x90\n"
        "cmpl $10, -0xC8(%ebp)\n"          /* 0x13F3F: 83 BD 38 FF FF FF 0A */
        "jl 1b\n"
        ".org 0x5B, 0x90\n"
#ifdef NO_PATTERN
        "pushl $2\n"
#else
        "pushl $1\n"                       /* 0x13F5B: 6A 01 8B 45 */
#endif
        "movl 8(%ebp), %eax\n"
        "movl -0xC8(%ebp), %ecx\n"
        "movl %ecx, (%eax)\n"
        "addl $4, %esp\n"
        "leave\nret\n"
        ".text\n");

void title_sequence(unsigned* frames);

int main(void)
{
    qln_set_vector(8, timer_entry);
    qln_set_vector(9, key_entry);
    qln_sti();
    unsigned frames = 0;
    title_sequence(&frames);
    printf("title frames %u\n", frames);
    const unsigned start = ticks;
    while (ticks - start < 6)
        qln_hlt();
    printf("keys:");
    for (unsigned i = 0; i < key_count; ++i)
        printf(" %02x", keys[i]);
    printf("\n");
    return 0;
}
