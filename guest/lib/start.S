/* Program entry at link address 0x10000: the loader leaves ESP on a return
 * address that ends the program; exit() ends it through DOS instead. */
    .section .text.entry, "ax"
    .globl _start
_start:
    cld
    fninit
    call __qln_start
    hlt

    .section .note.GNU-stack, "", @progbits
