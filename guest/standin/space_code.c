/* The three game functions Quillon's 3D capture hooks, laid out byte for
 * byte as the game's begin (assembly), each calling the stand-in's C. */
#include "space.h"

/* The polygon function: push ebx, esi, edi; sub esp, 4; mov ebx, [esp+14h];
 * then the arguments again for the rasterizer. */
__asm__(".section .at.0xBCD70,\"ax\",@progbits\n"
        ".globl polygon_function\npolygon_function:\n"
        ".byte 0x53, 0x56, 0x57, 0x83, 0xEC, 0x04, 0x8B, 0x5C, 0x24, 0x14\n"
        "pushl 0x24(%esp)\npushl 0x24(%esp)\npushl 0x24(%esp)\npushl 0x24(%esp)\npushl 0x24(%esp)\n"
        "call draw_polygon\n"
        "addl $24, %esp\n"
        "popl %edi\npopl %esi\npopl %ebx\nret\n"
        ".text\n");

/* The projection: the C part fills the record, then the game's clip test
 * with EDX at the record (mov eax, [edx+4]; cmp eax, ebp; jge; or byte
 * [edx+18h], 1) at 0xC88F7. */
__asm__(".section .at.0xC88E0,\"ax\",@progbits\n"
        ".globl project_vertex\nproject_vertex:\n"
        "pushl %ebp\n"
        "pushl 12(%esp)\npushl 12(%esp)\n"
        "call project\n"
        "addl $8, %esp\n"
        "movl 8(%esp), %edx\n"
        "xorl %ebp, %ebp\n"
        ".org 0x17, 0x90\n"
        ".byte 0x8B, 0x42, 0x04, 0x39, 0xE8, 0x7D, 0x0A, 0x80, 0x4A, 0x18, 0x01\n"
        ".byte 0x90, 0x90, 0x90, 0x90, 0x90, 0x90\n"
        "popl %ebp\nret\n"
        ".text\n");

/* The frame end: push es, ebp, ebx, esi, edi; mov dword [frame_shown], 1
 * (the variable's link address ends in 839Ch, as the game's does). */
__asm__(".section .at.0x343EE,\"ax\",@progbits\n"
        ".globl frame_end\nframe_end:\n"
        ".byte 0x06, 0x55, 0x53, 0x56, 0x57\n"
        ".byte 0xC7, 0x05\n.long frame_shown\n.long 1\n"
        "call show_frame\n"
        "popl %edi\npopl %esi\npopl %ebx\npopl %ebp\n.byte 0x07\nret\n"
        ".text\n");
